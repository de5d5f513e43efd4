// Directory records byte by byte, their dates, and walks over directories held in memory and in
// images made by genisoimage and xorriso.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/iso_readers.h"
#include "common/recording.h"
#include "common/local_time.h"
#include "common/temp_dir.h"
#include "iso9660/dir_record.h"
#include "iso9660/dir_record_tree.h"
#include "iso9660/iso9660_types.h"

namespace {

constexpr uint32_t B = 2048;


std::vector<uint8_t> Bytes(const DirRec& r) {
  std::vector<uint8_t> out(r.Write_Len);
  r.Serialize(out.data());
  return out;
}

std::string Id_Of(const std::vector<uint8_t>& rec) { return std::string(rec.begin() + 33, rec.begin() + 33 + rec[32]); }

// A disc of whole blocks in memory, with a log of the blocks read and of the reads asked for.
struct MemDisc {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> reads;
  size_t calls = 0;
  explicit MemDisc(uint32_t blocks) : bytes(size_t(blocks) * B) {}
  uint8_t* At(uint32_t block) { return bytes.data() + size_t(block) * B; }
  BlockReader Reader() {
    return [this](uint32_t address, uint16_t count, uint8_t* data) -> int16_t {
      ++calls;
      for (uint32_t i = 0; i < count; ++i) reads.push_back(address + i);
      if (uint64_t(address) + count > bytes.size() / B) return -1;
      std::memcpy(data, At(address), size_t(count) * B);
      return 0;
    };
  }
  // Lays the records out from block on as this system does (a record that would cross a block
  // boundary starts the next block) and gives the exact data length.
  uint32_t Put_Dir(uint32_t block, const std::vector<DirRec>& recs) {
    uint32_t pos = 0;
    for (const DirRec& r : recs) {
      if (pos / B != (pos + r.Rec_Len - 1) / B) pos = (pos / B + 1) * B;
      r.Serialize(At(block) + pos);
      pos += r.Rec_Len;
    }
    return pos;
  }
};

DirRec Dir(const char* name, uint32_t extent, uint32_t len) { return DirRec(name, 1, extent, len, 0, 1); }
DirRec File(const char* name, uint32_t extent, uint32_t len) { return DirRec(name, 1, extent, len, 0, 2); }

struct Walked {
  int16_t result = 0;
  std::vector<std::string> names;
};

Walked Walk(DirRec dir, const BlockReader& reader) {
  Walked w;
  if ((w.result = dir.Open_Dir(reader)) != 0) return w;
  DirRec e;
  while (!dir.End_Of_Dir()) {
    if ((w.result = dir.Next_Entry(e)) != 0) break;
    w.names.push_back(e.Name[0] == 0 ? "." : e.Name[0] == 1 ? ".." : e.Name);
  }
  dir.Close_Dir();
  return w;
}

const char* const Structure = "User Message|The CD Directory structure is in error";
const char* const Read_Failure = "User Message|Failure reading device in add cd directory";

}  // namespace

TEST(DirRecBuild, IdentifiersAndLengths) {
  struct Case {
    const char* path;
    uint16_t version;
    int kind;
    std::string id;
    int len_dr;
  };
  const Case cases[] = {
      {"README", 1, 2, "README;1", 42},
      {"A.TXT", 12, 2, "A.TXT;12", 42},
      {"\\docs\\sub\\notes.txt", 3, 2, "NOTES.TXT;3", 44},  // last component only, upper case
      {"DOCS", 1, 1, "DOCS", 38},
      {"SRC", 1, 1, "SRC", 36},
      {"\\DOCS\\SRC", 1, 1, "SRC", 36},
      {"", 1, 1, std::string(1, '\0'), 34},
      {"\x01", 1, 1, std::string(1, '\1'), 34},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const DirRec r(c.path, c.version, 0, 0, 0, c.kind);
    EXPECT_EQ(r.Rec_Len, c.len_dr);
    EXPECT_EQ(r.Write_Len, c.len_dr);
    EXPECT_EQ(r.Is_Dir(), c.kind == 1);
    const auto bytes = Bytes(r);
    EXPECT_EQ(bytes[0], c.len_dr);
    EXPECT_EQ(bytes[32], c.id.size());
    EXPECT_EQ(Id_Of(bytes), c.id);
    EXPECT_EQ(r.Rec_Len % 2, 0);
  }
}

TEST(DirRecBuild, SerializesEveryFieldAndThePad) {
  Zone utc("UTC0");
  DirRec r("\\DIR\\A.TXT", 12, 0x12345678, 0x9ABCDEF0, 6, 2);
  r.Date = CDTime{Local(1995, 3, 5, 10, 15, 30), 0};
  ASSERT_EQ(r.Write_Len, 42 + 6);
  std::vector<uint8_t> out(64, 0xEE);
  r.Serialize(out.data());
  const std::vector<uint8_t> want = {
      42, 0,                                           // LEN_DR, extended attribute length
      0x78, 0x56, 0x34, 0x12, 0x12, 0x34, 0x56, 0x78,  // extent, both-endian
      0xF0, 0xDE, 0xBC, 0x9A, 0x9A, 0xBC, 0xDE, 0xF0,  // data length, both-endian
      95, 3, 5, 10, 15, 30, 0,                         // date, offset byte 0
      0, 0, 0,                                         // flags, unit size, gap
      1, 0, 0, 1,                                      // volume sequence number, both-endian
      8, 'A', '.', 'T', 'X', 'T', ';', '1', '2',      // LEN_FI, identifier
      0,                                               // pad byte: LEN_FI is even
      0, 0, 0, 0, 0, 0,                                // the pad the directory layout asked for
      0xEE};                                           // nothing written beyond Write_Len
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + long(want.size())), want);

  DirRec d("DOCS", 1, 20, 2048, 0, 1);
  const auto dir = Bytes(d);
  EXPECT_EQ(dir[25], 2);
  EXPECT_EQ(Id_Of(dir), "DOCS");
  EXPECT_EQ(dir[37], 0);  // pad byte behind an even identifier
}

TEST(DirRecParse, ReadsWhatWasWrittenAndSplitsTheVersion) {
  Zone utc("UTC0");
  DirRec r("README", 7, 400, 12345, 0, 2);
  const auto bytes = Bytes(r);
  DirRec p;
  EXPECT_EQ(p.Parse(bytes.data(), bytes.size()), 42);
  EXPECT_STREQ(p.Name, "README");
  EXPECT_EQ(p.Version, 7);
  EXPECT_EQ(p.Extent, 400u);
  EXPECT_EQ(p.Data_Len, 12345u);
  EXPECT_EQ(p.Date.Time, r.Date.Time);
  EXPECT_EQ(p.Vol_Seq, 1);
  EXPECT_FALSE(p.Is_Dir());
  EXPECT_EQ(p.Write_Len, 42);
  EXPECT_EQ(Bytes(p), bytes);

  // A directory keeps a semicolon in its identifier.
  std::vector<uint8_t> dir(40, 0);
  dir[0] = 38, dir[25] = 2, dir[32] = 4;
  std::memcpy(&dir[33], "A;B1", 4);
  EXPECT_EQ(p.Parse(dir.data(), dir.size()), 38);
  EXPECT_STREQ(p.Name, "A;B1");
  EXPECT_EQ(p.Version, 0);
}

TEST(DirRecParse, SystemUseAreaIsSteppedOver) {
  std::vector<uint8_t> rec(60, 0);
  rec[0] = 60, rec[32] = 10;
  std::memcpy(&rec[33], "ABCDEF.G;1", 10);
  std::memcpy(&rec[44], "RRPXSUSP", 8);
  DirRec p;
  EXPECT_EQ(p.Parse(rec.data(), rec.size()), 60);
  EXPECT_STREQ(p.Name, "ABCDEF.G");
  EXPECT_EQ(p.Version, 1);
  EXPECT_EQ(p.Write_Len, 44);
  EXPECT_EQ(p.Rec_Len, 60);
}

TEST(CDTimeForms, ShortFormRoundTripsInEverySeason) {
  // A zone with daylight saving: a summer date must read back as the seconds it was written from.
  Zone berlin("CET-1CEST,M3.5.0,M10.5.0/3");
  for (const int32_t t : {Local(1995, 3, 5, 10, 15, 30), Local(1996, 7, 14, 23, 59, 58), int32_t(799999999)}) {
    uint8_t b[7];
    CDTime{t, 0}.Write_Short(b);
    EXPECT_EQ(b[6], 0);
    EXPECT_EQ(CDTime::Read_Short(b).Time, t);
  }
  uint8_t summer[7];
  CDTime{Local(1996, 7, 14, 23, 59, 58), 0}.Write_Short(summer);
  EXPECT_EQ(std::vector<uint8_t>(summer, summer + 7), (std::vector<uint8_t>{96, 7, 14, 23, 59, 58, 0}));
}

TEST(CDTimeForms, ZeroMeansNoDateAndTheOffsetIsKeptButNotWritten) {
  Zone utc("UTC0");
  uint8_t b[7];
  std::memset(b, 0xFF, 7);
  CDTime{}.Write_Short(b);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 7), std::vector<uint8_t>(7, 0));
  EXPECT_EQ(CDTime::Read_Short(b).Time, 0);

  const uint8_t with_offset[7] = {95, 3, 5, 10, 15, 30, uint8_t(-20)};
  const CDTime t = CDTime::Read_Short(with_offset);
  EXPECT_EQ(t.GMT_Offset, -20);
  EXPECT_EQ(t.Time, Local(1995, 3, 5, 10, 15, 30));
  t.Write_Short(b);
  EXPECT_EQ(b[6], 0);
}

TEST(DirWalk, OwnDirectoryEndsExactlyAfterItsLastRecord) {
  ReportingFixture rf;
  MemDisc disc(40);
  std::vector<DirRec> recs = {Dir("", 20, 0), Dir("\x01", 20, 0)};
  for (int i = 0; i < 60; ++i) recs.push_back(File(("FILE" + std::to_string(i) + ".TXT").c_str(), 100, 1));
  const uint32_t len = disc.Put_Dir(20, recs);
  ASSERT_GT(len, B);  // the records cross into a second block
  std::memset(disc.At(22), 0x55, 34);  // the block behind the directory is never read
  disc.At(22)[0] = 34;
  const Walked w = Walk(Dir("", 20, len), disc.Reader());
  EXPECT_EQ(w.result, 0);
  ASSERT_EQ(w.names.size(), recs.size());
  EXPECT_EQ(w.names[0], ".");
  EXPECT_EQ(w.names[1], "..");
  EXPECT_EQ(w.names[61], "FILE59.TXT");
  EXPECT_EQ(disc.reads, (std::vector<uint32_t>{20, 21}));
  EXPECT_EQ(disc.calls, 1u) << "the directory's blocks come in one read";
  EXPECT_TRUE(rf.Drain().empty());
}

// A directory of a full CD spans thousands of blocks: they are read a chunk at a time, every block
// once, and no block behind the directory.
TEST(DirWalk, ALongDirectoryIsReadAChunkAtATime) {
  ReportingFixture rf;
  MemDisc disc(100);
  std::vector<DirRec> recs = {Dir("", 20, 0), Dir("\x01", 20, 0)};
  for (int i = 0; i < 1500; ++i) recs.push_back(File(("F" + std::to_string(i) + ".TXT").c_str(), 100, 1));
  const uint32_t len = disc.Put_Dir(20, recs);
  const uint32_t blocks = (len + B - 1) / B;
  ASSERT_GT(blocks, 2u * Dir_Reader::Chunk_Blocks);
  ASSERT_LT(20 + blocks, 100u);
  const Walked w = Walk(Dir("", 20, len), disc.Reader());
  EXPECT_EQ(w.result, 0);
  ASSERT_EQ(w.names.size(), recs.size());
  EXPECT_EQ(w.names.back(), "F1499.TXT");
  std::vector<uint32_t> every(blocks);
  for (uint32_t i = 0; i < blocks; ++i) every[i] = 20 + i;
  EXPECT_EQ(disc.reads, every);
  EXPECT_EQ(disc.calls, (blocks + Dir_Reader::Chunk_Blocks - 1) / Dir_Reader::Chunk_Blocks);
  EXPECT_TRUE(rf.Drain().empty());
}

TEST(DirWalk, WholeBlockDataLengthEndsAtTheDataLength) {
  ReportingFixture rf;
  for (const uint32_t blocks : {1u, 2u}) {
    SCOPED_TRACE(blocks);
    MemDisc disc(40);
    std::vector<DirRec> recs = {Dir("", 20, 0), Dir("\x01", 20, 0)};
    for (int i = 0; i < (blocks == 1 ? 3 : 80); ++i) recs.push_back(File(("F" + std::to_string(i)).c_str(), 100, 1));
    disc.Put_Dir(20, recs);
    disc.At(20 + blocks)[0] = 34;  // the block behind must not be taken for a record
    const Walked w = Walk(Dir("", 20, blocks * B), disc.Reader());
    EXPECT_EQ(w.result, 0);
    EXPECT_EQ(w.names.size(), recs.size());
    EXPECT_EQ(disc.reads.size(), blocks);
  }
  EXPECT_TRUE(rf.Drain().empty());
}

TEST(DirWalk, NextEntryAtPaddingReadsTheNextBlockEvenAtTheEnd) {
  ReportingFixture rf;
  MemDisc disc(40);
  disc.Put_Dir(20, {Dir("", 20, 0), Dir("\x01", 20, 0)});
  disc.Put_Dir(21, {File("BEHIND", 30, 5)});
  DirRec dir = Dir("", 20, B);
  ASSERT_EQ(dir.Open_Dir(disc.Reader()), 0);
  DirRec e;
  ASSERT_EQ(dir.Next_Entry(e), 0);
  ASSERT_EQ(dir.Next_Entry(e), 0);
  EXPECT_TRUE(dir.End_Of_Dir());
  EXPECT_EQ(dir.Next_Entry(e), 0);  // callers check End_Of_Dir first
  EXPECT_STREQ(e.Name, "BEHIND");
  EXPECT_EQ(disc.reads, (std::vector<uint32_t>{20, 21}));
  dir.Close_Dir();
}

namespace {

// A bare record header: LEN_DR, LEN_FI and an identifier of X's.
void Fake(MemDisc& d, uint32_t off, uint8_t len_dr, uint8_t len_fi) {
  uint8_t* p = d.At(20) + off;
  p[0] = len_dr;
  if (off + 32 < B) p[32] = len_fi;
  for (uint32_t i = 0; i < len_fi && off + 33 + i < B; ++i) p[33 + i] = 'X';
}
// Records of 254 bytes from offset 68 (behind "." and "..") up to offset 1846.
void Fill(MemDisc& d) {
  for (uint32_t off = 68; off < 1846; off += 254) Fake(d, off, 254, 1);
}

}  // namespace

TEST(DirWalk, BadDataEndsWithTheStructureMessage) {
  struct Case {
    const char* what;
    uint32_t data_len;
    void (*spoil)(MemDisc&);
    size_t max_reads;
  };
  const Case cases[] = {
      {"record reaches past its block", 3 * B, [](MemDisc& d) { Fill(d), Fake(d, 1846, 210, 1); }, 1},
      {"identifier reaches past its block", 3 * B, [](MemDisc& d) { Fill(d), Fake(d, 1846, 200, 180); }, 1},
      {"header reaches past its block", 3 * B,
       [](MemDisc& d) { Fill(d), Fake(d, 1846, 180, 1), Fake(d, 2026, 2, 0); }, 1},
      {"first record of zero length", 3 * B, [](MemDisc& d) { d.At(20)[0] = 0; }, 1},
      {"empty block inside the data length", 3 * B, [](MemDisc&) {}, 2},
      {"absurd data length", 0xFFFFFFFFu, [](MemDisc&) {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReportingFixture rf;
    MemDisc disc(40);
    disc.Put_Dir(20, {Dir("", 20, 0), Dir("\x01", 20, 0)});
    c.spoil(disc);
    const Walked w = Walk(Dir("", 20, c.data_len), disc.Reader());
    EXPECT_EQ(w.result, -1);
    EXPECT_LE(disc.calls, c.max_reads);
    EXPECT_EQ(rf.Drain(), std::vector<std::string>{Structure});
  }
}

// One byte of a record changed, as a worn disc or a bad read gives it. Every length and both-endian
// field is checked, so the walk ends with the structure message rather than read past records or
// take them for padding. The directory: "." at 0, ".." at 34, A.TXT;1 at 68 (40 bytes), B.TXT;1 at
// 108 (40) and DOCS at 148 (38), 186 bytes in all.
TEST(DirWalk, AChangedLengthOrCopyIsFound) {
  struct Case {
    const char* what;
    uint32_t at;
    uint8_t value;
    bool exact_only;  // found only where the data length is exact, as this system writes it
  };
  const Case cases[] = {
      {"LEN_DR 0 with records behind it", 68, 0, false},
      {"LEN_DR 1", 68, 1, false},
      {"LEN_DR 255", 68, 255, false},
      {"LEN_DR odd", 68, 41, false},
      {"LEN_DR shorter than its identifier", 68, 38, false},
      {"LEN_DR taking in part of the next record", 68, 42, false},
      {"LEN_DR taking in the whole next record", 68, 80, false},
      {"LEN_DR of the last record past the data length", 148, 40, true},
      {"LEN_FI past the record", 68 + 32, 9, false},
      {"LEN_FI leaving identifier bytes behind it", 68 + 32, 3, false},
      {"LEN_FI 0", 68 + 32, 0, false},
      {"extent, little-endian copy", 68 + 2, 0x55, false},
      {"extent, big-endian copy", 68 + 9, 0x55, false},
      {"data length, little-endian copy", 68 + 10, 0x55, false},
      {"data length, big-endian copy", 108 + 17, 0x55, false},
      {"volume sequence number", 108 + 28, 7, false},
      {"an identifier byte 0x00", 68 + 33, 0, false},
      {"an identifier byte 0x01", 148 + 34, 1, false},
  };
  for (const Case& c : cases) {
    for (const bool exact : {true, false}) {
      if (c.exact_only && !exact) continue;
      SCOPED_TRACE(std::string(c.what) + (exact ? ", exact length" : ", whole block"));
      ReportingFixture rf;
      MemDisc disc(40);
      const uint32_t len = disc.Put_Dir(20, {Dir("", 20, 0), Dir("\x01", 20, 0), File("A.TXT", 30, 5),
                                             File("B.TXT", 31, 5), Dir("DOCS", 21, B)});
      ASSERT_EQ(len, 186u);
      disc.At(20)[c.at] = c.value;
      const Walked w = Walk(Dir("", 20, exact ? len : B), disc.Reader());
      EXPECT_EQ(w.result, -1);
      EXPECT_EQ(rf.Drain(), std::vector<std::string>{Structure});
    }
  }
}

// System use areas other recorders write are stepped over; bytes that are no entries are not.
TEST(DirWalk, SystemUseAreas) {
  struct Case {
    const char* what;
    std::vector<uint8_t> su;
    bool sound;
  };
  const Case cases[] = {
      {"Rock Ridge entries", {'N', 'M', 6, 1, 0, 'a', 'P', 'N', 4, 1}, true},
      {"a CD-XA entry", {0, 0, 0, 0, 0x0D, 0x55, 'X', 'A', 0, 0, 0, 0, 0, 0}, true},
      {"a CD-XA entry and Rock Ridge", {0, 0, 0, 0, 0x0D, 0x55, 'X', 'A', 0, 0, 0, 0, 0, 0, 'R', 'R', 5, 1, 0x81, 0}, true},
      {"zeros", {0, 0, 0, 0, 0, 0}, true},
      {"an entry and a short rest", {'N', 'M', 4, 1, 'x', 'y'}, true},
      {"the terminator and anything behind it", {'S', 'T', 4, 1, 0xFF, 0xFF, 0xFF, 0xFF}, true},
      {"an entry longer than the area", {'N', 'M', 9, 1, 0, 'a'}, false},
      {"an entry of length 2", {'N', 'M', 2, 1, 0, 0}, false},
      {"no signature", {40, 0, 30, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReportingFixture rf;
    MemDisc disc(40);
    uint32_t len = disc.Put_Dir(20, {Dir("", 20, 0), Dir("\x01", 20, 0)});
    // A.TXT;1 with the area behind its identifier (LEN_FI 7, no pad byte), then B.TXT;1.
    DirRec a = File("A.TXT", 30, 5);
    a.Rec_Len = a.Write_Len = uint8_t(40 + c.su.size());
    a.Serialize(disc.At(20) + len);
    std::memcpy(disc.At(20) + len + 40, c.su.data(), c.su.size());
    len += a.Rec_Len;
    const DirRec b = File("B.TXT", 31, 5);
    b.Serialize(disc.At(20) + len);
    len += b.Rec_Len;
    const Walked w = Walk(Dir("", 20, len), disc.Reader());
    if (c.sound) {
      EXPECT_EQ(w.result, 0);
      EXPECT_EQ(w.names, (std::vector<std::string>{".", "..", "A.TXT", "B.TXT"}));
      EXPECT_TRUE(rf.Drain().empty());
    } else {
      EXPECT_EQ(w.result, -1);
      EXPECT_EQ(rf.Drain(), std::vector<std::string>{Structure});
    }
  }
}

TEST(DirWalk, ReadFailuresAndMisuse) {
  ReportingFixture rf;
  MemDisc disc(22);
  disc.Put_Dir(21, {Dir("", 21, 0), Dir("\x01", 21, 0)});

  DirRec outside = Dir("", 500, 2 * B);
  EXPECT_EQ(outside.Open_Dir(disc.Reader()), -1);
  EXPECT_EQ(rf.Drain(), std::vector<std::string>{Read_Failure});
  DirRec e;
  EXPECT_EQ(outside.Next_Entry(e), -1);  // the failed open left nothing open
  EXPECT_EQ(rf.Drain().size(), 1u);

  // The directory claims a second block the disc does not have: its blocks are read together, so
  // the walk fails at its start.
  DirRec dir = Dir("", 21, 2 * B);
  EXPECT_EQ(dir.Open_Dir(disc.Reader()), -1);
  EXPECT_EQ(rf.Drain(), std::vector<std::string>{Read_Failure});
  EXPECT_EQ(dir.Next_Entry(e), -1);  // the failed read left nothing open
  EXPECT_EQ(rf.Drain().size(), 1u);
  EXPECT_EQ(dir.Next_Entry(dir), -1);  // a walk cannot parse into its own directory record
  rf.Drain();

  // Nor can an open one: the parse would free the block it reads from.
  DirRec open = Dir("", 21, B);
  ASSERT_EQ(open.Open_Dir(disc.Reader()), 0);
  EXPECT_EQ(open.Next_Entry(open), -1);
  EXPECT_EQ(rf.Drain(), std::vector<std::string>{"Program Error|Next entry of a directory that is not open"});
  ASSERT_EQ(open.Next_Entry(e), 0);  // the walk is still there
  EXPECT_EQ(e.Name[0], 0);
  open.Close_Dir();
}

TEST(DirWalk, ACopyDoesNotShareAnOpenWalk) {
  MemDisc disc(22);
  const uint32_t len = disc.Put_Dir(20, {Dir("", 20, 0), Dir("\x01", 20, 0)});
  DirRec dir = Dir("", 20, len);
  ASSERT_EQ(dir.Open_Dir(disc.Reader()), 0);
  DirRec copy = dir;
  EXPECT_EQ(copy.Reader.Buffer, nullptr);
  copy = dir;
  EXPECT_EQ(copy.Reader.Buffer, nullptr);
  DirRec e;
  EXPECT_EQ(dir.Next_Entry(e), 0);
  dir.Close_Dir();
}

namespace {

std::vector<std::string> Tree_Paths(const DirRec& root, const BlockReader& reader, int16_t& result) {
  std::vector<std::string> paths;
  result = Walk_CD_Tree(root, reader, [&](const DirRec& e, const char* path, int depth) -> int16_t {
    paths.push_back(std::to_string(depth) + (e.Is_Dir() ? " D " : " F ") + path);
    return 0;
  });
  return paths;
}

}  // namespace

TEST(CDTreeWalk, VisitsParentsBeforeChildren) {
  ReportingFixture rf;
  MemDisc disc(64);
  disc.Put_Dir(20, {Dir("", 20, B), Dir("\x01", 20, B), File("A.TXT", 100, 3), Dir("DOCS", 21, B)});
  disc.Put_Dir(21, {Dir("", 21, B), Dir("\x01", 20, B), Dir("SUB", 22, B), File("B", 100, 1)});
  disc.Put_Dir(22, {Dir("", 22, B), Dir("\x01", 21, B), File("C.DAT", 100, 1)});
  int16_t result;
  const auto paths = Tree_Paths(Dir("", 20, B), disc.Reader(), result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(paths, (std::vector<std::string>{"1 F A.TXT", "1 D DOCS", "2 D DOCS\\SUB", "3 F DOCS\\SUB\\C.DAT",
                                             "2 F DOCS\\B"}));
  EXPECT_TRUE(rf.Drain().empty());

  // 1 skips a directory, -1 stops the walk with no message of the walk's own.
  std::vector<std::string> seen;
  EXPECT_EQ(Walk_CD_Tree(Dir("", 20, B), disc.Reader(),
                         [&](const DirRec& e, const char* path, int) -> int16_t {
                           seen.push_back(path);
                           return e.Is_Dir() ? 1 : 0;
                         }),
            0);
  EXPECT_EQ(seen, (std::vector<std::string>{"A.TXT", "DOCS"}));
  EXPECT_EQ(Walk_CD_Tree(Dir("", 20, B), disc.Reader(), [](const DirRec&, const char*, int) -> int16_t { return -1; }),
            -1);
  EXPECT_TRUE(rf.Drain().empty());
}

TEST(CDTreeWalk, LoopsEndTheWalkAndEveryDepthIsVisited) {
  {
    ReportingFixture rf;
    MemDisc disc(64);
    disc.Put_Dir(20, {Dir("", 20, B), Dir("\x01", 20, B), Dir("DOCS", 21, B)});
    disc.Put_Dir(21, {Dir("", 21, B), Dir("\x01", 20, B), Dir("BACK", 20, B)});  // leads to the root again
    int16_t result;
    Tree_Paths(Dir("", 20, B), disc.Reader(), result);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(rf.Drain(), std::vector<std::string>{Structure});
  }
  // The walk goes below the eighth level and leaves the depth to the visitor, up to a bound that
  // no sound tree reaches.
  for (const int levels : {9, Max_Walk_Depth, Max_Walk_Depth + 2}) {
    SCOPED_TRACE(levels);
    ReportingFixture rf;
    MemDisc disc(uint32_t(levels) + 120);
    // Directories D1 .. D(levels-1) nested, the deepest holding one file at depth `levels`.
    for (int i = 0; i < levels; ++i) {
      const uint32_t at = 20 + uint32_t(i);
      std::vector<DirRec> recs = {Dir("", at, B), Dir("\x01", i ? at - 1 : at, B)};
      if (i + 1 < levels) recs.push_back(Dir(("D" + std::to_string(i + 1)).c_str(), at + 1, B));
      else recs.push_back(File("LEAF.TXT", 10, 1));
      disc.Put_Dir(at, recs);
    }
    int16_t result;
    const auto paths = Tree_Paths(Dir("", 20, B), disc.Reader(), result);
    if (levels <= Max_Walk_Depth) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(paths.back().substr(0, paths.back().find(' ')), std::to_string(levels));
      if (levels == 9) {
        EXPECT_EQ(paths.back(), "9 F D1\\D2\\D3\\D4\\D5\\D6\\D7\\D8\\LEAF.TXT");
      }
      EXPECT_TRUE(rf.Drain().empty());
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(rf.Drain(), std::vector<std::string>{Structure});
    }
  }
}

// "." and ".." open every directory and describe it and its parent; no other record may look
// like them. A directory without them (a length of 0, a block of zeros) is no directory.
TEST(CDTreeWalk, SelfAndParentRecordsAreChecked) {
  struct Case {
    const char* what;
    std::vector<DirRec> docs;  // the records of DOCS (block 21, below the root at 20)
    uint32_t docs_len;         // DOCS's data length as its parent records it; 0 = B
  };
  const DirRec self = Dir("", 21, B), parent = Dir("\x01", 20, B), file = File("A.TXT", 10, 1);
  const Case cases[] = {
      {"no records at all", {}, 0},
      {"a data length of 0", {self, parent, file}, 0xFFFFFFFF},
      {"\".\" missing", {parent, file}, 0},
      {"\"..\" missing", {self, file}, 0},
      {"the two swapped", {parent, self, file}, 0},
      {"\".\" pointing elsewhere", {Dir("", 22, B), parent, file}, 0},
      {"\".\" with another length", {Dir("", 21, 2 * B), parent, file}, 0},
      {"\"..\" pointing elsewhere", {self, Dir("\x01", 21, B), file}, 0},
      {"\".\" as a file", {File("", 21, B), parent, file}, 0},
      {"a third \".\"", {self, parent, Dir("", 21, B), file}, 0},
      {"a later \"..\"", {self, parent, file, Dir("\x01", 20, B)}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReportingFixture rf;
    MemDisc disc(64);
    const uint32_t len = c.docs_len == 0 ? B : c.docs_len == 0xFFFFFFFF ? 0 : c.docs_len;
    disc.Put_Dir(20, {Dir("", 20, B), Dir("\x01", 20, B), Dir("DOCS", 21, len)});
    disc.Put_Dir(21, c.docs);
    int16_t result;
    Tree_Paths(Dir("", 20, B), disc.Reader(), result);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(rf.Drain(), std::vector<std::string>{Structure});
  }
}

namespace {

struct ImageFile {
  std::vector<uint8_t> bytes;
  BlockReader Reader() {
    return [this](uint32_t a, uint16_t n, uint8_t* d) -> int16_t {
      if ((uint64_t(a) + n) * B > bytes.size()) return -1;
      std::memcpy(d, bytes.data() + size_t(a) * B, size_t(n) * B);
      return 0;
    };
  }
};

}  // namespace

// Images of other recorders: whole-block directory lengths, Rock Ridge system use areas, a
// directory of several blocks.
TEST(CDTreeWalk, ReadsImagesOfOtherRecorders) {
  TempDir tmp;
  tmp.Write("src/README", "readme\n");
  tmp.Write("src/A.TXT", std::string(5000, 'a'));
  tmp.Write("src/DOCS/SUB/DEEP.TXT", "deep");
  std::map<std::string, uint64_t> want = {{"README", 7}, {"A.TXT", 5000}, {"DOCS", 0}, {"DOCS\\SUB", 0},
                                          {"DOCS\\SUB\\DEEP.TXT", 4}, {"MANY", 0}};
  for (int i = 0; i < 120; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "F%03d.DAT", i);
    tmp.Write(std::string("src/MANY/") + name, std::string(size_t(i), 'x'));
    want[std::string("MANY\\") + name] = uint64_t(i);
  }
  const std::string src = (tmp / "src").string();
  const std::vector<std::vector<std::string>> makers = {
      {"genisoimage", "-quiet", "-o", (tmp / "g.iso").string(), src},
      {"genisoimage", "-quiet", "-R", "-J", "-o", (tmp / "gr.iso").string(), src},
      {"xorriso", "-as", "mkisofs", "-quiet", "-o", (tmp / "x.iso").string(), src},
  };
  for (const auto& maker : makers) {
    const std::string image = maker[maker.size() - 2];
    SCOPED_TRACE(image);
    if (iso::Run_Program(maker).status != 0) GTEST_SKIP() << maker[0] << " is not available";
    ImageFile f;
    const std::string data = Read_File(image);
    f.bytes.assign(data.begin(), data.end());
    ASSERT_GE(f.bytes.size(), 18 * B);
    PriVolDesc pvd;
    pvd.Parse(f.bytes.data() + 16 * B);
    ASSERT_EQ(pvd.Type, 1);
    ASSERT_STREQ(pvd.Std_Id, "CD001");
    ReportingFixture rf;
    std::map<std::string, uint64_t> got;
    ASSERT_EQ(Walk_CD_Tree(pvd.Root, f.Reader(),
                           [&](const DirRec& e, const char* path, int) -> int16_t {
                             std::string p = path;
                             if (!p.empty() && p.back() == '.') p.pop_back();  // a file without extension
                             got[p] = e.Is_Dir() ? 0 : e.Data_Len;
                             return 0;
                           }),
              0);
    EXPECT_EQ(got, want);
    EXPECT_TRUE(rf.Drain().empty());
  }
}
