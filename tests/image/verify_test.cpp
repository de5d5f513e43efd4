// Verify: every file this build added, read back through the CD drive letter, against its source.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "device/write_engine.h"
#include "image/builder_fixture.h"
#include "image/verify_reader.h"
#include "image/writer_drive.h"
#include "platform/host/drive_table.h"

namespace fs = std::filesystem;

class VerifyTest : public BuilderTest {
protected:
  // Builds the items, writes them to the disc and reopens the work files as a verify job does.
  void Write_And_Reopen(const Items& items) {
    ASSERT_EQ(Build(items), 0) << ::testing::PrintToString(Messages());
    ASSERT_EQ(Cut(), 0) << ::testing::PrintToString(Messages());
    Reopen();
  }
  void Reopen() {
    setup.Verify_CD = 1;
    setup.Image_Mode = CDSetup_T::Mode_Existing_Image;
    ASSERT_EQ(image.Start(setup, 1), 0) << ::testing::PrintToString(Messages());
  }
  int16_t Writer_Drive() const { return int16_t(DriveTable::From_Mounts().Writer_Drive()); }
  int16_t Verify() {
    list.Clear();
    return image.Verify_Files(Writer_Drive(), &report);
  }
  std::string Drive_Name(const std::string& cd_path) const {
    return std::string(1, char('A' + Writer_Drive())) + ":\\" + cd_path;
  }
};

TEST_F(VerifyTest, EveryFileReadsBackThroughTheWriterDrive) {
  for (int i = 0; i < 5; ++i) Put("v/F" + std::to_string(i) + ".BIN", Bytes_Of(size_t(i) * 40000, unsigned(i)));
  Write_And_Reopen({{Src("v").string(), "\\DATA"}, {Put("top.txt", ""), "\\TOP.TXT"}});
  EXPECT_EQ(Verify(), 1);
  EXPECT_TRUE(list.lines.empty()) << ::testing::PrintToString(list.lines);
  EXPECT_TRUE(Messages().empty());
}

// Small files lie one after another on the disc: the reads of the drive serve several of them at
// once, files of every size around a block's edge still compare byte for byte, and one that differs
// in its last byte is still found.
TEST_F(VerifyTest, SmallFilesAreReadAheadAndStillComparedWhole) {
  // A hundred files under a block, then one of each size around a block's edge.
  const size_t edges[] = {0, 1, 2047, 2048, 2049, 4095, 4096, 5000, 30 * 2048 + 7};
  Items items;
  for (int i = 0; i < 100 + int(std::size(edges)); ++i) {
    const size_t size = i < 100 ? 1 + size_t(i) * 37 % 2047 : edges[i - 100];
    const std::string name = "S" + std::to_string(1000 + i) + ".BIN";
    items.push_back({Put("s/" + name, Bytes_Of(size, unsigned(i))), "\\S\\" + name});
  }
  Write_And_Reopen(items);
  writer->Clear_Log();
  EXPECT_EQ(Verify(), 1);
  EXPECT_TRUE(list.lines.empty()) << ::testing::PrintToString(list.lines);
  size_t reads = 0;
  for (const auto& c : writer->Command_Log()) reads += c.Opcode() == 0x28;
  EXPECT_LT(reads, 50u) << "a read for every small file";

  // The last byte of a file in the middle of a chunk read ahead.
  ASSERT_EQ(image.Close_Image(setup), 0);
  std::string changed = Bytes_Of(1 + 2 * 37, 2u);
  changed.back() ^= 1;
  Put("s/S1002.BIN", changed);
  Reopen();
  EXPECT_EQ(Verify(), 0);
  EXPECT_EQ(list.lines, (std::vector<std::string>{"File Did Not Verify, CD: " + Drive_Name("S\\S1002.BIN"),
                                                  "   Disk: " + Src("s/S1002.BIN").string()}));
}

TEST_F(VerifyTest, MismatchesAreListedUpToTen) {
  Items items;
  for (int i = 0; i < 12; ++i) {
    const std::string n = "F" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".TXT";
    items.push_back({Put(n, "same " + n), "\\" + n});
  }
  Write_And_Reopen(items);
  ASSERT_EQ(Verify(), 1);

  // The walk runs from the last key back, so F11 is met first.
  auto change = [&](int i) { Put(std::string("F") + (i < 10 ? "0" : "") + std::to_string(i) + ".TXT", "changed"); };
  for (int i = 11; i >= 2; --i) change(i);  // ten differ
  EXPECT_EQ(Verify(), 0);
  ASSERT_EQ(list.lines.size(), 20u);
  EXPECT_EQ(list.lines[0], "File Did Not Verify, CD: " + Drive_Name("F11.TXT"));
  EXPECT_EQ(list.lines[1], "   Disk: " + Src("F11.TXT").string());
  EXPECT_EQ(list.lines[19], "   Disk: " + Src("F02.TXT").string());

  change(1);  // eleven
  EXPECT_EQ(Verify(), 0);
  ASSERT_EQ(list.lines.size(), 21u);
  EXPECT_EQ(list.lines[20], "More than 10 files did not verify");

  change(0);  // twelve: only counted
  EXPECT_EQ(Verify(), 0);
  ASSERT_EQ(list.lines.size(), 21u);
  EXPECT_EQ(list.lines[20], "More than 10 files did not verify");
  EXPECT_TRUE(Messages().empty());
}

TEST_F(VerifyTest, ShorterLongerAndMissingFilesDiffer) {
  const std::string a = Put("a.bin", Bytes_Of(70000, 1)), b = Put("b.bin", Bytes_Of(4096, 2)),
                    c = Put("c.bin", "c"), d = Put("d.bin", Bytes_Of(32768, 4));
  Write_And_Reopen({{a, "\\A.BIN"}, {b, "\\B.BIN"}, {c, "\\C.BIN"}, {d, "\\D.BIN"}});
  Put("a.bin", Bytes_Of(70000, 1) + "x");  // the CD file is one byte shorter
  Put("b.bin", Bytes_Of(4095, 2));         // one byte longer
  fs::remove(c);                           // a source deleted since: a difference, not a failure
  EXPECT_EQ(Verify(), 0);
  EXPECT_EQ(list.lines.size(), 6u);
  for (const char* name : {"A.BIN", "B.BIN", "C.BIN"})
    EXPECT_NE(std::find(list.lines.begin(), list.lines.end(), "File Did Not Verify, CD: " + Drive_Name(name)),
              list.lines.end())
        << name;
  EXPECT_TRUE(Messages().empty());
}

TEST_F(VerifyTest, FilesOfEarlierSessionsAreNotCompared) {
  Write_And_Reopen({{Put("old.txt", "old"), "\\OLD.TXT"}});
  ASSERT_EQ(image.Close_Image(setup), 0);
  ASSERT_EQ(Clean(), 0);
  // A build of nothing new: only the previous session's file is in the database.
  setup.Verify_CD = 0;
  setup.Image_Mode = CDSetup_T::Mode_New_Image;
  ASSERT_EQ(image.Start(setup, 0), 0);
  ASSERT_EQ(image.Finish_DB(info, 0), 1);
  ASSERT_EQ(image.Close_Image(setup), 0);
  fs::remove(Src("old.txt"));
  Reopen();
  EXPECT_EQ(Verify(), 1);
  EXPECT_TRUE(list.lines.empty());
}

TEST_F(VerifyTest, AnEmptyDatabaseFailsThePass) {
  setup.Image_Mode = CDSetup_T::Mode_New_Image;
  ASSERT_EQ(image.Start(setup, 0), 0);
  ASSERT_EQ(image.Close_Image(setup), 0);
  Reopen();
  EXPECT_EQ(Verify(), -1);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Program Error|Unable to go to last in output directories"});
}

TEST_F(VerifyTest, CancelEndsThePassWithoutFurtherLines) {
  Write_And_Reopen({{Put("a", "a"), "\\A"}, {Put("b", "b"), "\\B"}});
  Put("a", "changed");
  Put("b", "changed");
  image.Request_Cancel();
  EXPECT_EQ(Verify(), -1);
  EXPECT_TRUE(list.lines.empty());
  EXPECT_TRUE(Messages().empty());
}

// ---- The writer drive's index of the directories it reads ----

namespace {

// A first session made by hand, so that records no builder writes can be on the disc: several
// versions of one name in any order, two records of one name and version, a file and a directory
// of one shown name, identifiers longer than eight characters, a directory of several blocks.
class HandMadeSession {
public:
  static constexpr uint32_t Block = 2048;

  // A file of one block holding its label. id is the identifier as recorded ("MULTI.TXT;2").
  void File(const std::string& dir, const std::string& id, const std::string& label) {
    dirs[dir].push_back({id, false, label});
  }
  void Dir(const std::string& parent, const std::string& name) {
    dirs[parent].push_back({name, true, {}});
    dirs[parent.empty() ? name : parent + "\\" + name];
  }

  // Lays the session out and writes it as an image file; the descriptor to cut it with goes in desc.
  // The blocks each directory takes go in blocks_of.
  void Write(const std::filesystem::path& path, PriVolDesc& desc, std::map<std::string, uint32_t>& blocks_of) {
    uint32_t next = 20;
    for (auto& [name, entries] : dirs) {
      Placed& p = placed[name];
      p.extent = next;
      p.blocks = Lay_Out(name, entries, nullptr);
      blocks_of[name] = p.blocks;
      next += p.blocks;
    }
    for (auto& [name, entries] : dirs)
      for (Entry& e : entries)
        if (!e.dir) e.extent = next++;
    image.assign(size_t(next) * Block, 0);
    for (auto& [name, entries] : dirs) {
      Lay_Out(name, entries, image.data() + size_t(placed[name].extent) * Block);
      for (const Entry& e : entries)
        if (!e.dir) std::memcpy(image.data() + size_t(e.extent) * Block, e.label.data(), e.label.size());
    }
    desc = PriVolDesc();
    desc.Volume_Space = next;
    desc.Root = Record("", true, placed[""].extent, placed[""].blocks * Block);
    desc.Serialize(image.data() + 16 * Block);
    uint8_t* end = image.data() + 17 * Block;
    end[0] = 255;
    std::memcpy(end + 1, "CD001", 5);
    end[6] = 1;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(image.data(), 1, image.size(), f), image.size());
    ASSERT_EQ(std::fclose(f), 0);
  }

private:
  struct Entry {
    std::string id;
    bool dir;
    std::string label;
    uint32_t extent = 0;
  };
  struct Placed {
    uint32_t extent = 0, blocks = 0;
  };

  static DirRec Record(const std::string& id, bool dir, uint32_t extent, uint32_t length) {
    DirRec r;
    r.Flags = dir ? DirRec::Directory_Flag : 0;
    const size_t semi = id.find(';');
    const std::string name = id.substr(0, semi);
    std::memcpy(r.Name, name.data(), name.size());
    r.Version = semi == std::string::npos ? 0 : uint16_t(std::stoi(id.substr(semi + 1)));
    r.Extent = extent;
    r.Data_Len = length;
    r.Vol_Seq = 1;
    char formatted[262];
    r.Rec_Len = r.Write_Len = uint8_t(DirRec::Record_Length(r.Format_Id(formatted)));
    return r;
  }

  std::string Parent_Of(const std::string& dir) const {
    const size_t cut = dir.rfind('\\');
    return dir.empty() || cut == std::string::npos ? std::string() : dir.substr(0, cut);
  }

  // Writes the records of dir into out (when given; no record crosses a block) and returns its blocks.
  uint32_t Lay_Out(const std::string& dir, const std::vector<Entry>& entries, uint8_t* out) {
    std::vector<DirRec> records;
    const Placed& self = placed[dir];
    const Placed& parent = placed[Parent_Of(dir)];
    records.push_back(Record("", true, self.extent, self.blocks * Block));
    records.push_back(Record("\x01", true, parent.extent, parent.blocks * Block));
    for (const Entry& e : entries) {
      if (e.dir) {
        const Placed& sub = placed[dir.empty() ? e.id : dir + "\\" + e.id];
        records.push_back(Record(e.id, true, sub.extent, sub.blocks * Block));
      } else {
        records.push_back(Record(e.id, false, e.extent, uint32_t(e.label.size())));
      }
    }
    uint32_t block = 0, offset = 0;
    for (const DirRec& r : records) {
      if (offset + r.Write_Len > Block) {
        ++block;
        offset = 0;
      }
      if (out) r.Serialize(out + size_t(block) * Block + offset);
      offset += r.Write_Len;
    }
    return block + 1;
  }

  std::map<std::string, std::vector<Entry>> dirs{{"", {}}};
  std::map<std::string, Placed> placed;
  std::vector<uint8_t> image;
};

// The text of a file opened through a reader, or "(none)" when it cannot be opened.
std::string Read_Through(CDFileReader& cd, const std::string& name) {
  if (cd.Open(name.c_str()) != 0) return "(none)";
  std::string text;
  uint8_t buf[4096];
  for (int32_t n; (n = cd.Read(buf, sizeof buf)) > 0;) text.append(reinterpret_cast<char*>(buf), size_t(n));
  EXPECT_EQ(cd.Close(), 0) << name;
  return text;
}

}  // namespace

TEST_F(VerifyTest, TheWriterDrivesIndexFindsWhatTheWalkOfADirectoryFound) {
  HandMadeSession session;
  for (int i = 0; i < 150; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "FILL%04d.TXT;1", i);
    session.File("", id, std::string("fill ") + id);
  }
  struct Record {
    const char* dir;
    const char* id;  // a directory's name without a version, a file's identifier as recorded
    const char* label;  // a file's text; null for a directory
  } records[] = {
      // Versions: the highest, wherever it is recorded; the first recorded of two alike.
      {"", "MULTI.TXT;1", "multi 1"},
      {"", "MULTI.TXT;2", "multi 2"},
      {"", "ORDER.TXT;3", "order 3"},
      {"", "ORDER.TXT;1", "order 1"},
      {"", "ORDER.TXT;2", "order 2"},
      {"", "TIE.TXT;1", "tie first"},
      {"", "TIE.TXT;1", "tie second"},
      // Identifiers alike in their first eight characters.
      {"", "REPORT_1.TXT;1", "report 1"},
      {"", "REPORT_12.TXT;1", "report 12"},
      {"", "LONGNAME_ALPHABET.TXT;1", "alphabet"},
      {"", "LONGNAME_ALPHA.TXT;1", "alpha"},
      {"", "NOEXT.;1", "no extension"},
      // A file and a directory shown alike: the file's version is the higher.
      {"", "DATA", nullptr},
      {"DATA", "IN.TXT;1", "in data"},
      {"", "DATA.;1", "data file"},
      // The same name in another directory is another file.
      {"", "SUB", nullptr},
      {"SUB", "MULTI.TXT;4", "sub multi 4"},
      {"SUB", "MULTI.TXT;5", "sub multi 5"},
      {"SUB", "DEEP", nullptr},
      {"SUB\\DEEP", "REPORT_12.TXT;7", "deep report 12"},
      {"", "ZLAST.TXT;1", "last of the root"},
  };
  for (const Record& r : records) {
    if (r.label)
      session.File(r.dir, r.id, r.label);
    else
      session.Dir(r.dir, r.id);
  }

  const fs::path image_file = dir / "hand.iso";
  PriVolDesc desc;
  std::map<std::string, uint32_t> blocks_of;
  session.Write(image_file, desc, blocks_of);
  ASSERT_GE(blocks_of[""], 3u) << "the root should span several blocks";
  ASSERT_EQ(Cut_Image_File(image_file.c_str(), device, desc, 0, 0), 0) << ::testing::PrintToString(Messages());
  ASSERT_EQ(Query_CD(info, device), 0);
  Drain();

  const auto cd = Make_Writer_Drive_Reader(device);
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"MULTI.TXT", "multi 2"},
      {"MULTI.TXT;1", "multi 2"},  // a version asked for is not looked at, as on a drive letter
      {"multi.txt", "multi 2"},
      {"ORDER.TXT", "order 3"},
      {"TIE.TXT", "tie first"},
      {"REPORT_1.TXT", "report 1"},
      {"REPORT_12.TXT", "report 12"},
      {"Report_12.Txt", "report 12"},
      {"REPORT_1", "(none)"},
      {"REPORT_123.TXT", "(none)"},
      {"LONGNAME_ALPHA.TXT", "alpha"},
      {"LONGNAME_ALPHABET.TXT", "alphabet"},
      {"LONGNAME.TXT", "(none)"},
      {"NOEXT", "no extension"},
      {"NOEXT.", "no extension"},
      {"FILL0000.TXT", "fill FILL0000.TXT;1"},
      {"FILL0077.TXT", "fill FILL0077.TXT;1"},
      {"FILL0149.TXT", "fill FILL0149.TXT;1"},
      {"ZLAST.TXT", "last of the root"},
      {"DATA", "data file"},
      {"DATA\\IN.TXT", "(none)"},  // DATA stands for the file
      {"SUB", "(none)"},           // a directory is no file
      {"SUB\\MULTI.TXT", "sub multi 5"},
      {"sub/multi.txt", "sub multi 5"},
      {"SUB\\DEEP\\REPORT_12.TXT", "deep report 12"},
      {"SUB\\DEEP\\REPORT_1.TXT", "(none)"},
      {"SUB\\ORDER.TXT", "(none)"},
      {"NOSUCH\\MULTI.TXT", "(none)"},
      {"MULTI.TXT\\X", "(none)"},
      {"", "(none)"},
  };
  // Twice: the second pass runs on the directories the first one listed.
  for (int pass = 0; pass < 2; ++pass)
    for (const Case& c : cases) EXPECT_EQ(Read_Through(*cd, Drive_Name(c.name)), c.text) << c.name << " pass " << pass;
  EXPECT_TRUE(Messages().empty());
}

TEST_F(VerifyTest, ANameOfTwoSessionsReadsAsTheLastSessionRecordsIt) {
  Write_And_Reopen({{Put("one/old.txt", "old, carried"), "\\OLD.TXT"},
                    {Put("one/report.txt", "first report"), "\\DOCS\\REPORT.TXT"},
                    {Put("one/report_1.txt", "report one"), "\\DOCS\\REPORT_1.TXT"}});
  ASSERT_EQ(Verify(), 1);
  ASSERT_EQ(image.Close_Image(setup), 0);
  ASSERT_EQ(Clean(), 0);

  // The second session records REPORT.TXT again, as its next version.
  setup.Verify_CD = 0;
  setup.Image_Mode = CDSetup_T::Mode_New_Image;
  Write_And_Reopen({{Put("two/report.txt", "second report"), "\\DOCS\\REPORT.TXT"}});
  EXPECT_EQ(Verify(), 1);
  EXPECT_TRUE(list.lines.empty()) << ::testing::PrintToString(list.lines);

  const auto cd = Make_Writer_Drive_Reader(device);
  EXPECT_EQ(Read_Through(*cd, Drive_Name("DOCS\\REPORT.TXT")), "second report");
  EXPECT_EQ(Read_Through(*cd, Drive_Name("DOCS\\REPORT_1.TXT")), "report one");
  EXPECT_EQ(Read_Through(*cd, Drive_Name("OLD.TXT")), "old, carried");
  EXPECT_EQ(Read_Through(*cd, Drive_Name("DOCS\\GONE.TXT")), "(none)");

  // A file the disc does not hold is listed as one that did not verify, as any difference is.
  ASSERT_EQ(image.Close_Image(setup), 0);
  ASSERT_EQ(Clean(), 0);
  Put("two/report.txt", "changed since");
  setup.Verify_CD = 0;
  setup.Image_Mode = CDSetup_T::Mode_New_Image;
  ASSERT_EQ(Build({{Src("two/report.txt").string(), "\\DOCS\\REPORT.TXT"},
                   {Put("two/never.txt", "never written"), "\\DOCS\\NEVER.TXT"}}),
            0);
  Reopen();
  EXPECT_EQ(Verify(), 0);
  EXPECT_EQ(list.lines, (std::vector<std::string>{"File Did Not Verify, CD: " + Drive_Name("DOCS\\REPORT.TXT"),
                                                  "   Disk: " + Src("two/report.txt").string(),
                                                  "File Did Not Verify, CD: " + Drive_Name("DOCS\\NEVER.TXT"),
                                                  "   Disk: " + Src("two/never.txt").string()}));
  EXPECT_TRUE(Messages().empty());
}

// ---- Drive letters that stand for host directories ----

TEST(HostReader, CDNamesFindTheFilesAMountedCDShows) {
  TempDir mount;
  mount.Write("docs/readme.txt", "lower case, as a mounted CD shows it");
  mount.Write("DATA/FILE.BIN;1", "recorded version kept");
  mount.Write("NOEXT.", "empty extension kept");
  const auto cd = Make_Host_Reader(mount.str().c_str());
  uint8_t buf[64];
  struct Case {
    const char* name;
    const char* bytes;
  } cases[] = {{"D:\\DOCS\\README.TXT", "lower case, as a mounted CD shows it"},
               {"D:\\DATA\\FILE.BIN", "recorded version kept"},
               {"D:\\NOEXT", "empty extension kept"}};
  for (const Case& c : cases) {
    ASSERT_EQ(cd->Open(c.name), 0) << c.name;
    const int32_t n = cd->Read(buf, sizeof buf);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size_t(n > 0 ? n : 0)), c.bytes);
    EXPECT_EQ(cd->Read(buf, sizeof buf), 0);
    EXPECT_EQ(cd->Close(), 0);
  }
  EXPECT_EQ(cd->Open("D:\\DOCS"), -1);  // a directory is no file
  EXPECT_EQ(cd->Open("D:\\DOCS\\..\\DATA\\FILE.BIN"), -1);  // nor does a name climb out of the drive
  EXPECT_EQ(cd->Open("D:\\DOCS\\MISSING.TXT"), -1);
}

TEST(HostReader, TheIndexOfAHostDirectoryFindsWhatItsListingFound) {
  TempDir mount;
  for (int i = 0; i < 600; ++i) mount.Write("many/f" + std::to_string(i) + ".txt", "many " + std::to_string(i));
  mount.Write("long/longname_alpha.txt", "alpha");
  mount.Write("long/longname_alphabet.txt", "alphabet");
  mount.Write("long/REPORT_1.TXT;1", "report 1");
  mount.Write("long/REPORT_12.TXT;1", "report 12");
  mount.Write("long/Mixed.Case", "as recorded");
  mount.Write("sub/longname_alpha.txt", "alpha in sub");
  // Listed an hour after their last change, so that the changes below show in their times.
  for (const char* d : {"many", "long", "sub"})
    fs::last_write_time(mount / d, fs::last_write_time(mount / d) - std::chrono::hours(1));
  const auto cd = Make_Host_Reader(mount.str().c_str());
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"D:\\MANY\\F0.TXT", "many 0"},
      {"D:\\MANY\\F599.TXT", "many 599"},
      {"D:\\MANY\\F600.TXT", "(none)"},
      {"D:\\LONG\\LONGNAME_ALPHA.TXT", "alpha"},
      {"D:\\LONG\\LONGNAME_ALPHABET.TXT", "alphabet"},
      {"D:\\LONG\\LONGNAME.TXT", "(none)"},
      {"D:\\LONG\\REPORT_1.TXT", "report 1"},
      {"D:\\LONG\\report_12.txt", "report 12"},
      {"D:\\LONG\\REPORT_12.TXT;1", "report 12"},  // as recorded: found without the index
      {"D:\\LONG\\MIXED.CASE", "as recorded"},
      {"D:\\LONG\\mixed.case", "as recorded"},
      {"D:\\SUB\\LONGNAME_ALPHA.TXT", "alpha in sub"},
      {"D:\\SUB\\LONGNAME_ALPHABET.TXT", "(none)"},
  };
  for (int pass = 0; pass < 2; ++pass)
    for (const Case& c : cases) EXPECT_EQ(Read_Through(*cd, c.name), c.text) << c.name << " pass " << pass;

  // A directory changed after it was listed is listed again.
  mount.Write("many/late.txt", "written after the listing");
  fs::remove(mount / "long/longname_alpha.txt");
  fs::rename(mount / "long/longname_alphabet.txt", mount / "long/alphabet.txt");
  EXPECT_EQ(Read_Through(*cd, "D:\\MANY\\LATE.TXT"), "written after the listing");
  EXPECT_EQ(Read_Through(*cd, "D:\\LONG\\LONGNAME_ALPHA.TXT"), "(none)");
  EXPECT_EQ(Read_Through(*cd, "D:\\LONG\\LONGNAME_ALPHABET.TXT"), "(none)");
  EXPECT_EQ(Read_Through(*cd, "D:\\LONG\\ALPHABET.TXT"), "alphabet");
}

TEST(HostReader, VerifyFileComparesThroughAnyReader) {
  ReportingFixture reporting;
  TempDir mount, disk;
  mount.Write("A.TXT", "same bytes");
  mount.Write("B.TXT", "one text");
  const std::string same = disk.Write("a", "same bytes").string(), other = disk.Write("b", "another").string();
  CDImage_C image;
  uint8_t buf1[32768], buf2[32768];
  const auto cd = Make_Host_Reader(mount.str().c_str());
  EXPECT_EQ(image.Verify_File(*cd, "D:\\A.TXT", same.c_str(), buf1, buf2), 1);
  EXPECT_EQ(image.Verify_File(*cd, "D:\\B.TXT", other.c_str(), buf1, buf2), 0);
  EXPECT_EQ(image.Verify_File(*cd, "D:\\C.TXT", same.c_str(), buf1, buf2), 0);
  EXPECT_EQ(image.Verify_File(*cd, "D:\\A.TXT", (disk.str() + "/gone").c_str(), buf1, buf2), 0);
  EXPECT_TRUE(reporting.Drain().empty());
}
