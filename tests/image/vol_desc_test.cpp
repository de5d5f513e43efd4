// The primary volume descriptor and the terminator byte by byte, the filling of a new session's
// descriptor, reading it back from the image file, and a small image of these structures read by
// outside tools.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "setup/cd_setup.h"
#include "common/iso_readers.h"
#include "common/recording.h"
#include "common/local_time.h"
#include "common/temp_dir.h"
#include "device/cd_info.h"
#include "image/cd_image.h"
#include "image/cd_image_test_access.h"
#include "iso9660/iso9660_types.h"

namespace {

// Every block number below becomes a byte offset by multiplying with this size, so the descriptor
// in block 16 starts at byte 32768.
constexpr uint32_t B = 2048;


std::string Field(const std::vector<uint8_t>& s, size_t at, size_t n) {
  return std::string(reinterpret_cast<const char*>(s.data()) + at, n);
}
// Text must not be longer than width: the subtraction is unsigned, so a longer text would ask for
// an enormous fill and throw.
std::string Padded(const std::string& text, size_t width) { return text + std::string(width - text.size(), '\0'); }
// Identifier fields: filled up with spaces.
std::string Spaced(const std::string& text, size_t width) { return text + std::string(width - text.size(), ' '); }

// The sector starts out full of 0xEE, so a byte that Serialize fails to write shows up as 0xEE
// instead of passing for a zero.
std::vector<uint8_t> Sector(const PriVolDesc& d) {
  std::vector<uint8_t> s(B, 0xEE);
  d.Serialize(s.data());
  return s;
}

}  // namespace

TEST(PriVolDescBytes, EveryFieldAtItsOffsetAndZerosElsewhere) {
  Zone utc("UTC0");
  PriVolDesc d;
  d.Created = CDTime{Local(1995, 3, 5, 10, 15, 30), 0};
  // All four bytes of each number differ, so a wrong byte order or a shifted field cannot give the
  // expected bytes by chance.
  d.Volume_Space = 0x01020304;
  d.Path_Table_Size = 0x0A0B0C0D;
  d.Path_L = 0x11223344;
  d.Path_M = 0x55667788;
  d.Root = DirRec("", 1, 0x99, 0x800, 0, 1);
  // Twelve digits and the terminating null make the 13 bytes copied.
  std::memcpy(d.Bar_Code, "012345678901", 13);
  const std::vector<uint8_t> s = Sector(d);

  // Marks each byte that some expectation covers. The loop at the end demands zero in all the
  // others, so a field written at a wrong offset fails there even if no expectation names that
  // offset.
  std::vector<bool> known(B, false);
  auto expect = [&](size_t at, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) known[at + i] = true;
    EXPECT_EQ(std::vector<uint8_t>(s.begin() + long(at), s.begin() + long(at + bytes.size())), bytes) << "offset " << at;
  };
  // For fields filled up with zeros. A date of 16 digits checked at width 17 therefore also
  // demands a zero in its last byte, the offset from GMT.
  auto text = [&](size_t at, const std::string& t, size_t width) {
    const std::string p = Padded(t, width);
    expect(at, std::vector<uint8_t>(p.begin(), p.end()));
  };
  auto id = [&](size_t at, const std::string& t, size_t width) {
    const std::string p = Spaced(t, width);
    expect(at, std::vector<uint8_t>(p.begin(), p.end()));
  };
  expect(0, {1, 'C', 'D', '0', '0', '1', 1});
  id(8, "System Identifier Field", 32);
  id(40, "Volume Identifier Field", 32);
  expect(80, {4, 3, 2, 1, 1, 2, 3, 4});
  // Three 16-bit numbers, each little-endian and then big-endian: set size 1, sequence number 1
  // and block size 2048, which is 0x0800 and so gives 0, 8, 8, 0.
  expect(120, {1, 0, 0, 1, 1, 0, 0, 1, 0, 8, 8, 0});
  expect(132, {0x0D, 0x0C, 0x0B, 0x0A, 0x0A, 0x0B, 0x0C, 0x0D});
  // The path table locations are stored in one byte order each, type L little-endian and type M
  // big-endian. The optional locations behind them, at 144 and 152, are not listed and so must be
  // zero.
  expect(140, {0x44, 0x33, 0x22, 0x11});
  expect(148, {0x55, 0x66, 0x77, 0x88});
  // The root record is serialized on its own and compared as a whole, which checks its place in
  // the sector. Both copies come from the same object, so the date in them is the same whenever
  // the test runs.
  std::vector<uint8_t> root(34);
  d.Root.Serialize(root.data());
  EXPECT_EQ(root[0], 34);
  EXPECT_EQ(root[25], 2);
  expect(156, root);
  id(190, "", 128);
  id(318, "Publisher Identifier Field", 128);
  id(446, "Data Preparer Id Field", 128);
  const std::string app = "STARLOOM Tool Kit 2.0 - Copyright (C) 1995 The STARLOOM Group.";
  EXPECT_EQ(app.size(), 62u);
  id(574, app, 128);
  // The three fields follow each other without a gap: 702 + 37 = 739, 739 + 37 = 776, and 776 + 37
  // = 813, where the first date starts.
  for (const size_t at : {702u, 739u, 776u}) id(at, "", 37);  // copyright, abstract, bibliographic files
  text(813, "1995030510153000", 17);
  // A date that is not set is written as sixteen '0' characters and a zero byte, not as seventeen
  // zero bytes.
  for (const size_t at : {830u, 847u, 864u}) text(at, "0000000000000000", 17);
  expect(881, {1});
  expect(1054, {1});
  text(1055, "012345678901", 17);
  for (size_t i = 0; i < B; ++i) {
    if (!known[i]) {
      ASSERT_EQ(s[i], 0) << "offset " << i;
    }
  }
}

TEST(PriVolDescBytes, IdentifiersAreCutAtTheirWidthAndSpacePadded) {
  PriVolDesc d;
  // The text takes up all 32 bytes, which leaves no room in the sector for a terminator. Reading
  // one byte more than the width shows whether one was written over the next field.
  std::memset(d.System_Id, 'S', 32);
  std::memset(d.Publisher_Id, 'P', 128);
  std::memcpy(d.Copyright_Id, "COPYRIGH.T;1", 13);
  const auto s = Sector(d);
  EXPECT_EQ(Field(s, 8, 33), std::string(32, 'S') + 'V');  // the volume identifier follows at once
  // 318 + 128 = 446, so the last byte read is the first letter of the default preparer identifier.
  EXPECT_EQ(Field(s, 318, 129), std::string(128, 'P') + 'D');
  EXPECT_EQ(Field(s, 702, 37), Spaced("COPYRIGH.T;1", 37));
  EXPECT_EQ(Field(s, 40, 32), Spaced("Volume Identifier Field", 32));
}

TEST(PriVolDescParse, ReadsBackAndClearsWhatTheSectorDoesNotHold) {
  Zone utc("UTC0");
  PriVolDesc d;
  d.Created = CDTime{Local(2001, 12, 31, 23, 59, 59), 0};
  // The dates differ from each other, so a parse that mixed up the two fields would be noticed.
  // The expiry date stays unset and must come back as 0.
  d.Modified = CDTime{Local(1999, 1, 2, 3, 4, 5), 0};
  d.Volume_Space = 1001;
  d.Path_L = 18, d.Path_M = 19, d.Path_Table_Size = 22;
  d.Root = DirRec("", 1, 20, 150, 0, 1);
  std::memset(d.Volume_Id, 'V', 32);
  d.App_Byte = 7;
  auto s = Sector(d);
  s[152] = 0, s[153] = 0, s[154] = 0, s[155] = 42;  // optional type M table, big-endian

  CDInfo_C info;
  // Filled before the parse, so that an empty bar code afterwards proves it was cleared and not
  // just never set.
  std::memcpy(info.Bar_Code, "999999999999", 13);
  info.Parse(s.data());
  EXPECT_EQ(info.Type, 1);
  EXPECT_STREQ(info.Std_Id, "CD001");
  // Building the string stops at the first null, so equality also proves that the parsed text is
  // terminated right after its 32 characters.
  EXPECT_EQ(std::string(info.Volume_Id), std::string(32, 'V'));
  EXPECT_STREQ(info.System_Id, "System Identifier Field");
  EXPECT_EQ(info.Volume_Space, 1001u);
  EXPECT_EQ(info.Vol_Set_Size, 1);
  EXPECT_EQ(info.Vol_Seq, 1);
  EXPECT_EQ(info.Block_Size, 2048);
  EXPECT_EQ(info.Path_L, 18u);
  EXPECT_EQ(info.Path_M, 19u);
  EXPECT_EQ(info.Opt_Path_M, 42u);
  EXPECT_EQ(info.Path_Table_Size, 22u);
  EXPECT_EQ(info.Root.Extent, 20u);
  EXPECT_EQ(info.Root.Data_Len, 150u);
  EXPECT_TRUE(info.Root.Is_Dir());
  EXPECT_EQ(info.Root.Name[0], 0);
  EXPECT_EQ(info.Created.Time, d.Created.Time);
  EXPECT_EQ(info.Modified.Time, d.Modified.Time);
  EXPECT_EQ(info.Expires.Time, 0);
  EXPECT_EQ(info.File_Struct_Version, 1);
  EXPECT_EQ(info.App_Byte, 7);
  EXPECT_STREQ(info.Bar_Code, "");  // the parse clears the bar code the sector does not hold
  EXPECT_STREQ(info.Copyright_Id, "");
  EXPECT_STREQ(info.Vol_Set_Id, "");  // spaces only: nothing once the padding is gone

  // Parsing and serializing again gives the same sector (the optional M location is not kept).
  s[155] = 0;
  EXPECT_EQ(Sector(info), s);
}

TEST(PriVolDescParse, IdentifiersLoseTheirPaddingOnly) {
  struct Case {
    std::string field;  // the volume identifier's 32 bytes as a disc holds them
    const char* parsed;
  } cases[] = {
      {Spaced("MY VOLUME", 32), "MY VOLUME"},   // spaces inside stay
      {Spaced("  LEAD", 32), "  LEAD"},         // so do leading ones
      {Padded("OLD_DISC", 32), "OLD_DISC"},     // zeros, as older discs filled the field
      {Padded("OLD  ", 32), "OLD"},             // spaces before the zeros
      {std::string(32, ' '), ""},
      {std::string(32, 'V'), "VVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVV"},
  };
  // Each field is put straight into the sector, past Serialize, because Serialize pads with spaces
  // and could not produce the zero-filled forms. "OLD" with two spaces and 27 zeros parses as
  // "OLD" and is written again as "OLD" and 29 spaces.
  for (const Case& c : cases) {
    auto s = Sector(PriVolDesc());
    std::memcpy(&s[40], c.field.data(), 32);
    PriVolDesc d;
    d.Parse(s.data());
    EXPECT_STREQ(d.Volume_Id, c.parsed) << "[" << c.field << "]";
    EXPECT_EQ(Field(Sector(d), 40, 32), Spaced(c.parsed, 32)) << "written again, it is padded with spaces";
  }
}

TEST(LongDates, DigitsTimeZeroAndDaylightSaving) {
  {
    Zone utc("UTC0");
    uint8_t b[17];
    // The long form is 17 bytes: year, month, day, hour, minute, second and hundredths as 16
    // digits, then one binary byte for the offset from GMT. The hundredths are written as "00".
    CDTime{Local(1995, 3, 5, 10, 15, 30), 0}.Write_Long(b);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 17), Padded("1995030510153000", 17));
    EXPECT_EQ(CDTime::Read_Long(b).Time, Local(1995, 3, 5, 10, 15, 30));

    // A time of 0 stands for no date. It is written as '0' digits, and both these digits and plain
    // zero bytes read back as 0.
    CDTime{}.Write_Long(b);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 17), Padded("0000000000000000", 17));
    EXPECT_EQ(CDTime::Read_Long(b).Time, 0);
    std::memset(b, 0, 17);  // some recorders leave an unset date as zero bytes
    EXPECT_EQ(CDTime::Read_Long(b).Time, 0);

    // The last byte is the number 8, not a digit. It is kept in GMT_Offset but does not move the
    // time: 12:00 on the disc reads as 12:00 local. Writing the date again puts 0 there.
    const uint8_t with_offset[17] = {'2', '0', '0', '0', '0', '6', '1', '5', '1', '2', '0', '0', '0', '0', '4', '2', 8};
    const CDTime t = CDTime::Read_Long(with_offset);
    EXPECT_EQ(t.Time, Local(2000, 6, 15, 12, 0, 0));  // hundredths ignored
    EXPECT_EQ(t.GMT_Offset, 8);
    t.Write_Long(b);
    EXPECT_EQ(b[16], 0);
  }
  // In July this zone is on summer time. A conversion that took standard time for granted would
  // come back one hour off, which a winter date would not show.
  Zone berlin("CET-1CEST,M3.5.0,M10.5.0/3");
  const int32_t summer = Local(1995, 7, 5, 10, 15, 30);
  uint8_t b[17];
  CDTime{summer, 0}.Write_Long(b);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 16), "1995070510153000");
  EXPECT_EQ(CDTime::Read_Long(b).Time, summer);
}

TEST(VolDescTermBytes, TypeIdentifierVersionAndZeros) {
  // Comparing the whole sector, filled with 0xEE beforehand, shows that the terminator writes all
  // 2048 bytes itself.
  std::vector<uint8_t> s(B, 0xEE);
  VolDescTerm().Serialize(s.data());
  std::vector<uint8_t> want(B, 0);
  want[0] = 255, want[6] = 1;
  std::memcpy(&want[1], "CD001", 5);
  EXPECT_EQ(s, want);
}

namespace {

// The identifiers are carried over only if descriptor_session is not 0 and ignore is 0. The number
// of sessions does not decide it: with two sessions and no readable descriptor they still come
// from the setup.
struct FillCase {
  const char* what;
  int16_t sessions;
  int16_t descriptor_session;  // the session whose files the new one carries; 0 for none
  uint8_t ignore;
  bool from_setup;  // else from the carried session's descriptor
};

CDSetup_T Test_Setup() {
  CDSetup_T setup{};
  std::strcpy(setup.System_Id, "LINUX");
  std::strcpy(setup.Volume_Id, "BACKUP_1995");
  // Longer than the 32 bytes of the system and volume identifiers, so a copy cut to their width
  // would be noticed.
  std::strcpy(setup.Publisher_Id, "A publisher text of forty characters ...");
  std::strcpy(setup.Preparer_Id, "Preparer");
  return setup;
}

}  // namespace

TEST(FillPriDesc, IdentifiersComeFromTheSetupForAFirstSessionAndFromThePreviousOneAfter) {
  const FillCase cases[] = {
      {"blank disc", 0, 0, 0, true},
      {"disc with sessions", 2, 2, 0, false},
      {"last session cut short, the first carried", 2, 1, 0, false},
      {"previous sessions ignored", 2, 2, 1, true},
      {"every session cut short: nothing carried", 2, 0, 0, true},
  };
  for (const FillCase& c : cases) {
    SCOPED_TRACE(c.what);
    CDImage_C image;
    // By the checks below, the first four values are the volume space, the type L and type M table
    // locations and the path table size; 28 and 150 are the root's extent and data length. They
    // all differ, so a value landing in the wrong field fails.
    CDImageTestAccess::Layout(image) = {1001, 30, 31, 22, 4096, 28, 150, 500};
    CDSetup_T setup = Test_Setup();
    setup.Ignore_Previous = c.ignore;
    CDInfo_C info;
    info.Sessions = c.sessions;
    info.Descriptor_Session = c.descriptor_session;
    // The carried session's descriptor as the query read it.
    std::strcpy(info.System_Id, "FIRST SYSTEM");
    std::strcpy(info.Volume_Id, "FIRST_LABEL");
    std::strcpy(info.Publisher_Id, "First publisher");
    std::strcpy(info.Preparer_Id, "First preparer");
    PriVolDesc d;
    image.Fill_Pri_Desc(setup, info, d);
    const auto s = Sector(d);
    if (c.from_setup) {
      EXPECT_EQ(Field(s, 8, 32), Spaced("LINUX", 32));
      EXPECT_EQ(Field(s, 40, 32), Spaced("BACKUP_1995", 32));
      EXPECT_EQ(std::string(setup.Publisher_Id).size(), 40u);
      EXPECT_EQ(Field(s, 318, 128), Spaced(setup.Publisher_Id, 128));
      EXPECT_EQ(Field(s, 446, 128), Spaced("Preparer", 128));
    } else {
      EXPECT_EQ(Field(s, 8, 32), Spaced("FIRST SYSTEM", 32));
      EXPECT_EQ(Field(s, 40, 32), Spaced("FIRST_LABEL", 32));
      EXPECT_EQ(Field(s, 318, 128), Spaced("First publisher", 128));
      EXPECT_EQ(Field(s, 446, 128), Spaced("First preparer", 128));
    }
    // The rest is this session's own, whichever volume it continues.
    EXPECT_EQ(Field(s, 574, 128), Spaced(PriVolDesc().Application_Id, 128));
    EXPECT_EQ(byte_order::Get_LE32(&s[80]), 1001u);  // blocks 0 to 1000: every session's space
    EXPECT_EQ(byte_order::Get_BE32(&s[84]), 1001u);
    EXPECT_EQ(byte_order::Get_LE32(&s[132]), 22u);
    EXPECT_EQ(byte_order::Get_LE32(&s[140]), 30u);
    EXPECT_EQ(byte_order::Get_BE32(&s[148]), 31u);
    DirRec root;
    // The record is 34 bytes long, 33 of header and a one-byte identifier, and ends at byte 189,
    // right before the volume set identifier at 190.
    root.Parse(&s[156], 34);
    EXPECT_EQ(s[156], 34);
    EXPECT_EQ(root.Extent, 28u);
    EXPECT_EQ(root.Data_Len, 150u);
    EXPECT_TRUE(root.Is_Dir());
    EXPECT_EQ(s[156 + 33], 0);
    // The root carries the time at which the descriptor was filled, so it is compared with the
    // clock, with two seconds allowed for a tick in between.
    EXPECT_LE(std::abs(long(root.Date.Time) - long(std::time(nullptr))), 2L);
  }
}

TEST(GetImagePri, ReadsBlockSixteenOfTheImageFile) {
  ReportingFixture rf;
  TempDir tmp;
  CDImage_C image;
  image.Set_Image_Path((tmp / "IMAGE.FIL").c_str());
  CDInfo_C info;
  // The image file does not hold this bar code. It must reach the result from info, which the
  // comparison after the successful read relies on.
  std::memcpy(info.Bar_Code, "123456789012", 13);

  PriVolDesc out;
  // The path is set but no file is there yet, so opening fails with a single message. Only its
  // beginning is compared.
  EXPECT_EQ(image.Get_Image_Pri(info, out), -1);
  auto msgs = rf.Drain();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].rfind("Unable to open image in get image pri|", 0), 0u) << msgs[0];

  PriVolDesc written;
  written.Volume_Space = 77;
  written.Root = DirRec("", 1, 20, 2048, 0, 1);
  std::strcpy(written.Volume_Id, "IMAGE_VOL");
  // Eighteen blocks: 0 to 15 stay zero, 16 takes the descriptor and 17 the terminator.
  std::vector<uint8_t> file(18 * B, 0);
  written.Serialize(file.data() + 16 * B);
  VolDescTerm().Serialize(file.data() + 17 * B);
  {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the image is opened for reading.
    std::ofstream(image.State().Image_Path, std::ios::binary).write(reinterpret_cast<char*>(file.data()), long(file.size()));
  }
  EXPECT_EQ(image.Get_Image_Pri(info, out), 0);
  EXPECT_EQ(out.Volume_Space, 77u);
  EXPECT_STREQ(out.Volume_Id, "IMAGE_VOL");
  EXPECT_STREQ(out.Bar_Code, "123456789012");
  // Apart from the bar code, the result must give the same 2048 bytes as the descriptor that was
  // written.
  EXPECT_EQ(Sector(out), [&] {
    PriVolDesc w = written;
    std::memcpy(w.Bar_Code, "123456789012", 13);
    return Sector(w);
  }());
  EXPECT_TRUE(rf.Drain().empty());

  // An image that ends inside the descriptor block.
  std::filesystem::resize_file(image.State().Image_Path, 16 * B + 1000);
  // The file now has 33768 bytes, so it opens but block 16 is 1048 bytes short. The message is
  // that of a failed read, not of a failed open.
  EXPECT_EQ(image.Get_Image_Pri(info, out), -1);
  EXPECT_EQ(rf.Drain(), std::vector<std::string>{"User Message|Unable to read device in query"});
}

namespace {

// A whole small volume made of these structures alone, laid out by hand:
// 16 descriptor, 17 terminator, 18 and 19 file data, 20 root, 21 DOCS, 22 type L, 23 type M table.
std::vector<uint8_t> Small_Volume() {
  std::vector<uint8_t> v(24 * B, 0);
  auto at = [&](uint32_t block) { return v.data() + size_t(block) * B; };
  std::memcpy(at(18), "hello", 5);
  std::memcpy(at(19), "inner text", 10);

  // Packs the records without looking for block boundaries, which is enough because both
  // directories, of 150 and 112 bytes, fit in one block. The returned length is compared with the
  // one worked out beforehand.
  auto put_dir = [&](uint32_t block, const std::vector<DirRec>& recs) {
    uint32_t pos = 0;
    for (const DirRec& r : recs) {
      r.Serialize(at(block) + pos);
      pos += r.Write_Len;
    }
    return pos;
  };
  // The lengths are needed before the records exist, since "." and ".." carry them. A record is 33
  // bytes plus its identifier, rounded up to even: INNER.TXT;1 and HELLO.TXT;1 have 11 characters
  // and give 44, DOCS gives 37 and a pad byte, 38.
  const uint32_t docs_len = 34 + 34 + 44;
  const uint32_t root_len = 34 + 34 + 38 + 44;
  // The root has no parent, so its ".." record points back to the root itself, block 20.
  EXPECT_EQ(put_dir(20, {DirRec("", 1, 20, root_len, 0, 1), DirRec("\x01", 1, 20, root_len, 0, 1),
                         DirRec("DOCS", 1, 21, docs_len, 0, 1), DirRec("HELLO.TXT", 1, 18, 5, 0, 2)}),
            root_len);
  EXPECT_EQ(put_dir(21, {DirRec("", 1, 21, docs_len, 0, 1), DirRec("\x01", 1, 20, root_len, 0, 1),
                         DirRec("\\DOCS\\INNER.TXT", 1, 19, 10, 0, 2)}),
            docs_len);

  uint32_t size = 0;
  // Parents are given by their position in the table, counted from 1, so the root must come first.
  // It is its own parent, and DOCS names it as well.
  for (const auto& [path, extent, parent] :
       std::vector<std::tuple<const char*, uint32_t, uint16_t>>{{"", 20, 1}, {"DOCS", 21, 1}}) {
    const PathTableL l(path, extent, parent);
    const PathTableM m(path, extent, parent);
    l.Serialize(at(22) + size);
    m.Serialize(at(23) + size);
    // The two tables differ only in byte order, so one length serves both: 10 bytes for the root
    // and 12 for DOCS, 22 in all.
    size += l.Rec_Size;
  }

  CDImage_C image;
  // Filled in only now because it needs the finished path table size. The 24 is the block count of
  // the whole volume, which isoinfo must report later.
  CDImageTestAccess::Layout(image) = {24, 22, 23, size, 2 * B, 20, root_len, 0};
  CDSetup_T setup = Test_Setup();
  // Left as constructed, with no earlier session to carry, so the identifiers come from the setup
  // and the label is BACKUP_1995.
  CDInfo_C info;
  PriVolDesc d;
  image.Fill_Pri_Desc(setup, info, d);
  d.Serialize(at(16));
  VolDescTerm().Serialize(at(17));
  return v;
}

}  // namespace

TEST(SmallVolume, OutsideToolsReadIt) {
  TempDir tmp;
  const auto path = tmp / "small.iso";
  const auto v = Small_Volume();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), long(v.size()));
  if (iso::Run_Program({"xorriso", "-version"}).status != 0) GTEST_SKIP() << "xorriso is not available";
  // Each path maps to whether it is a directory and to its size; directories are listed with 0.
  const iso::Tree want = {{"/DOCS", {true, 0}}, {"/DOCS/INNER.TXT", {false, 10}}, {"/HELLO.TXT", {false, 5}}};
  EXPECT_EQ(iso::Check_All(path, want), "");
  std::string bytes;
  ASSERT_TRUE(iso::Read_Isoinfo(path, "/DOCS/INNER.TXT", bytes));
  EXPECT_EQ(bytes, "inner text");
  const iso::Run info = iso::Run_Program({"isoinfo", "-d", "-i", path.string()});
  EXPECT_NE(info.out.find("Volume id: BACKUP_1995"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Volume size is: 24"), std::string::npos) << info.out;
}

TEST(SmallVolume, DescriptorOfGenisoimageParses) {
  Zone utc("UTC0");
  TempDir tmp;
  tmp.Write("src/A.TXT", "a");
  const auto image = tmp / "g.iso";
  if (iso::Run_Program({"genisoimage", "-quiet", "-V", "MY VOLUME", "-sysid", "LINUX", "-publisher", "PUB",
                        "-o", image.string(), (tmp / "src").string()})
          .status != 0)
    GTEST_SKIP() << "genisoimage is not available";
  const std::string disc = Read_File(image);
  PriVolDesc d;
  d.Parse(reinterpret_cast<const uint8_t*>(disc.data()) + 16 * B);
  EXPECT_STREQ(d.Volume_Id, "MY VOLUME");
  EXPECT_STREQ(d.System_Id, "LINUX");
  EXPECT_STREQ(d.Publisher_Id, "PUB");
  // The volume space counts blocks, so times 2048 it must give the exact size of the file. The
  // product is taken in 64 bits so that it cannot wrap.
  EXPECT_EQ(uint64_t(d.Volume_Space) * B, disc.size());
  EXPECT_EQ(d.Block_Size, 2048);
  EXPECT_TRUE(d.Root.Is_Dir());
  // genisoimage records directory lengths in whole blocks, unlike the exact 150 bytes of the root
  // in Small_Volume.
  EXPECT_EQ(d.Root.Data_Len % B, 0u);
  EXPECT_LE(std::abs(long(d.Created.Time) - long(std::time(nullptr))), 120L);
}
