#pragma once
// Sense keys and additional sense codes the virtual writer answers with: the vendor set's codes, and
// the MMC code-and-qualifier pairs.
#include <cstdint>

namespace Sense {
// Keys.
constexpr uint8_t No_Sense = 0;
constexpr uint8_t Recovered_Error = 1;
constexpr uint8_t Not_Ready = 2;
constexpr uint8_t Medium_Error = 3;
constexpr uint8_t Illegal_Request = 5;
constexpr uint8_t Blank_Check = 8;
constexpr uint8_t Volume_Overflow = 13;

// Additional sense codes.
constexpr uint8_t Tray_Out = 0x03;
constexpr uint8_t Becoming_Ready = 0x04;
constexpr uint8_t Read_Error = 0x11;
constexpr uint8_t Parameter_Length = 0x1A;
constexpr uint8_t Invalid_Opcode = 0x20;
constexpr uint8_t Invalid_Address = 0x21;
constexpr uint8_t Invalid_Field = 0x24;
constexpr uint8_t Out_Of_Sequence = 0x2C;
constexpr uint8_t Write_Error = 0x33;
constexpr uint8_t Toc_Unreadable = 0x57;
constexpr uint8_t No_Such_Track = 0x81;
constexpr uint8_t Removal_Prevented = 0x83;
constexpr uint8_t Not_Data_Block = 0xA0;
constexpr uint8_t Bad_Block_Size = 0xA6;
constexpr uint8_t Disc_Limit = 0xAA;
constexpr uint8_t Bad_Track_Mode = 0xAE;
constexpr uint8_t Empty_Program_Area = 0xB1;
constexpr uint8_t No_Efm = 0xB2;
constexpr uint8_t No_Bar_Code = 0xC0;
constexpr uint8_t Memory_Failure = 0xD6;  // the table of contents could not be recorded

// Fixed-format sense: byte 0 valid bit and response code, 2 key, 3-6 information, 7 additional
// length, 12 code. The valid bit is set: the information bytes always hold the block concerned (0
// when none), as the writers this drive stands in for report it.
constexpr uint8_t Valid = 0x80;
constexpr uint8_t Current_Error = Valid | 0x70;
constexpr uint8_t Deferred_Error = Valid | 0x71;
constexpr uint8_t Length = 18;
}  // namespace Sense

// MMC additional sense code and qualifier pairs (bytes 12 and 13), high byte the code.
namespace mmc_sense {
constexpr uint16_t Becoming_Ready = 0x0401;
constexpr uint16_t Operation_In_Progress = 0x0407;
constexpr uint16_t Write_Error = 0x0C00;
constexpr uint16_t Read_Error = 0x1100;
constexpr uint16_t Parameter_Length = 0x1A00;
constexpr uint16_t Invalid_Opcode = 0x2000;
constexpr uint16_t Lba_Out_Of_Range = 0x2100;
constexpr uint16_t Invalid_Write_Address = 0x2102;
constexpr uint16_t Invalid_Field = 0x2400;
constexpr uint16_t Invalid_Parameter = 0x2600;
constexpr uint16_t Sequence_Error = 0x2C00;
constexpr uint16_t Incompatible_Medium = 0x3000;
constexpr uint16_t Saving_Not_Supported = 0x3900;
constexpr uint16_t Tray_Open = 0x3A02;
constexpr uint16_t Removal_Prevented = 0x5302;
constexpr uint16_t Toc_Unreadable = 0x5700;
constexpr uint16_t Illegal_Track_Mode = 0x6400;
}  // namespace mmc_sense
