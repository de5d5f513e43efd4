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

#include "scsi/opcodes.h"
#include "scsi/sense_codes.h"
#include "virtual_writer/virtual_writer.h"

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
