#pragma once
// The ASPI request block (SRB) as both sides lay it out: its command codes, the status values of
// byte 1, and the byte offsets of its fields. Multi-byte fields are little-endian.
#include <cstddef>
#include <cstdint>

// The manager's entry point: a far pointer to the SRB, the pool block's segment in the high 16 bits,
// the offset in the low 16.
using AspiEntryFn = void (*)(uint32_t srb_far_pointer);

namespace scsi::srb {

// ASPI command codes (byte 0).
constexpr uint8_t Host_Adapter_Inquiry = 0;
constexpr uint8_t Get_Device_Type = 1;
constexpr uint8_t Execute_Scsi = 2;
constexpr uint8_t Abort_Srb = 3;

// Status values (byte 1).
constexpr uint8_t Status_Pending = 0x00;
constexpr uint8_t Status_Done = 0x01;
constexpr uint8_t Status_Aborted = 0x02;
constexpr uint8_t Status_Error = 0x04;
constexpr uint8_t Status_Invalid_Command = 0x80;
constexpr uint8_t Status_Invalid_Adapter = 0x81;
constexpr uint8_t Status_No_Device = 0x82;
constexpr uint8_t Status_Bad_Parameters = 0xE0;
constexpr uint8_t Status_No_Windows_Support = 0xE1;
constexpr uint8_t Status_Bad_Windows_Mode = 0xE2;
constexpr uint8_t Status_No_Manager = 0xE3;
constexpr uint8_t Status_Init_Failed = 0xE4;
constexpr uint8_t Status_Busy = 0xE5;
constexpr uint8_t Status_Too_Large = 0xE6;

// Byte offsets, common to every request.
constexpr size_t Command = 0;
constexpr size_t Status = 1;
constexpr size_t Adapter = 2;
constexpr size_t Flags = 3;
// Host adapter inquiry (58 bytes).
constexpr size_t Inquiry_Size = 58;
constexpr size_t Adapter_Count = 8;
constexpr size_t Adapter_Id = 9;
constexpr size_t Manager_Name = 10;    // 16 bytes
constexpr size_t Adapter_Name = 26;    // 16 bytes
constexpr size_t Adapter_Unique = 42;  // 16 bytes: [3] targets per adapter, [4..7] max transfer (LE)
constexpr size_t Name_Length = 16;
// Abort SRB (12 bytes): the far pointer of the execute-SCSI SRB to abort.
constexpr size_t Abort_Size = 12;
constexpr size_t Abort_Target = 8;
// Get device type (11 bytes) and execute SCSI command.
constexpr size_t Device_Type_Size = 11;
constexpr size_t Target = 8;
constexpr size_t Lun = 9;
constexpr size_t Device_Type = 10;
constexpr size_t Data_Length = 10;  // 4 bytes
constexpr size_t Sense_Length = 14;
constexpr size_t Data_Offset = 15;  // real-mode offset (15-16) and segment (17-18) of the data
constexpr size_t Data_Segment = 17;
constexpr size_t Cdb_Length = 23;
constexpr size_t Cdb = 64;  // command block; the sense bytes follow it
constexpr size_t Max_Cdb = 16;
constexpr size_t Sense_Bytes = 18;

}  // namespace scsi::srb
