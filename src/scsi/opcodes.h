#pragma once
// The operation codes (byte 0 of a command block) this program sends and its virtual writer
// answers: the SCSI-2 commands, the MMC ones, then the CD writer's vendor set (0xE2 to 0xEC).
#include <cstdint>

namespace scsi::op {

// SCSI-2, 6-byte command blocks (group 0).
constexpr uint8_t Test_Unit_Ready = 0x00;
constexpr uint8_t Rezero_Unit = 0x01;
constexpr uint8_t Request_Sense = 0x03;
constexpr uint8_t Format_Unit = 0x04;
constexpr uint8_t Write_6 = 0x0A;
constexpr uint8_t Inquiry = 0x12;
constexpr uint8_t Mode_Select_6 = 0x15;
constexpr uint8_t Mode_Sense_6 = 0x1A;
constexpr uint8_t Start_Stop_Unit = 0x1B;
constexpr uint8_t Prevent_Allow_Medium_Removal = 0x1E;

// SCSI-2, 10-byte command blocks.
constexpr uint8_t Read_Capacity = 0x25;
constexpr uint8_t Read_10 = 0x28;
constexpr uint8_t Write_10 = 0x2A;
constexpr uint8_t Write_And_Verify_10 = 0x2E;
constexpr uint8_t Synchronize_Cache = 0x35;
constexpr uint8_t Write_Buffer = 0x3B;
constexpr uint8_t Read_Sub_Channel = 0x42;
constexpr uint8_t Read_Toc = 0x43;
constexpr uint8_t Mode_Select_10 = 0x55;
constexpr uint8_t Send_Cue_Sheet = 0x5D;

// MMC, 10-byte command blocks: what every CD writer of today answers.
constexpr uint8_t Get_Configuration = 0x46;
constexpr uint8_t Read_Disc_Information = 0x51;
constexpr uint8_t Read_Track_Information = 0x52;
constexpr uint8_t Mode_Sense_10 = 0x5A;
constexpr uint8_t Close_Track_Session = 0x5B;
constexpr uint8_t Read_Buffer_Capacity = 0x5C;

// 12-byte command blocks.
constexpr uint8_t Blank = 0xA1;
constexpr uint8_t Write_12 = 0xAA;
constexpr uint8_t Set_Cd_Speed = 0xBB;

// The CD writer's vendor-specific commands, all with 10-byte blocks.
constexpr uint8_t Next_Writable_Address = 0xE2;
constexpr uint8_t Track_Information = 0xE5;
constexpr uint8_t Start_Write = 0xE6;  // opens a track: byte 6 the track mode
constexpr uint8_t Tray = 0xE7;         // byte 8: 1 opens, 0 closes
constexpr uint8_t Fixate = 0xE9;       // byte 8: 1 closes the disc, 9 leaves it open
constexpr uint8_t Recover = 0xEC;

}  // namespace scsi::op
