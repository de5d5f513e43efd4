#pragma once
// The bridge to the ASPI manager: its entry point, building and handing over a request block (SRB),
// the texts of the SRB status byte, and the big-endian numbers of every command block and returned
// datum.
#include <cstdint>

class DeviceInfo_C;
class LowMemory_C;

// As the ASPI manager declares it: a far pointer to the SRB, segment high, offset low.
using AspiEntryFn = void (*)(uint32_t srb_far_pointer);

// The manager's entry point, read once by Init_ASPI; every Call_ASPI goes through it.
extern AspiEntryFn ASPI_Entry;

// SRB status values the device layer tells apart.
namespace Srb_Status {
constexpr uint8_t Pending = 0x00;
constexpr uint8_t Done = 0x01;
constexpr uint8_t Aborted = 0x02;
constexpr uint8_t Error = 0x04;
constexpr uint8_t Invalid_Command = 0x80;
constexpr uint8_t Invalid_Adapter = 0x81;
constexpr uint8_t No_Device = 0x82;
constexpr uint8_t Bad_Parameters = 0xE0;
constexpr uint8_t No_Windows_Support = 0xE1;
constexpr uint8_t Bad_Windows_Mode = 0xE2;
constexpr uint8_t No_Manager = 0xE3;
constexpr uint8_t Init_Failed = 0xE4;
constexpr uint8_t Busy = 0xE5;
constexpr uint8_t Too_Large = 0xE6;
}  // namespace Srb_Status

// Creates the low memory pool and reads the manager's entry point: 0, or -1 with messages queued.
int Init_ASPI();

// Hands the SRB in the block to the manager; returns its status byte as it reads right afterwards.
uint8_t Call_ASPI(LowMemory_C& srb);
// Handing over past busy answers and waiting for the answer: device/device_wait.h.

// Fills the size bytes at srb with an execute-SCSI request to target: zero, then the command block
// with room for the 18 sense bytes behind it, and length bytes of data in data's block (no data
// address when data is null).
void Fill_Execute_Srb(uint8_t* srb, uint16_t size, const DeviceInfo_C& target, const uint8_t* cdb,
                      uint8_t cdb_length, const LowMemory_C* data, uint16_t length);

// The status byte of an SRB the manager may still be working on (byte 1, read with acquire ordering,
// so the sense bytes and data it wrote before the status are visible once it is nonzero). A command
// that ended with a current recovered error (sense key 1) was carried out: it reads as done.
uint8_t Read_Srb_Status(const uint8_t* srb);

// The text for an SRB status, in a buffer shared by all callers: use it at once.
const char* ASPI_Status_Text(uint8_t status);

uint32_t Get_BE32(const uint8_t* bytes);
void Put_BE32(uint32_t value, uint8_t* bytes);
