// A session's tree read back with its long names, over images genisoimage made: with Rock Ridge the
// names, modes and times of the source, without it the level 1 names alone; paths found by either
// name; Rock Ridge fields that are bad data refused.
#include "device/disc_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/iso_readers.h"
#include "common/long_name_source.h"
#include "common/recording.h"
#include "common/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Blocks of an image file, as the drive would give them.
BlockReader Image_Reader(const std::string& bytes) {
  // The lambda keeps a reference to bytes, not a copy, so the string must outlive the reader and
  // whatever tree was opened with it. The tests pass strings held by the fixture or declared
  // before the tree.
  return [&bytes](uint32_t address, uint16_t count, uint8_t* data) -> int16_t {
    const size_t at = size_t(address) * 2048, n = size_t(count) * 2048;
    // A range that would run past the image is refused whole, with nothing copied. In a 40-block
    // image of 81920 bytes, block 39 ends exactly at the limit and is given; block 40, or blocks
    // 39 and 40 together, return -1.
    if (at + n > bytes.size()) return -1;
    std::memcpy(data, bytes.data() + at, n);
    return 0;
  };
}

// SetUp builds the source and image afresh for each test, so one test may patch rr.iso without
// touching another.
class DiscTreeTest : public ::testing::Test, public ReportingFixture {
protected:
  void SetUp() override {
    ASSERT_TRUE(long_names::Make_Source(dir / "src"));
    ASSERT_TRUE(long_names::Make_Image(dir / "src", dir / "rr.iso"));
    rr = Read_File(dir / "rr.iso");
  }

  // Long name (or level 1 name) -> entry, "." and ".." left out.
  static std::map<std::string, DiscEntry> By_Name(const std::vector<DiscEntry>& entries) {
    std::map<std::string, DiscEntry> out;
    // ISO 9660 records a directory itself under the single byte 0 and its parent under the single
    // byte 1, so a first byte above 1 marks a real entry.
    for (const DiscEntry& e : entries)
      if (e.record.Name[0] > 1) out[e.Shown_Name()] = e;
    return out;
  }

  TempDir dir;
  std::string rr;
};

TEST_F(DiscTreeTest, RockRidgeGivesTheSourcesNamesModesAndTimes) {
  DiscTree tree;
  ASSERT_EQ(tree.Open(Image_Reader(rr), 0u), 0);
  EXPECT_TRUE(tree.Rock_Ridge());
  std::map<std::string, DiscEntry> found;
  std::vector<DiscEntry> entries;
  ASSERT_EQ(tree.List(tree.Root(), entries), 0);
  // The assertion guards the two fixed indexes below.
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[0].Level1_Name(), ".");
  EXPECT_EQ(entries[1].Level1_Name(), "..");
  EXPECT_EQ(entries[0].long_name, "") << "the directory's own records carry no name";
  for (const auto& [name, e] : By_Name(entries)) found[name] = e;
  // The whole tree by path: every source entry is found by its long path with its attributes.
  for (const long_names::SourceFile& f : long_names::Files()) {
    SCOPED_TRACE(f.path);
    std::string path = f.path;
    // Directories in the source list end in a slash. It has to go before filename() is taken,
    // which for "docs/" would give an empty name.
    if (path.back() == '/') path.pop_back();
    DiscEntry e;
    ASSERT_EQ(tree.Find(path, e), 1);
    EXPECT_EQ(e.long_name, fs::path(path).filename().string());
    EXPECT_TRUE(e.has_mode);
    // The mask leaves the permission, set-id and sticky bits; the file type above them is checked
    // on its own by S_ISDIR.
    EXPECT_EQ(e.mode & 07777, f.mode);
    EXPECT_EQ(S_ISDIR(e.mode), f.path.back() == '/');
    EXPECT_EQ(e.mtime, f.mtime);
    // A directory's record gives the length of its own extent, which has no counterpart in the
    // source list, so sizes are compared for files alone.
    if (f.path.back() != '/') {
      EXPECT_EQ(e.record.Data_Len, f.bytes.size());
    }
  }
  // Counted first, since operator[] would insert an empty entry for a missing name.
  ASSERT_EQ(found.count("My Long Notes File.text"), 1u);
  EXPECT_EQ(found["My Long Notes File.text"].Level1_Name(), "MY_LONG_.TEX;1");
  EXPECT_EQ(found["docs"].Level1_Name(), "DOCS");
}

TEST_F(DiscTreeTest, PathsMixLongAndLevel1NamesAndEitherSeparator) {
  DiscTree tree;
  ASSERT_EQ(tree.Open(Image_Reader(rr), 0u), 0);
  struct Case {
    const char* path;
    int16_t result;
    const char* long_name;
  };
  // A result of 1 means found and 0 not there; the root is found with an empty long name. Level 1
  // names match in either case and with or without their ";1".
  const Case cases[] = {
      {"", 1, ""},
      {"/", 1, ""},
      {"docs/sub dir/deep file.bin", 1, "deep file.bin"},
      {"\\DOCS\\SUB_DIR\\DEEP_FIL.BIN;1", 1, "deep file.bin"},
      {"/docs//SUB_DIR/deep_fil.bin", 1, "deep file.bin"},
      {"DOCS/Ünïcode naïve.md", 1, "Ünïcode naïve.md"},
      {"docs/missing", 0, ""},
      {"My Long Notes File.text/inside", 0, ""},
      {"my long notes file.text", 0, ""},  // long names are exact
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    DiscEntry e;
    EXPECT_EQ(tree.Find(c.path, e), c.result);
    if (c.result == 1) {
      EXPECT_EQ(e.long_name, c.long_name);
    }
  }
  EXPECT_TRUE(Drain().empty()) << "a path not there is no fault";
}

TEST_F(DiscTreeTest, WithoutRockRidgeTheLevel1NamesAndRecordDatesStand) {
  // The -J option adds Joliet names but no Rock Ridge, so the empty long names below also show
  // that Joliet names are not taken up.
  ASSERT_EQ(iso::Run_Program({"genisoimage", "-quiet", "-J", "-o", (dir / "plain.iso").string(), (dir / "src").string()})
                .status,
            0);
  const std::string plain = Read_File(dir / "plain.iso");
  DiscTree tree;
  ASSERT_EQ(tree.Open(Image_Reader(plain), 0u), 0);
  EXPECT_FALSE(tree.Rock_Ridge());
  std::vector<DiscEntry> entries;
  ASSERT_EQ(tree.List(tree.Root(), entries), 0);
  for (const DiscEntry& e : entries) {
    EXPECT_EQ(e.long_name, "") << e.Level1_Name();
    EXPECT_FALSE(e.has_mode);
    EXPECT_EQ(e.mtime, e.record.Date.Time);
  }
  DiscEntry e;
  // The level 1 name has an underscore for the space, so the source's spelling finds nothing here.
  EXPECT_EQ(tree.Find("docs/sub dir", e), 0);
  EXPECT_EQ(tree.Find("DOCS/SUB_DIR", e), 1);
}

TEST_F(DiscTreeTest, ASessionWithoutADescriptorAndBadRockRidgeDataAreRefused) {
  // Forty zero blocks reach well past block 16, where a session's descriptors begin, so the
  // refusal comes from the content and not from the reader's limit.
  std::string blank(40 * 2048, '\0');
  DiscTree tree;
  EXPECT_EQ(tree.Open(Image_Reader(blank), 0u), -1);
  EXPECT_EQ(Drain(), (std::vector<std::string>{"User Message|No ISO 9660 volume descriptor in the session"}));

  // An NM entry whose length runs past its system use area.
  ASSERT_EQ(long_names::Patch_NM(dir / "rr.iso", "xx_escape.txt",
                                 std::string("NM\xF0\x01\x00", 5) + "xx_escape.txt"),
            1);
  // Read again because rr was filled before the patch. The patched entry claims 0xF0, or 240,
  // bytes, while its header of 5 and name of 13 make only 18.
  const std::string bad = Read_File(dir / "rr.iso");
  // Opening still succeeds; the bad entry comes to light only when the directory holding it is
  // listed.
  ASSERT_EQ(tree.Open(Image_Reader(bad), 0u), 0);
  std::vector<DiscEntry> entries;
  EXPECT_EQ(tree.List(tree.Root(), entries), -1);
  EXPECT_FALSE(Drain().empty()) << "the bad data is said";
  EXPECT_TRUE(Safe_Disk_Name("a b.txt"));
  for (const char* unsafe : {"", ".", "..", "../x", "a/b", "a\\b"}) EXPECT_FALSE(Safe_Disk_Name(unsafe)) << unsafe;
  // The explicit length keeps the NUL in the view; from a plain literal the view would end at "a".
  EXPECT_FALSE(Safe_Disk_Name(std::string_view("a\0b", 3)));
}

}  // namespace
