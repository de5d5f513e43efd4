/*
 * Turns test steps into SCSI command blocks and the answers back into numbers. The commands pass
 * through one sender, which runs them on the writer and returns outcome, sense and buffer
 * together. Block contents are computed from the address they land on, so a later read can be
 * checked against a freshly computed pattern. A whole session follows a fixed order: ask for the
 * address, start, write, flush, fixate.
 */
#include "scsi/opcodes.h"
#include "virtual_writer/drive_client.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "virtual_writer/toc_file.h"

namespace Op = scsi::op;

// Most significant byte first: 00 00 30 70 gives 12400. A buffer too short for four bytes at this
// offset throws from at() and is not read past its end.
uint32_t Reply::BE32(size_t at) const {
  return static_cast<uint32_t>(data.at(at)) << 24 | static_cast<uint32_t>(data.at(at + 1)) << 16 |
         static_cast<uint32_t>(data.at(at + 2)) << 8 | data.at(at + 3);
}

VirtualWriterConfig Test_Config(const TempDir& dir, const std::string& name) {
  VirtualWriterConfig c;
  c.disc_path = (dir / name).string();
  c.settle_ms = 0;
  return c;
}

uint32_t Recorded_Written(const VirtualWriter& writer) {
  DiscLayout layout;
  std::string error;
  EXPECT_EQ(Read_Toc(writer.Toc_Path(), &layout, &error), TocRead::Loaded) << error;
  return layout.sessions.empty() ? 0 : layout.sessions.back().tracks.back().written;
}

// The first four bytes hold the block address, so the seed shows only from byte 4 on. For block
// 100 with seed 7, byte 4 is (13100 + 28 + 7) mod 256 = 79.
std::vector<uint8_t> Pattern(uint32_t lba, uint32_t blocks, uint8_t seed) {
  std::vector<uint8_t> bytes(static_cast<size_t>(blocks) * VirtualWriter::Block);
  for (uint32_t b = 0; b < blocks; ++b) {
    uint8_t* p = bytes.data() + static_cast<size_t>(b) * VirtualWriter::Block;
    const uint32_t at = lba + b;
    for (uint32_t i = 0; i < VirtualWriter::Block; ++i) p[i] = static_cast<uint8_t>(at * 131 + i * 7 + seed);
    p[0] = static_cast<uint8_t>(at >> 24), p[1] = static_cast<uint8_t>(at >> 16);
    p[2] = static_cast<uint8_t>(at >> 8), p[3] = static_cast<uint8_t>(at);
  }
  return bytes;
}

// One buffer serves both directions: it starts as the outgoing bytes or, without any, as in_length
// zeros. When there are outgoing bytes, in_length is ignored.
Reply DriveClient::Send(const std::vector<uint8_t>& cdb, uint32_t in_length, std::vector<uint8_t> out) {
  Reply r;
  r.data = out.empty() ? std::vector<uint8_t>(in_length, 0) : std::move(out);
  r.scsi = writer.Execute(cdb.data(), static_cast<uint8_t>(cdb.size()), r.data.empty() ? nullptr : r.data.data(),
                          static_cast<uint32_t>(r.data.size()));
  return r;
}

Reply DriveClient::Write(uint32_t lba, uint32_t blocks, uint8_t seed) {
  uint32_t at = lba;
  // The command still carries address 0; only the pattern uses the looked-up address. A pending
  // start comes before the open track, and with neither the pattern begins at block 0.
  if (at == 0) {  // the pattern follows the address the block lands on
    const auto s = writer.Inspect();
    if (s.pending) at = s.pending->start;
    else if (const SessionRecord* open = s.disc.Open_Session()) at = open->tracks.back().Next_Block();
  }
  return Write_Data(lba, Pattern(at, blocks, seed));
}

// The block count is derived from the size, so the bytes must be a whole number of blocks, and the
// count must fit the two bytes it has in the command.
Reply DriveClient::Write_Data(uint32_t lba, const std::vector<uint8_t>& bytes) {
  const uint32_t blocks = static_cast<uint32_t>(bytes.size() / VirtualWriter::Block);
  return Send({Op::Write_10, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0,
               uint8_t(blocks >> 8), uint8_t(blocks), 0},
              0, bytes);
}

Reply DriveClient::Read(uint32_t lba, uint32_t blocks) {
  return Send({Op::Read_10, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0,
               uint8_t(blocks >> 8), uint8_t(blocks), 0},
              blocks * VirtualWriter::Block);
}

TrackInfo DriveClient::Track(uint8_t track) {
  const Reply r = Track_Information(track);
  EXPECT_TRUE(r.Good()) << "track " << int(track) << ": " << Sense_Of(r);
  return {r.data[1], r.BE32(2), r.BE32(6), r.BE32(12)};
}

uint32_t DriveClient::Next_Address() {
  const Reply r = Next_Writable();
  EXPECT_TRUE(r.Good()) << Sense_Of(r);
  return r.BE32(1);
}

uint32_t DriveClient::Lead_Out() {
  const Reply r = Toc_Lead_Out();
  EXPECT_TRUE(r.Good()) << Sense_Of(r);
  return r.BE32(8);
}

// The last write takes the rest: 25 blocks at 10 per write go out as 10, 10 and 5. per_write must
// not be 0, or the loop would make no progress. A failed ASSERT leaves only this function, so the
// caller carries on.
void DriveClient::Write_Blocks(uint32_t blocks, uint32_t per_write, uint8_t seed) {
  for (uint32_t done = 0; done < blocks;) {
    const uint32_t n = std::min(per_write, blocks - done);
    const Reply r = Write(0, n, seed);
    ASSERT_TRUE(r.Good()) << "write after " << done << " blocks: " << Sense_Of(r);
    done += n;
  }
}

uint32_t DriveClient::Write_Session(uint32_t blocks, bool last_session, uint32_t per_write, uint8_t seed) {
  // Asked before any write, because the next writable address moves on as blocks arrive.
  const uint32_t start = Next_Address();
  EXPECT_TRUE(Start_Write().Good());
  Write_Blocks(blocks, per_write, seed);
  EXPECT_TRUE(Synchronize_Cache().Good());
  const Reply r = Fixate(last_session);
  EXPECT_TRUE(r.Good()) << Sense_Of(r);
  return start;
}

std::string Sense_Of(const Reply& r) {
  switch (r.scsi.outcome) {
    case ScsiOutcome::Good: return "good";
    case ScsiOutcome::Busy: return "busy";
    case ScsiOutcome::Timeout: return "timeout";
    case ScsiOutcome::Not_Present: return "not present";
    case ScsiOutcome::Aborted: return "aborted";
    // Only a check condition goes on to the key and code below.
    case ScsiOutcome::Check_Condition: break;
  }
  char text[16];
  std::snprintf(text, sizeof text, "%d/%02X", r.Key(), r.Code());
  return text;
}
