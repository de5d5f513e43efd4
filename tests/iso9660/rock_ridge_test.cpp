// Rock Ridge fields: what this system writes into a record's system use area and its continuation
// area, read back; the system use area of directory records; and the fields genisoimage and xorriso
// write, read from their images.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/iso_readers.h"
#include "common/local_time.h"
#include "common/recording.h"
#include "common/temp_dir.h"
#include "iso9660/iso9660_types.h"
#include "iso9660/rock_ridge.h"

namespace {

constexpr uint32_t B = 2048;
using rock_ridge::Attrs;
using rock_ridge::Place;
using Bytes = std::vector<uint8_t>;

const std::string Bad_Fields = "User Message|The Rock Ridge fields of a CD directory record are in error";
const std::string Loop = "User Message|The Rock Ridge continuation areas of a CD directory record loop";
const std::string Read_Failure = "User Message|Failure reading device in add cd directory";

// UTC seconds of a calendar time, before 1970 too.
int64_t Utc(int y, int mo, int d, int h, int mi, int s) {
  std::tm t{};
  t.tm_year = y - 1900, t.tm_mon = mo - 1, t.tm_mday = d, t.tm_hour = h, t.tm_min = mi, t.tm_sec = s;
  return int64_t(timegm(&t));
}

// Whole blocks in memory; reads past the end fail.
struct Disc {
  std::vector<uint8_t> bytes;
  explicit Disc(uint32_t blocks) : bytes(size_t(blocks) * B) {}
  uint8_t* At(uint32_t block) { return bytes.data() + size_t(block) * B; }
  BlockReader Reader() const {
    return [this](uint32_t address, uint16_t count, uint8_t* data) -> int16_t {
      if ((uint64_t(address) + count) * B > bytes.size()) return -1;
      std::memcpy(data, bytes.data() + size_t(address) * B, size_t(count) * B);
      return 0;
    };
  }
};

struct Field {
  std::string sig;
  size_t length;
  uint8_t flags;  // the byte behind the version
  bool operator==(const Field&) const = default;
};

// The entries of an area as signature, length and first byte of data; stops at a malformed one.
std::vector<Field> Fields(const Bytes& area) {
  std::vector<Field> out;
  for (size_t pos = 0; area.size() - pos >= 4;) {
    const size_t n = area[pos + 2];
    if (n < 4 || n > area.size() - pos) break;
    out.push_back({std::string(area.begin() + long(pos), area.begin() + long(pos) + 2), n,
                   n > 4 ? area[pos + 4] : uint8_t(0)});
    pos += n;
  }
  return out;
}

// Encodes, places the continuation area at the very end of block 3 (so an area one byte too long
// would cross the block) and parses it back.
struct Trip {
  rock_ridge::Encoded enc;
  Attrs back;
  int16_t result = -1;
};

Trip Round_Trip(const Attrs& a, Place place, size_t room) {
  Trip t;
  t.enc = rock_ridge::Encode(a, place, room);
  Disc disc(5);
  if (!t.enc.overflow.empty()) {
    const uint32_t offset = uint32_t(B - t.enc.overflow.size());
    std::memcpy(disc.At(3) + offset, t.enc.overflow.data(), t.enc.overflow.size());
    rock_ridge::Patch_CE(t.enc.in_record.data(), t.enc.ce_at, 3, offset, uint32_t(t.enc.overflow.size()));
  }
  t.result = rock_ridge::Parse(t.enc.in_record.data(), t.enc.in_record.size(), 0, disc.Reader(), t.back);
  return t;
}

std::string Utf8_255() {
  std::string s;
  for (int i = 0; i < 126; ++i) s += "\xC3\xA9";  // é
  return s + "xyz";
}

Attrs Make(const std::string& name, uint32_t mode, int64_t mtime) {
  Attrs a;
  a.name = name;
  a.mode = mode;
  a.links = 3;
  a.uid = 1000;
  a.gid = 100;
  a.serial = 77;
  a.mtime = mtime;
  a.atime = mtime + 3600;
  a.ctime = mtime - 86400;
  return a;
}

}  // namespace

// Every attribute comes back for every place, every room a level 1 record leaves, short and long
// names; nothing exceeds its room, and what overflows fits one block behind a CE at ce_at.
TEST(RockRidgeEncode, RoundTripsThroughRecordAndContinuationArea) {
  struct Case {
    const char* what;
    Attrs attrs;
  };
  const Case cases[] = {
      {"short name, file", Make("readme.txt", 0100644, Utc(2001, 2, 3, 4, 5, 6))},
      {"long name with spaces", Make("My Long Notes File.text", 0100600, Utc(1995, 7, 14, 23, 59, 58))},
      {"UTF-8 name", Make("Gr\xC3\xB6\xC3\x9F" "e caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.txt", 0100755, 0)},
      {"directory before 1970", Make("old dir", 040755, Utc(1950, 6, 1, 12, 0, 0))},
      {"after 2038", Make("future", 0100444, Utc(2100, 12, 31, 23, 59, 59))},
      {"symbolic link's mode", Make("link", 0120777, Utc(2038, 1, 19, 3, 14, 8))},
      {"250-byte name: one full NM", Make(std::string(250, 'n'), 0100644, 1)},
      {"251-byte name: two NM", Make(std::string(251, 'n'), 0100644, 1)},
      {"255-byte UTF-8 name", Make(Utf8_255(), 0100644, Utc(1969, 12, 31, 23, 59, 59))},
      {"no name", Make("", 040700, Utc(2020, 2, 29, 0, 0, 0))},
  };
  const struct {
    Place place;
    const char* what;
  } places[] = {{Place::Entry, "entry"}, {Place::Dot, "."}, {Place::Dot_Dot, ".."}, {Place::Root_Dot, "root ."}};
  for (const Case& c : cases)
    for (const auto& p : places)
      for (const size_t room : {220u, 206u, 207u, 150u, 100u, 60u, 40u, 28u}) {
        if (p.place == Place::Root_Dot && room < 7 + 28) continue;  // SP and CE both in the record
        SCOPED_TRACE(std::string(c.what) + ", " + p.what + ", room " + std::to_string(room));
        ReportingFixture rf;
        const Trip t = Round_Trip(c.attrs, p.place, room);
        ASSERT_EQ(t.result, 0) << rf.Drain_Text();
        EXPECT_LE(t.enc.in_record.size(), room & ~size_t(1));
        EXPECT_LE(t.enc.overflow.size(), B);
        if (!t.enc.overflow.empty()) {
          ASSERT_EQ(t.enc.ce_at + 28, t.enc.in_record.size());
          EXPECT_EQ(Fields(t.enc.in_record).back(), (Field{"CE", 28, 3}));
        }
        const bool named = p.place == Place::Entry && !c.attrs.name.empty();
        EXPECT_EQ(t.back.has_nm, named);
        EXPECT_EQ(t.back.name, named ? c.attrs.name : "");
        EXPECT_TRUE(t.back.has_px);
        EXPECT_TRUE(t.back.has_tf);
        EXPECT_EQ(t.back.mode, c.attrs.mode);
        EXPECT_EQ(t.back.links, c.attrs.links);
        EXPECT_EQ(t.back.uid, c.attrs.uid);
        EXPECT_EQ(t.back.gid, c.attrs.gid);
        EXPECT_EQ(t.back.serial, c.attrs.serial);
        EXPECT_EQ(t.back.mtime, c.attrs.mtime);
        EXPECT_EQ(t.back.atime, c.attrs.atime);
        EXPECT_EQ(t.back.ctime, c.attrs.ctime);
        // NM entries are at most 255 bytes; all but the last say the name goes on.
        std::vector<Field> all = Fields(t.enc.in_record);
        const std::vector<Field> more = Fields(t.enc.overflow);
        all.insert(all.end(), more.begin(), more.end());
        std::vector<Field> nm;
        for (const Field& f : all)
          if (f.sig == "NM") nm.push_back(f);
        for (size_t i = 0; i < nm.size(); ++i) EXPECT_EQ(nm[i].flags, i + 1 < nm.size() ? 1 : 0);
        if (p.place == Place::Root_Dot) {
          uint8_t skip = 9;
          EXPECT_TRUE(rock_ridge::Has_SP(t.enc.in_record.data(), t.enc.in_record.size(), skip));
          EXPECT_EQ(skip, 0);
          ASSERT_FALSE(more.empty());
          EXPECT_EQ(more.back(), (Field{"ER", 185, 10}));
        }
        EXPECT_TRUE(rf.Drain().empty());
      }
}

// The sizes readers and the layout rely on, byte for byte where it matters.
TEST(RockRidgeEncode, EntriesAndTheirSizes) {
  Attrs a = Make("readme.txt", 0100644, Utc(2100, 1, 2, 3, 4, 5));
  a.atime = Utc(1950, 6, 7, 8, 9, 10);
  a.ctime = Utc(2001, 2, 3, 4, 5, 6);
  const rock_ridge::Encoded e = rock_ridge::Encode(a, Place::Entry, 220);
  EXPECT_TRUE(e.overflow.empty());
  EXPECT_EQ(Fields(e.in_record), (std::vector<Field>{{"NM", 15, 0}, {"PX", 44, 0xA4}, {"TF", 26, 0x0E}}));
  const Bytes px(e.in_record.begin() + 15, e.in_record.begin() + 59);
  const Bytes want_px = {'P', 'X', 44, 1,
                         0xA4, 0x81, 0, 0, 0, 0, 0x81, 0xA4,  // mode 0100644 both-endian
                         3, 0, 0, 0, 0, 0, 0, 3,              // links
                         0xE8, 3, 0, 0, 0, 0, 3, 0xE8,        // uid 1000
                         100, 0, 0, 0, 0, 0, 0, 100,          // gid
                         77, 0, 0, 0, 0, 0, 0, 77};           // serial
  EXPECT_EQ(px, want_px);
  const Bytes tf(e.in_record.begin() + 59, e.in_record.end());
  const Bytes want_tf = {'T', 'F', 26, 1, 0x0E, 200, 1, 2, 3, 4, 5, 0, 50, 6, 7, 8, 9, 10, 0, 101, 2, 3, 4, 5, 6, 0};
  EXPECT_EQ(tf, want_tf);

  const rock_ridge::Encoded dot = rock_ridge::Encode(a, Place::Dot, 220);
  EXPECT_EQ(Fields(dot.in_record), (std::vector<Field>{{"PX", 44, 0xA4}, {"TF", 26, 0x0E}}));
  rock_ridge::Encoded root = rock_ridge::Encode(a, Place::Root_Dot, 220);
  EXPECT_EQ(Fields(root.in_record),
            (std::vector<Field>{{"SP", 7, 0xBE}, {"PX", 44, 0xA4}, {"TF", 26, 0x0E}, {"CE", 28, 0}}));
  EXPECT_EQ(root.ce_at, 77u);
  EXPECT_EQ(Bytes(root.in_record.begin(), root.in_record.begin() + 7), (Bytes{'S', 'P', 7, 1, 0xBE, 0xEF, 0}));
  const std::string er(root.overflow.begin(), root.overflow.end());
  EXPECT_EQ(er.substr(0, 8), std::string("ER\xB9\x01\x0A\x49\x5E\x01", 8));
  EXPECT_EQ(er.substr(8),
            "IEEE_P1282THE IEEE P1282 PROTOCOL PROVIDES SUPPORT FOR POSIX FILE SYSTEM SEMANTICS."
            "PLEASE CONTACT THE IEEE STANDARDS DEPARTMENT, PISCATAWAY, NJ, USA FOR THE P1282 SPECIFICATION.");
  // The CE's length is the continuation area's from the start; Patch_CE sets all three fields.
  Bytes ce(root.in_record.begin() + 77, root.in_record.end());
  EXPECT_EQ(ce[20], 185);
  rock_ridge::Patch_CE(root.in_record.data(), root.ce_at, 0x01020304, 0x0708, 185);
  ce.assign(root.in_record.begin() + 77, root.in_record.end());
  EXPECT_EQ(ce, (Bytes{'C', 'E', 28, 1, 4, 3, 2, 1, 1, 2, 3, 4, 8, 7, 0, 0, 0, 0, 7, 8, 185, 0, 0, 0, 0, 0, 0, 185}));

  // Times beyond the short form's years are held at its ends.
  a.mtime = Utc(1800, 5, 5, 5, 5, 5);
  a.atime = Utc(2300, 5, 5, 5, 5, 5);
  const rock_ridge::Encoded held = rock_ridge::Encode(a, Place::Dot, 220);
  EXPECT_EQ(Bytes(held.in_record.begin() + 49, held.in_record.begin() + 63),
            (Bytes{0, 1, 1, 0, 0, 0, 0, 255, 12, 31, 23, 59, 59, 0}));
}

// A name that does not fit fills the record and goes on behind the CE; rooms too small for a CE
// keep only whole entries.
TEST(RockRidgeEncode, LongNamesSplitAndSmallRooms) {
  const Attrs a = Make(std::string(255, 'q'), 0100644, 5);
  const rock_ridge::Encoded e = rock_ridge::Encode(a, Place::Entry, 206);
  EXPECT_EQ(e.in_record.size(), 206u);
  EXPECT_EQ(Fields(e.in_record), (std::vector<Field>{{"NM", 178, 1}, {"CE", 28, 0}}));
  EXPECT_EQ(Fields(e.overflow), (std::vector<Field>{{"NM", 82, 1}, {"NM", 10, 0}, {"PX", 44, 0xA4}, {"TF", 26, 0x0E}}));
  EXPECT_EQ(e.ce_at, 178u);

  for (const size_t room : {0u, 5u, 6u, 27u}) {
    SCOPED_TRACE(room);
    const rock_ridge::Encoded small = rock_ridge::Encode(Make("a", 0100644, 5), Place::Entry, room);
    EXPECT_LE(small.in_record.size(), room);
    EXPECT_TRUE(small.overflow.empty());
    const rock_ridge::Encoded root = rock_ridge::Encode(Make("", 040755, 5), Place::Root_Dot, room);
    EXPECT_LE(root.in_record.size(), room);
    EXPECT_TRUE(root.overflow.empty());
  }
  // Whatever the name, the continuation area stays within a block.
  const rock_ridge::Encoded huge = rock_ridge::Encode(Make(std::string(5000, 'z'), 0100644, 5), Place::Entry, 28);
  EXPECT_LE(huge.overflow.size(), B);
  EXPECT_EQ(huge.in_record.size(), 28u);
}

// Well-formed areas of other recorders' kinds.
TEST(RockRidgeParse, ReadsEveryForm) {
  ReportingFixture rf;
  Disc disc(4);
  // The rest of a name, in block 2 at offset 100.
  const Bytes rest = {'N', 'M', 8, 1, 0, 'e', 'n', 'd'};
  std::memcpy(disc.At(2) + 100, rest.data(), rest.size());

  struct Case {
    const char* what;
    Bytes su;
    uint8_t skip;
    std::function<void(const Attrs&)> check;
  };
  const Case cases[] = {
      {"36-byte PX of RRIP 1.10",
       {'P', 'X', 36, 1, 0xED, 0x41, 0, 0, 0, 0, 0x41, 0xED, 2, 0, 0, 0, 0, 0, 0, 2, 5, 0, 0, 0, 0, 0, 0, 5, 6, 0,
        0, 0, 0, 0, 0, 6},
       0,
       [](const Attrs& a) {
         EXPECT_TRUE(a.has_px);
         EXPECT_EQ(a.mode, 040755u);
         EXPECT_EQ(a.links, 2u);
         EXPECT_EQ(a.uid, 5u);
         EXPECT_EQ(a.gid, 6u);
         EXPECT_EQ(a.serial, 0u);
       }},
      {"long-form TF with creation, modification, access; an offset of +2 hours",
       [] {
         Bytes b = {'T', 'F', 5 + 3 * 17, 1, 0x87};
         for (const char* t : {"1999010100000000", "2001091122334500", "2050123123595999"}) {
           b.insert(b.end(), t, t + 16);
           b.push_back(8);
         }
         return b;
       }(),
       0,
       [](const Attrs& a) {
         EXPECT_TRUE(a.has_tf);
         EXPECT_EQ(a.mtime, Utc(2001, 9, 11, 20, 33, 45));
         EXPECT_EQ(a.atime, Utc(2050, 12, 31, 21, 59, 59));
         EXPECT_EQ(a.ctime, 0);
       }},
      {"short TF with creation and attributes only, west of Greenwich",
       {'T', 'F', 19, 1, 0x09, 90, 1, 1, 0, 0, 0, 0, 95, 6, 15, 12, 30, 0, uint8_t(-20)},
       0,
       [](const Attrs& a) {
         EXPECT_EQ(a.ctime, Utc(1995, 6, 15, 17, 30, 0));
         EXPECT_EQ(a.mtime, 0);
       }},
      {"an offset beyond 13 hours (genisoimage's -24 hours) ignored",
       {'T', 'F', 12, 1, 0x02, 140, 1, 1, 0, 0, 1, 160},
       0,
       [](const Attrs& a) { EXPECT_EQ(a.mtime, Utc(2040, 1, 1, 0, 0, 1)); }},
      {"NM of . and .. ignored, unknown entries stepped over, a pad byte at the end",
       {'N', 'M', 5, 1, 2, 'Z', 'Z', 6, 1, 9, 9, 'N', 'M', 5, 1, 4, 'N', 'M', 6, 1, 0, 'x', 0},
       0,
       [](const Attrs& a) { EXPECT_EQ(a.name, "x"); }},
      {"ST ends the area",
       {'N', 'M', 6, 1, 1, 'a', 'S', 'T', 4, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       0,
       [](const Attrs& a) { EXPECT_EQ(a.name, "a"); }},
      {"skip bytes before the entries, a name joined across a CE",
       [] {
         Bytes b = {0xAA, 0xBB, 'N', 'M', 8, 1, 1, 't', 'h', 'e', 'C', 'E', 28, 1};
         for (const uint32_t v : {2u, 100u, 8u}) {
           uint8_t both[8];
           iso9660::Put_Both32(both, v);
           b.insert(b.end(), both, both + 8);
         }
         return b;
       }(),
       2,
       [](const Attrs& a) {
         EXPECT_TRUE(a.has_nm);
         EXPECT_EQ(a.name, "theend");
       }},
      {"a CD-XA entry before the fields",
       {0, 0, 0, 0, 0x0D, 0x55, 'X', 'A', 0, 0, 0, 0, 0, 0, 'N', 'M', 6, 1, 0, 'y'},
       0,
       [](const Attrs& a) { EXPECT_EQ(a.name, "y"); }},
      {"nothing behind the skip bytes", {1, 2, 3}, 3, [](const Attrs& a) { EXPECT_FALSE(a.has_nm || a.has_px); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Attrs a;
    a.name = "stale";
    ASSERT_EQ(rock_ridge::Parse(c.su.data(), c.su.size(), c.skip, disc.Reader(), a), 0) << rf.Drain_Text();
    c.check(a);
    EXPECT_TRUE(rf.Drain().empty());
  }

  // SP and its skip count.
  const Bytes sp = {'S', 'P', 7, 1, 0xBE, 0xEF, 14, 'P', 'X'};
  uint8_t skip = 0;
  EXPECT_TRUE(rock_ridge::Has_SP(sp.data(), sp.size(), skip));
  EXPECT_EQ(skip, 14);
  for (const Bytes& not_sp : {Bytes{'S', 'P', 7, 1, 0xBE, 0xEE, 0}, Bytes{'S', 'P', 7, 1, 0xBE, 0xEF},
                              Bytes{'P', 'X', 7, 1, 0xBE, 0xEF, 0}, Bytes{}}) {
    skip = 5;
    EXPECT_FALSE(rock_ridge::Has_SP(not_sp.data(), not_sp.size(), skip));
    EXPECT_EQ(skip, 0);
  }
}

// Malformed areas and continuation chains end with -1 and one message, and read nothing outside.
TEST(RockRidgeParse, BadDataIsRefused) {
  auto ce = [](uint32_t block, uint32_t offset, uint32_t length) {
    Bytes b = {'C', 'E', 28, 1};
    for (const uint32_t v : {block, offset, length}) {
      uint8_t both[8];
      iso9660::Put_Both32(both, v);
      b.insert(b.end(), both, both + 8);
    }
    return b;
  };
  Disc disc(4);
  // Block 2 holds an area that continues at itself; block 1 at 2040 an entry longer than its area.
  const Bytes self = ce(2, 0, 28);
  std::memcpy(disc.At(2), self.data(), self.size());
  const Bytes bad = {'N', 'M', 12, 1, 0, 'a', 'b', 'c'};
  std::memcpy(disc.At(1) + 2040, bad.data(), bad.size());

  struct Case {
    const char* what;
    Bytes su;
    std::string message;
  };
  const Case cases[] = {
      {"an entry of length 0", {'P', 'X', 0, 1, 0, 0, 0, 0}, Bad_Fields},
      {"an entry of length 3", {'N', 'M', 3, 1, 0, 0}, Bad_Fields},
      {"an entry past the end", {'N', 'M', 6, 1, 0, 'a', 'N', 'M', 40, 1, 0, 'b'}, Bad_Fields},
      {"a CE to a block that continues at itself", ce(2, 0, 28), Loop},
      {"a CE crossing a block", ce(1, 2000, 100), Bad_Fields},
      {"a CE offset past the block", ce(1, 2048, 0), Bad_Fields},
      {"a CE length beyond any block", ce(1, 0, 0xFFFFFFFFu), Bad_Fields},
      {"a CE to a bad entry", ce(1, 2040, 8), Bad_Fields},
      {"a CE past the disc", ce(900, 0, 10), Read_Failure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReportingFixture rf;
    Attrs a;
    EXPECT_EQ(rock_ridge::Parse(c.su.data(), c.su.size(), 0, disc.Reader(), a), -1);
    EXPECT_EQ(rf.Drain(), std::vector<std::string>{c.message});
  }
}

// The system use area of a directory record: written behind the identifier and its pad byte, kept
// by a parse, and never more than LEN_DR's byte allows.
TEST(DirRecSystemUse, WrittenParsedAndBounded) {
  DirRec r("README.TXT", 1, 400, 12345, 3, 2);  // LEN_FI 12: pad byte, LEN_DR 46, 3 pad bytes behind
  ASSERT_EQ(r.Rec_Len, 46);
  ASSERT_EQ(r.Write_Len, 49);
  Bytes plain(r.Write_Len);
  r.Serialize(plain.data());

  const uint8_t su[5] = {'P', 'N', 5, 1, 7};
  r.Set_System_Use(su, 5);
  EXPECT_EQ(r.System_Use_Len, 6);
  EXPECT_EQ(r.Rec_Len, 52);
  EXPECT_EQ(r.Write_Len, 55);
  Bytes out(r.Write_Len, 0xEE);
  r.Serialize(out.data());
  EXPECT_EQ(out[0], 52);
  EXPECT_EQ(Bytes(out.begin() + 1, out.begin() + 46), Bytes(plain.begin() + 1, plain.begin() + 46));
  EXPECT_EQ(Bytes(out.begin() + 46, out.end()), (Bytes{'P', 'N', 5, 1, 7, 0, 0, 0, 0}));

  DirRec p;
  EXPECT_EQ(p.Parse(out.data(), out.size()), 52);
  EXPECT_STREQ(p.Name, "README.TXT");
  EXPECT_EQ(p.System_Use_Len, 6);
  EXPECT_EQ(Bytes(p.System_Use, p.System_Use + 6), (Bytes{'P', 'N', 5, 1, 7, 0}));
  // A parse bounded by what may be read keeps only that much.
  EXPECT_EQ(p.Parse(out.data(), 49), 52);
  EXPECT_EQ(p.System_Use_Len, 3);
  // The parsed record, given new bytes, is a record of its identifier and them.
  p.Set_System_Use(su, 4);
  EXPECT_EQ(p.Rec_Len, 50);
  EXPECT_EQ(p.Write_Len, 50);

  // A second call replaces the first; none gives back the plain record.
  r.Set_System_Use(su, 2);
  EXPECT_EQ(r.Rec_Len, 48);
  r.Set_System_Use(nullptr, 0);
  EXPECT_EQ(r.Rec_Len, 46);
  EXPECT_EQ(r.Write_Len, 49);
  Bytes again(r.Write_Len);
  r.Serialize(again.data());
  EXPECT_EQ(again, plain);

  // The largest area the record has room for, and no more.
  uint8_t big[256];
  for (int i = 0; i < 256; ++i) big[i] = uint8_t(i + 1);
  DirRec f("LONGNA_1.TXT", 1, 1, 1, 1, 2);  // LEN_FI 14, LEN_DR 48, one pad byte
  f.Set_System_Use(big, 255);
  EXPECT_EQ(f.System_Use_Len, 206);
  EXPECT_EQ(f.Rec_Len, 254);
  EXPECT_EQ(f.Write_Len, 255);
  Bytes full(f.Write_Len);
  f.Serialize(full.data());
  EXPECT_EQ(full[48], 1);
  EXPECT_EQ(full[253], 206);
  EXPECT_EQ(full[254], 0);
  // A pad that would take Write_Len past 255 is cut, never the record's own bytes.
  DirRec padded("LONGNA_1.TXT", 1, 1, 1, 40, 2);
  padded.Set_System_Use(big, 200);
  EXPECT_EQ(padded.System_Use_Len, 200);
  EXPECT_EQ(padded.Rec_Len, 248);
  EXPECT_EQ(padded.Write_Len, 255);
  DirRec d("", 1, 1, 1, 0, 1);
  d.Set_System_Use(big, 221);
  EXPECT_EQ(d.Rec_Len, 254);
  EXPECT_EQ(d.System_Use_Len, 220);
}

namespace {

// The image file as a disc, its primary descriptor parsed; false when it holds none.
bool Load_Image(const std::string& image, Disc& disc, PriVolDesc& pvd) {
  const std::string data = Read_File(image);
  disc.bytes.assign(data.begin(), data.end());
  if (disc.bytes.size() < 18 * B) return false;
  pvd.Parse(disc.At(16));
  return std::strcmp(pvd.Std_Id, "CD001") == 0;
}

struct Seen {
  uint32_t mode;
  int64_t mtime;
  bool operator==(const Seen&) const = default;
};

// The Rock Ridge names, modes and times of a directory's entries, and of those of its
// subdirectories under "name/", as Parse reads them.
int16_t Read_Tree(const DirRec& dir, const BlockReader& reader, uint8_t skip, const std::string& prefix,
                  std::map<std::string, Seen>& out) {
  DirRec walk = dir;
  if (walk.Open_Dir(reader) != 0) return -1;
  DirRec e;
  std::vector<std::pair<DirRec, std::string>> dirs;
  while (!walk.End_Of_Dir()) {
    if (walk.Next_Entry(e) != 0) return -1;
    if (e.Name[0] == 0 || e.Name[0] == 1) continue;
    Attrs a;
    if (rock_ridge::Parse(e.System_Use, e.System_Use_Len, skip, reader, a) != 0) return -1;
    if (!a.has_nm || !a.has_px || !a.has_tf) return -1;
    out[prefix + a.name] = {a.mode, a.mtime};
    if (e.Is_Dir()) dirs.emplace_back(e, prefix + a.name + "/");
  }
  walk.Close_Dir();
  for (const auto& [d, p] : dirs)
    if (Read_Tree(d, reader, skip, p, out) != 0) return -1;
  return 0;
}

}  // namespace

// What genisoimage -R and xorriso -R write: the root's "." begins with SP, and every entry's name,
// mode and modification time read back as the host has them.
TEST(RockRidgeParse, ReadsImagesOfOtherRecorders) {
  TempDir tmp;
  const std::string long_name = std::string(200, 'L') + " \xC3\xA9t\xC3\xA9";
  struct File {
    std::string rel;
    mode_t mode;
    int64_t mtime;
  };
  const std::vector<File> files = {
      {"readme.txt", 0644, Utc(2001, 2, 3, 4, 5, 6)},
      {"My Long Notes File.text", 0600, Utc(1965, 3, 4, 5, 6, 7)},
      {"Gr\xC3\xB6\xC3\x9F" "e caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.txt", 0755, Utc(2040, 1, 1, 0, 0, 1)},
      {long_name, 0640, Utc(2010, 10, 10, 10, 10, 10)},
      {"Sub Folder/inner file.md", 0444, Utc(1999, 12, 31, 23, 59, 59)},
  };
  std::map<std::string, Seen> want;
  for (const File& f : files) {
    const auto path = tmp.Write("src/" + f.rel, "data of " + f.rel);
    ASSERT_EQ(::chmod(path.c_str(), f.mode), 0);
    const timespec times[2] = {{time_t(f.mtime), 0}, {time_t(f.mtime), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    want[f.rel] = {uint32_t(S_IFREG | f.mode), f.mtime};
  }
  const auto sub = tmp / "src/Sub Folder";
  ASSERT_EQ(::chmod(sub.c_str(), 0750), 0);
  const timespec sub_times[2] = {{time_t(Utc(1980, 1, 2, 3, 4, 5)), 0}, {time_t(Utc(1980, 1, 2, 3, 4, 5)), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, sub.c_str(), sub_times, 0), 0);
  want["Sub Folder"] = {uint32_t(S_IFDIR | 0750), Utc(1980, 1, 2, 3, 4, 5)};

  const std::string src = (tmp / "src").string();
  const std::vector<std::vector<std::string>> makers = {
      {"genisoimage", "-R", "-quiet", "-o", (tmp / "g.iso").string(), src},
      {"xorriso", "-as", "mkisofs", "-R", "-quiet", "-o", (tmp / "x.iso").string(), src},
  };
  for (const auto& maker : makers) {
    const std::string image = maker[maker.size() - 2];
    SCOPED_TRACE(image);
    const iso::Run made = iso::Run_Program(maker);
    if (made.status == -1) GTEST_SKIP() << maker[0] << " is not available";
    ASSERT_EQ(made.status, 0) << made.err;
    Disc f(0);
    PriVolDesc pvd;
    ASSERT_TRUE(Load_Image(image, f, pvd));

    ReportingFixture rf;
    DirRec root = pvd.Root;
    ASSERT_EQ(root.Open_Dir(f.Reader()), 0);
    DirRec dot;
    ASSERT_EQ(root.Next_Entry(dot), 0);
    root.Close_Dir();
    uint8_t skip = 9;
    ASSERT_TRUE(rock_ridge::Has_SP(dot.System_Use, dot.System_Use_Len, skip));
    EXPECT_EQ(skip, 0);
    Attrs root_attrs;
    ASSERT_EQ(rock_ridge::Parse(dot.System_Use, dot.System_Use_Len, skip, f.Reader(), root_attrs), 0);
    EXPECT_TRUE(S_ISDIR(root_attrs.mode));

    std::map<std::string, Seen> got;
    ASSERT_EQ(Read_Tree(pvd.Root, f.Reader(), skip, "", got), 0) << rf.Drain_Text();
    EXPECT_EQ(got, want);
    EXPECT_TRUE(rf.Drain().empty());
  }
}

namespace {

// A volume laid out by hand with these fields, for outside readers: 16 descriptor, 17 terminator,
// 18 root, 19 continuation areas, 20 and 21 the path tables, 22 the data of both files, 23 empty
// (bsdtar takes nothing shorter than 24 blocks for ISO 9660).
std::vector<uint8_t> Hand_Made_Volume(const std::vector<Attrs>& files, const Attrs& root) {
  std::vector<uint8_t> v(24 * B, 0);
  auto at = [&](uint32_t block) { return v.data() + size_t(block) * B; };
  std::memcpy(at(22), "hello", 5);
  uint32_t ce_used = 0;
  uint32_t pos = 0;
  auto put = [&](DirRec rec, const Attrs& a, Place place) {
    rock_ridge::Encoded e = rock_ridge::Encode(a, place, (255 - rec.Rec_Len) & ~1u);
    if (!e.overflow.empty()) {
      std::memcpy(at(19) + ce_used, e.overflow.data(), e.overflow.size());
      rock_ridge::Patch_CE(e.in_record.data(), e.ce_at, 19, ce_used, uint32_t(e.overflow.size()));
      ce_used += uint32_t(e.overflow.size());
    }
    rec.Set_System_Use(e.in_record.data(), e.in_record.size());
    rec.Serialize(at(18) + pos);
    pos += rec.Write_Len;
  };
  put(DirRec("", 1, 18, B, 0, 1), root, Place::Root_Dot);
  put(DirRec("\x01", 1, 18, B, 0, 1), root, Place::Dot_Dot);
  for (size_t i = 0; i < files.size(); ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "FILE_%u.TXT", unsigned(i % 10));
    put(DirRec(id, 1, 22, 5, 0, 2), files[i], Place::Entry);
  }
  PathTableL l("", 18, 1);
  PathTableM m("", 18, 1);
  l.Serialize(at(20));
  m.Serialize(at(21));
  PriVolDesc pvd;
  pvd.Volume_Space = 24;
  pvd.Path_Table_Size = l.Rec_Size;
  pvd.Path_L = 20;
  pvd.Path_M = 21;
  pvd.Root = DirRec("", 1, 18, B, 0, 1);
  pvd.Serialize(at(16));
  VolDescTerm().Serialize(at(17));
  return v;
}

}  // namespace

// isoinfo -R, xorriso and bsdtar read the names, modes and times this system writes, the ER naming
// RRIP 1.12, a name spread over the record and its continuation area included.
TEST(RockRidgeEncode, OutsideReadersReadTheFields) {
  Zone utc("UTC0");  // the readers show local times
  TempDir tmp;
  const std::string long_name = Utf8_255();
  std::vector<Attrs> files = {Make("My Long Notes File.text", 0100640, Utc(2001, 2, 3, 4, 5, 6)),
                              Make(long_name, 0100604, Utc(1999, 12, 31, 23, 59, 59))};
  for (Attrs& a : files) a.links = 1;
  Attrs root = Make("", 040755, Utc(2020, 1, 1, 0, 0, 0));
  root.links = 2;
  const std::vector<uint8_t> v = Hand_Made_Volume(files, root);
  const auto image = tmp / "rr.iso";
  tmp.Write("rr.iso", std::string(v.begin(), v.end()));

  const iso::Run isoinfo = iso::Run_Program({"isoinfo", "-R", "-l", "-i", image.string()});
  if (isoinfo.status == -1) GTEST_SKIP() << "isoinfo is not available";
  EXPECT_EQ(isoinfo.status, 0) << isoinfo.err;
  // isoinfo shows the record's own date and its own reading of the owner: only modes and names here.
  auto line_of = [](const std::string& out, const std::string& name) {
    const size_t at = out.find("  " + name + " \n");
    if (at == std::string::npos) return std::string();
    const size_t start = out.rfind('\n', at);
    return out.substr(start == std::string::npos ? 0 : start + 1, at - (start == std::string::npos ? 0 : start + 1));
  };
  EXPECT_EQ(line_of(isoinfo.out, "My Long Notes File.text").substr(0, 14), "-rw-r-----   1") << isoinfo.out;
  EXPECT_EQ(line_of(isoinfo.out, long_name).substr(0, 14), "-rw----r--   1") << isoinfo.out;
  EXPECT_EQ(line_of(isoinfo.out, ".").substr(0, 14), "drwxr-xr-x   2") << isoinfo.out;

  const iso::Run xorriso = iso::Run_Program({"xorriso", "-report_about", "WARNING", "-return_with", "WARNING", "32",
                                             "-indev", "stdio:" + image.string(), "-find", "/", "-exec", "lsdl", "--"});
  if (xorriso.status != -1) {
    EXPECT_EQ(xorriso.status, 0) << xorriso.err;
    EXPECT_NE(xorriso.out.find("-rw-r-----    1 1000     100             5 Feb  3  2001 '/My Long Notes File.text'"),
              std::string::npos)
        << xorriso.out;
    EXPECT_NE(xorriso.out.find("'/" + long_name + "'"), std::string::npos) << xorriso.out;
    EXPECT_NE(xorriso.out.find("-rw----r--    1 1000     100             5 Dec 31  1999 '/" + long_name + "'"),
              std::string::npos)
        << xorriso.out;
    EXPECT_NE(xorriso.out.find("drwxr-xr-x    1 1000     100             0 Jan  1  2020 '/'"), std::string::npos)
        << xorriso.out;
  }
  const iso::Result isovfy = iso::Isovfy(image);
  if (isovfy.run.status != -1) {
    EXPECT_TRUE(isovfy.ok) << isovfy.run.out << isovfy.run.err;
  }
  const iso::Run bsdtar = iso::Run_Program({"bsdtar", "-tf", image.string()});
  if (bsdtar.status != -1) {
    EXPECT_EQ(bsdtar.status, 0) << bsdtar.err;
    EXPECT_NE(bsdtar.out.find("My Long Notes File.text"), std::string::npos) << bsdtar.out;
    EXPECT_NE(bsdtar.out.find(long_name), std::string::npos) << bsdtar.out;
  }
}
