#pragma once
// The virtual writer's MMC personality: the same disc, files and fault rules as the vendor set,
// answered as an MMC CD-R/CD-RW writer answers. Internal to the virtual writer; one MmcDrive lives
// for one command, under the drive's lock.
//
// The disc's layout is the vendor set's (DiscLayout): sessions of tracks that follow each other
// without a gap, a later session 11400 blocks after the first one's end or 6900 after a later
// one's, a closed track at least 300 blocks long. What MMC adds is drive memory: the write
// parameters page, and whether the open track is live (it takes writes) or was cut off (damaged).
//
// Sense data is the fixed format with the MMC additional sense code and qualifier in bytes 12-13.
#include <cstdint>
#include <optional>

#include "virtual_writer/virtual_writer.h"

namespace mmc_op {
constexpr uint8_t Test_Unit_Ready = 0x00;
constexpr uint8_t Rezero_Unit = 0x01;
constexpr uint8_t Request_Sense = 0x03;
constexpr uint8_t Inquiry = 0x12;
constexpr uint8_t Mode_Select_6 = 0x15;
constexpr uint8_t Mode_Sense_6 = 0x1A;
constexpr uint8_t Start_Stop_Unit = 0x1B;
constexpr uint8_t Prevent_Allow = 0x1E;
constexpr uint8_t Read_Capacity = 0x25;
constexpr uint8_t Read_10 = 0x28;
constexpr uint8_t Write_10 = 0x2A;
constexpr uint8_t Synchronize_Cache = 0x35;
constexpr uint8_t Read_Toc = 0x43;
constexpr uint8_t Get_Configuration = 0x46;
constexpr uint8_t Read_Disc_Information = 0x51;
constexpr uint8_t Read_Track_Information = 0x52;
constexpr uint8_t Mode_Select_10 = 0x55;
constexpr uint8_t Mode_Sense_10 = 0x5A;
constexpr uint8_t Close_Track_Session = 0x5B;
constexpr uint8_t Read_Buffer_Capacity = 0x5C;
constexpr uint8_t Blank = 0xA1;
constexpr uint8_t Set_Cd_Speed = 0xBB;
}  // namespace mmc_op

// Additional sense code and qualifier pairs, high byte the code.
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

class MmcDrive {
public:
  explicit MmcDrive(VirtualWriter& w) : w(w) {}
  ScsiReply Dispatch(const uint8_t* cdb, uint8_t cdb_length, uint8_t* data, uint32_t length);

  // kB/s of 1x as burning programs count it (176.4, rounded down).
  static constexpr uint16_t Kb_Per_Speed = 176;

private:
  // mmc_commands.cpp: readiness, identity, features, mode pages, speed, tray.
  bool Ready();
  ScsiReply Not_Ready();
  ScsiReply Test_Unit_Ready();
  ScsiReply Request_Sense(const uint8_t* cdb, uint8_t* data, uint32_t length);
  ScsiReply Inquiry(const uint8_t* cdb, uint8_t* data, uint32_t length);
  ScsiReply Get_Configuration(const uint8_t* cdb, uint8_t* data, uint32_t length);
  ScsiReply Mode_Sense(const uint8_t* cdb, uint8_t* data, uint32_t length);
  ScsiReply Mode_Select(const uint8_t* cdb, const uint8_t* data, uint32_t length);
  ScsiReply Start_Stop(const uint8_t* cdb);
  ScsiReply Set_Cd_Speed(const uint8_t* cdb);
  ScsiReply Read_Buffer_Capacity(const uint8_t* cdb, uint8_t* data, uint32_t length);
  ScsiReply Read_Capacity(uint8_t* data, uint32_t length);
  uint16_t Max_Write_Speed() const;
  uint32_t Put_Page_2A(uint8_t* p, uint8_t control);

  // mmc_disc_info.cpp: READ DISC INFORMATION, READ TRACK INFORMATION, READ TOC.
  ScsiReply Disc_Information(const uint8_t* cdb, uint8_t* data, uint32_t length);
  ScsiReply Track_Information(const uint8_t* cdb, uint8_t* data, uint32_t length);
  ScsiReply Read_Toc(const uint8_t* cdb, uint8_t* data, uint32_t length);
  ScsiReply Atip(uint32_t allocation, uint8_t* data, uint32_t length);
  size_t Complete_Sessions() const;

  // mmc_recording.cpp: WRITE, SYNCHRONIZE CACHE, CLOSE TRACK/SESSION, BLANK.
  ScsiReply Write(const uint8_t* cdb, const uint8_t* data, uint32_t length);
  ScsiReply Synchronize_Cache();
  ScsiReply Close(const uint8_t* cdb);
  ScsiReply Blank(const uint8_t* cdb);
  // Pads the open track to the shortest length and closes it (and, with `session`, its session)
  // in `next`; 0 / -1 when the padding could not be written.
  int Close_Open_Track(DiscLayout& next);
  void Begin_Operation(bool immediate);

public:
  // Where the next track's data must go, or nothing when the disc takes no writes now: closed, full,
  // or its open track damaged.
  std::optional<uint32_t> Next_Writable() const;
  bool Damaged() const;  // the open track was cut off and awaits closing

  // Where the lead-in before a session whose program area starts there begins.
  int64_t Lead_In_Of(uint32_t program_start) const;
  static constexpr int64_t Atip_Lead_In = -11625;  // 97:27:00, where the first lead-in begins

private:
  VirtualWriter& w;
};

// Check condition with fixed sense: key, additional sense code and qualifier, and the block
// concerned where there is one.
ScsiReply Mmc_Check(uint8_t key, uint16_t asc_ascq, uint32_t information = 0);
// A reply of the vendor set's command code with its sense said as MMC says it.
ScsiReply Mmc_Sense(ScsiReply vendor);
