// Verify: every file this build added, read back through the CD drive letter, against its source.
#include <filesystem>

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
