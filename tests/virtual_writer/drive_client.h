#pragma once
// Sends a virtual writer the command blocks the program sends, and decodes what comes back.
#include <cstdint>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "scsi/opcodes.h"
#include "virtual_writer/virtual_writer.h"

struct Reply {
  ScsiReply scsi;
  std::vector<uint8_t> data;  // the transfer buffer after the command

  bool Good() const { return scsi.outcome == ScsiOutcome::Good; }
  uint8_t Key() const { return scsi.sense[2] & 0x0F; }
  uint8_t Code() const { return scsi.sense[12]; }
  uint32_t BE32(size_t at) const;
};

struct TrackInfo {
  uint8_t last_track;
  uint32_t start, length, unwritten;
};

// A disc in a temporary folder, without settle time.
VirtualWriterConfig Test_Config(const TempDir& dir, const std::string& name = "disc.img");

// The open (or last) track's written count as the table of contents file holds it now; fails the
// test when the file does not load.
uint32_t Recorded_Written(const VirtualWriter& writer);

// Block contents that tell one block (and one writing run, by seed) from another.
std::vector<uint8_t> Pattern(uint32_t lba, uint32_t blocks, uint8_t seed = 0);

class DriveClient {
public:
  explicit DriveClient(VirtualWriter& writer) : writer(writer) {}

  Reply Send(const std::vector<uint8_t>& cdb, uint32_t in_length = 0, std::vector<uint8_t> out = {});

  Reply Test_Unit_Ready() { return Send({scsi::op::Test_Unit_Ready, 0, 0, 0, 0, 0}); }
  Reply Request_Sense() { return Send({scsi::op::Request_Sense, 0, 0, 0, 0, 0}); }
  Reply Tray(bool open) { return Send({scsi::op::Tray, 0, 0, 0, 0, 0, 0, 0, uint8_t(open ? 1 : 0), 0}); }
  Reply Lock(bool on) { return Send({scsi::op::Prevent_Allow_Medium_Removal, 0, 0, 0, uint8_t(on ? 1 : 0), 0}); }
  Reply Track_Information(uint8_t track) { return Send({scsi::op::Track_Information, 0, 0, 0, 0, track, 0, 0, 0x13, 0}, 19); }
  Reply Toc_Session(uint8_t session, uint8_t allocation = 12) {
    return Send({scsi::op::Read_Toc, 0, 0, 0, 0, 0, session, 0, allocation, 0x40}, allocation);
  }
  Reply Toc_Lead_Out() { return Send({scsi::op::Read_Toc, 0, 0, 0, 0, 0, 0xAA, 0, 0x0C, 0}, 12); }
  Reply Next_Writable() { return Send({scsi::op::Next_Writable_Address, 0, 0, 1, 0, 0, 0, 0, 6, 0}, 6); }
  Reply Start_Write(bool audio = false) { return Send({scsi::op::Start_Write, 0, 0, 0, 0, 0, uint8_t(audio ? 5 : 1), 0, 0, 0}); }
  Reply Write(uint32_t lba, uint32_t blocks, uint8_t seed = 0);  // the pattern of the track's next blocks
  Reply Write_Data(uint32_t lba, const std::vector<uint8_t>& bytes);
  Reply Synchronize_Cache() { return Send({scsi::op::Synchronize_Cache, 0, 0, 0, 0, 0, 0, 0, 0, 0}); }
  Reply Fixate(bool last_session) { return Send({scsi::op::Fixate, 1, 0, 0, 0, 0, 0, 0, uint8_t(last_session ? 1 : 9), 0}); }
  Reply Read(uint32_t lba, uint32_t blocks);
  Reply Bar_Code() { return Send({scsi::op::Read_Sub_Channel, 0, 0, 0xF1, 0, 0, 0, 0, 0x0C, 0}, 12); }

  // Decoded answers; each fails the test when the command does not end good.
  TrackInfo Track(uint8_t track);
  uint32_t Next_Address();
  uint32_t Lead_Out();
  // A data session of `blocks` blocks at the next writable address, in writes of `per_write` blocks,
  // flushed and fixated. Returns its start.
  uint32_t Write_Session(uint32_t blocks, bool last_session, uint32_t per_write = 10, uint8_t seed = 0);
  // The blocks written so far into the open track, in writes of `per_write` (address 0 form).
  void Write_Blocks(uint32_t blocks, uint32_t per_write = 10, uint8_t seed = 0);

private:
  VirtualWriter& writer;
};

// The outcome in a word, or sense key and code as "k/CC", for readable failures.
std::string Sense_Of(const Reply& r);
