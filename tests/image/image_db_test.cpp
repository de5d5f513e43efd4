/*
 * Runs a disk-backed database of CD image entries through inserts, lookups, walks, saved
 * positions, locking and file handling. The fixture creates and opens a fresh database in a
 * temporary directory, and the tests fill it with short path strings that are turned into
 * fixed-size keys. One current record and its buffer serve moves, reads and position calls alike,
 * so the order of calls within a test matters. The key index chosen last decides whether a walk
 * follows paths or extents. Failures come back as -1 with a message in the reporting fixture,
 * which the tests drain and compare.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/recording.h"
#include "common/temp_dir.h"
#include "image/cd_image.h"

namespace {

// A path key from a CD path such as "DOCS\\README.TXT" ("" is the root).
Dir_Key Key_Of(const std::string& path) {
  // Zero filling pads the names, so keys built from equal paths match byte for byte under memcmp.
  // A part must fit in Name_Size, since its length is not checked here.
  Dir_Key key{};
  size_t start = 0;
  while (!path.empty() && start <= path.size()) {
    // With no further backslash, find gives npos and min turns it into the path's length. For
    // "DOCS\\README.TXT" (15 characters) the parts are 0 to 4 and 5 to 15; start then becomes 16
    // and the loop ends with Depth 2.
    const size_t end = std::min(path.find('\\', start), path.size());
    std::memcpy(key.Names[key.Depth], path.data() + start, end - start);
    ++key.Depth;
    start = end + 1;
  }
  return key;
}

// The CD path of a key, for readable expectations.
std::string Path_Of(const Dir_Key& key) {
  std::string path;
  for (int i = 0; i < key.Depth; ++i) {
    if (i) path += '\\';
    // strnlen bounds the read because a name that fills its whole slot has no terminating zero.
    path += std::string(key.Names[i], strnlen(key.Names[i], Dir_Key::Name_Size));
  }
  return path;
}

class ImageDb : public ::testing::Test {
protected:
  // Create only makes the files; the database must still be opened before records can go in. The
  // ASSERTs stop a test from running on a database that failed to start.
  void SetUp() override {
    base = (dir / "IMAGEDB").string();
    ASSERT_EQ(image.Create_Data_Files(base.c_str()), 0);
    ASSERT_EQ(image.Open_Data_Files(base.c_str()), 0);
  }
  // The result is ignored because several tests have already closed the database themselves.
  void TearDown() override { image.Close_Data_Files(); }

  // Inserts one entry, given whole.
  int16_t Add(CDImage_C& img, const std::string& path, uint8_t kind, uint32_t extent) {
    // Gives back the result of Insert unchecked, so a test can expect 0 for success or -1 for a
    // refused duplicate. The source path and data length are derived from the path, which lets
    // later checks recognise the record.
    Image_Rec rec;
    rec.Clear();
    rec.Key = Key_Of(path);
    rec.Kind = kind;
    rec.Set_Extent(extent);
    rec.Set_Blocks(1);
    rec.Set_Data_Length(uint32_t(path.size()));
    std::snprintf(rec.Source_Path, sizeof rec.Source_Path, "/src/%s", path.c_str());
    return img.Insert(rec);
  }
  int16_t Add(const std::string& path, uint8_t kind, uint32_t extent) {
    return Add(image, path, kind, extent);
  }
  // The paths of a whole walk on the current Key_Index, checking On_Record at every step.
  std::vector<std::string> Walk(CDImage_C& img, bool forward) {
    std::vector<std::string> seen;
    // Move_File gives 1 when it lands on a record, 0 when there is none in that direction and -1
    // on failure.
    int16_t rc = img.Move_File(forward ? CDImage_C::Move_First : CDImage_C::Move_Last);
    while (rc == 1 && img.On_Record()) {
      seen.push_back(Path_Of(img.State().Rec.Key));
      rc = img.Move_File(forward ? CDImage_C::Move_Next : CDImage_C::Move_Prev);
    }
    // A failed move would also end the loop, so this tells a real end from a walk cut short by an
    // error.
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(img.On_Record());
    return seen;
  }
  std::vector<std::string> Walk(bool forward) { return Walk(image, forward); }

  // Drain hands over the messages gathered so far and empties the list, so a later Drain shows
  // only new ones.
  ReportingFixture reporting;
  TempDir dir;
  std::string base;
  // Declared last and therefore destroyed first, before the temporary directory that holds its
  // files.
  CDImage_C image;
};

using Paths = std::vector<std::string>;

TEST_F(ImageDb, EmptyDatabaseMovesNowhereAndReportsNothing) {
  for (int16_t key : {CDImage_C::Path_Key, CDImage_C::Loc_Key}) {
    image.Set_Key_Index(key);
    for (int16_t d : {CDImage_C::Move_Prev, CDImage_C::Move_Next, CDImage_C::Move_First,
                      CDImage_C::Move_Last})
      EXPECT_EQ(image.Move_File(d), 0);
  }
  EXPECT_FALSE(image.On_Record());
  // Starts at a value other than No_Pos, to prove that Get_Pos writes its result even without a
  // current record.
  uint32_t pos = 99;
  EXPECT_EQ(image.Get_Pos(pos), 0);
  EXPECT_EQ(pos, CDImage_C::No_Pos);
  EXPECT_EQ(image.Exists(Key_Of("A.TXT")), 0);
  EXPECT_TRUE(reporting.Drain().empty());
}

// Depth outranks the name: ZZ.TXT at depth 1 comes before B\A.TXT at depth 2, and A\C\D.TXT at
// depth 3 comes last although A sorts first by name. The records go in out of order, so insertion
// order cannot pass for key order.
TEST_F(ImageDb, PathKeyPutsTheRootFirstThenDepthThenName) {
  ASSERT_EQ(Add("B\\Z.TXT", Image_Rec::Kind_File, 20), 0);
  ASSERT_EQ(Add("B", Image_Rec::Kind_Dir, 0), 0);
  ASSERT_EQ(Add("A\\C\\D.TXT", Image_Rec::Kind_File, 21), 0);
  ASSERT_EQ(Add("ZZ.TXT", Image_Rec::Kind_File, 19), 0);
  ASSERT_EQ(Add("", Image_Rec::Kind_Dir, 0), 0);
  ASSERT_EQ(Add("B\\A.TXT", Image_Rec::Kind_File, 22), 0);
  EXPECT_EQ(Walk(true), (Paths{"", "B", "ZZ.TXT", "B\\A.TXT", "B\\Z.TXT", "A\\C\\D.TXT"}));
  EXPECT_EQ(Walk(false), (Paths{"A\\C\\D.TXT", "B\\Z.TXT", "B\\A.TXT", "ZZ.TXT", "B", ""}));
  ASSERT_EQ(image.Move_File(CDImage_C::Move_First), 1);
  const Dir_Key root{};
  EXPECT_EQ(std::memcmp(&image.State().Rec.Key, &root, sizeof root), 0);
  EXPECT_EQ(image.State().Rec.Kind, Image_Rec::Kind_Dir);
}

// The extent 0x80000001 has its top bit set. Compared as a signed number it would be negative and
// sort before 0, so F2.TXT coming last shows an unsigned comparison.
TEST_F(ImageDb, LocationKeyKeepsSharedExtentsInInsertionOrder) {
  // Directories all hold extent 0 until they are placed; files lie in extent order.
  ASSERT_EQ(Add("F2.TXT", Image_Rec::Kind_File, 0x80000001u), 0);
  // D1, the root and D1\D2 share extent 0 and must come out in the order they were added, which
  // differs from path order (root first). Walking backward reverses that order too.
  ASSERT_EQ(Add("D1", Image_Rec::Kind_Dir, 0), 0);
  ASSERT_EQ(Add("F1.TXT", Image_Rec::Kind_File, 18), 0);
  ASSERT_EQ(Add("", Image_Rec::Kind_Dir, 0), 0);
  ASSERT_EQ(Add("D1\\D2", Image_Rec::Kind_Dir, 0), 0);
  image.Set_Key_Index(CDImage_C::Loc_Key);
  EXPECT_EQ(Walk(true), (Paths{"D1", "", "D1\\D2", "F1.TXT", "F2.TXT"}));
  EXPECT_EQ(Walk(false), (Paths{"F2.TXT", "F1.TXT", "D1\\D2", "", "D1"}));

  // Placing a directory moves it in the location index.
  image.Set_Key_Index(CDImage_C::Path_Key);
  ASSERT_EQ(image.Read(Key_Of("D1")), 0);
  // Works on a copy of the record just read, with only the extent changed. The new value 19 falls
  // between F1.TXT at 18 and F2.TXT, so D1 leaves the group at 0 and moves to fourth place.
  Image_Rec placed = image.State().Rec;
  placed.Set_Extent(19);
  ASSERT_EQ(image.Replace(placed), 0);
  image.Set_Key_Index(CDImage_C::Loc_Key);
  EXPECT_EQ(Walk(true), (Paths{"", "D1\\D2", "F1.TXT", "D1", "F2.TXT"}));
}

TEST_F(ImageDb, SteppingOffEitherEndKeepsTheLastRecordRead) {
  ASSERT_EQ(Add("A.TXT", Image_Rec::Kind_File, 30), 0);
  // The extents run against the names, so A.TXT is first by path but last by location. That gives
  // the two indexes different records at the same end.
  ASSERT_EQ(Add("B.TXT", Image_Rec::Kind_File, 20), 0);
  struct Case {
    int16_t key, to_end, step;
    const char* kept;
  };
  for (const Case& c : {Case{CDImage_C::Path_Key, CDImage_C::Move_Last, CDImage_C::Move_Next, "B.TXT"},
                        Case{CDImage_C::Path_Key, CDImage_C::Move_First, CDImage_C::Move_Prev, "A.TXT"},
                        Case{CDImage_C::Loc_Key, CDImage_C::Move_Last, CDImage_C::Move_Next, "A.TXT"},
                        Case{CDImage_C::Loc_Key, CDImage_C::Move_First, CDImage_C::Move_Prev, "B.TXT"}}) {
    image.Set_Key_Index(c.key);
    ASSERT_EQ(image.Move_File(c.to_end), 1);
    EXPECT_EQ(image.Move_File(c.step), 0);
    // The two checks belong together: after stepping off an end there is no current record, yet
    // the buffer still holds the last one. Code that looks only at the buffer cannot tell that the
    // walk is over.
    EXPECT_FALSE(image.On_Record());
    EXPECT_EQ(Path_Of(image.State().Rec.Key), c.kept);
    EXPECT_STREQ(image.State().Rec.Source_Path, (std::string("/src/") + c.kept).c_str());
  }
  EXPECT_TRUE(reporting.Drain().empty());
}

TEST_F(ImageDb, DuplicatePathKeyIsRefusedAndTheDatabaseIsUnchanged) {
  ASSERT_EQ(Add("A\\B.TXT", Image_Rec::Kind_File, 18), 0);
  ASSERT_EQ(Add("A\\C.TXT", Image_Rec::Kind_File, 19), 0);
  EXPECT_EQ(Add("A\\B.TXT", Image_Rec::Kind_File, 40), -1);
  EXPECT_EQ(reporting.Drain(), (Paths{"Insert cbinsert|duplicate key"}));
  image.Set_Key_Index(CDImage_C::Loc_Key);
  // Walking by location would reveal an entry for extent 40 left behind by the refused insert,
  // which a path lookup alone could miss.
  EXPECT_EQ(Walk(true), (Paths{"A\\B.TXT", "A\\C.TXT"}));
  image.Set_Key_Index(CDImage_C::Path_Key);
  ASSERT_EQ(image.Read(Key_Of("A\\B.TXT")), 0);
  EXPECT_EQ(image.State().Rec.Extent(), 18u);
}

TEST_F(ImageDb, ExistsAnswersWhereReadFails) {
  ASSERT_EQ(Add("A.TXT", Image_Rec::Kind_File, 18), 0);
  ASSERT_EQ(Add("B.TXT", Image_Rec::Kind_File, 19), 0);
  ASSERT_EQ(image.Move_File(CDImage_C::Move_First), 1);

  // A miss is an ordinary answer for Exists: it returns 0, reports nothing and leaves the buffer
  // on A.TXT. Read treats the same miss as an error.
  EXPECT_EQ(image.Exists(Key_Of("C.TXT")), 0);
  EXPECT_TRUE(reporting.Drain().empty());
  EXPECT_EQ(Path_Of(image.State().Rec.Key), "A.TXT");
  EXPECT_EQ(image.Read(Key_Of("C.TXT")), -1);
  EXPECT_EQ(reporting.Drain(), (Paths{"Program Error|Unable to find read the record specified"}));
  EXPECT_EQ(Path_Of(image.State().Rec.Key), "A.TXT") << "a failed read leaves the buffer as it was";

  // A hit does more than answer: it loads the found record into the buffer, replacing A.TXT.
  EXPECT_EQ(image.Exists(Key_Of("B.TXT")), 1);
  EXPECT_EQ(image.State().Rec.Extent(), 19u);
  EXPECT_EQ(image.Read(Key_Of("A.TXT")), 0);
  EXPECT_EQ(image.State().Rec.Extent(), 18u);
  EXPECT_TRUE(image.On_Record());

  // Exists searches the path key even while a walk runs on the location key, and reads that record.
  image.Set_Key_Index(CDImage_C::Loc_Key);
  ASSERT_EQ(image.Move_File(CDImage_C::Move_First), 1);
  EXPECT_EQ(image.Exists(Key_Of("B.TXT")), 1);
  EXPECT_EQ(Path_Of(image.State().Rec.Key), "B.TXT");
  EXPECT_EQ(image.State().Rec.Extent(), 19u);
  EXPECT_TRUE(reporting.Drain().empty());
}

TEST_F(ImageDb, PositionSavedAroundAnInsertBringsTheWalkBack) {
  // The directory pass: walking back from the last key, a parent record is inserted for each group
  // and the walk resumes from the saved place, meeting the new record as an entry of its own parent.
  ASSERT_EQ(Add("A\\X.TXT", Image_Rec::Kind_File, 18), 0);
  ASSERT_EQ(Add("A\\Y.TXT", Image_Rec::Kind_File, 19), 0);
  ASSERT_EQ(Add("B.TXT", Image_Rec::Kind_File, 20), 0);
  // Path order is B.TXT, A\X.TXT, A\Y.TXT, since the shallower entry comes first. The new record A
  // will sort before B.TXT, ahead of the saved position.
  ASSERT_EQ(image.Move_File(CDImage_C::Move_Last), 1);  // A\Y.TXT
  ASSERT_EQ(image.Move_File(CDImage_C::Move_Prev), 1);  // A\X.TXT
  uint32_t saved = 0;
  ASSERT_EQ(image.Get_Pos(saved), 0);
  ASSERT_NE(saved, CDImage_C::No_Pos);
  ASSERT_EQ(Add("A", Image_Rec::Kind_Dir, 0), 0);
  ASSERT_EQ(image.Set_Pos(saved), 0);
  EXPECT_EQ(Path_Of(image.State().Rec.Key), "A\\X.TXT");
  ASSERT_EQ(image.Move_File(CDImage_C::Move_Prev), 1);
  EXPECT_EQ(Path_Of(image.State().Rec.Key), "B.TXT");
  ASSERT_EQ(image.Move_File(CDImage_C::Move_Prev), 1);
  EXPECT_EQ(Path_Of(image.State().Rec.Key), "A") << "the inserted parent is met in its place";
  ASSERT_EQ(image.Move_File(CDImage_C::Move_Prev), 0);

  // Position 0: no current record, and the buffer is left alone.
  ASSERT_EQ(image.Read(Key_Of("B.TXT")), 0);
  ASSERT_EQ(image.Set_Pos(CDImage_C::No_Pos), 0);
  EXPECT_FALSE(image.On_Record());
  EXPECT_EQ(Path_Of(image.State().Rec.Key), "B.TXT");

  // A position that matches no record is refused and reported, unlike No_Pos, which is a valid way
  // to clear the current record.
  EXPECT_EQ(image.Set_Pos(123456), -1);
  EXPECT_EQ(reporting.Drain(), (Paths{"Set_Pos cbsetrcur|no current record"}));
}

TEST_F(ImageDb, DirectoryPassOverManyGroupsCreatesEveryParentOnce) {
  // The whole backward pass with its Get_Pos / Insert / Set_Pos / prev pattern, over enough records
  // that the walk runs on a continuing read between the inserts.
  std::vector<std::string> files;
  uint32_t extent = 18;
  for (int a = 0; a < 6; ++a)
    for (int b = 0; b < 5; ++b)
      for (int f = 0; f < 7; ++f) {
        const std::string path = "D" + std::to_string(a) + "\\E" + std::to_string(b) + "\\F" +
                                 std::to_string(f) + ".TXT";
        ASSERT_EQ(Add(path, Image_Rec::Kind_File, extent++), 0);
      }
  // The dropped name is zeroed as well as uncounted, because the keys are compared whole with
  // memcmp. The root is its own parent.
  auto parent = [](const Dir_Key& key) {
    Dir_Key p = key;
    if (p.Depth > 0) {
      std::memset(p.Names[p.Depth - 1], 0, Dir_Key::Name_Size);
      --p.Depth;
    }
    return p;
  };
  ASSERT_EQ(image.Move_File(CDImage_C::Move_Last), 1);
  // Holds the parent of the group being walked. Entries with the same parent lie next to each
  // other in path order, so a change of parent marks the end of a group.
  Dir_Key old = parent(image.State().Rec.Key);
  int inserted = 0;
  while (true) {
    uint32_t pos = 0;
    // Saved before stepping, so when the step leaves the group, pos still names the group's first
    // record.
    ASSERT_EQ(image.Get_Pos(pos), 0);
    ASSERT_NE(pos, CDImage_C::No_Pos);
    ASSERT_GE(image.Move_File(CDImage_C::Move_Prev), 0);
    // Running off the front must count as a change of group. The empty key used then equals the
    // root's, so without this flag the last group would look unfinished and the root would not be
    // inserted.
    const bool ended = !image.On_Record();
    const Dir_Key current = ended ? Dir_Key{} : parent(image.State().Rec.Key);
    if (!ended && std::memcmp(&current, &old, sizeof old) == 0) continue;
    Image_Rec dir;
    dir.Clear();
    dir.Key = old;
    dir.Kind = Image_Rec::Kind_Dir;
    ASSERT_EQ(image.Insert(dir), 0) << Path_Of(old);
    ++inserted;
    // The root's group is the last one, as nothing sorts before the root.
    if (old.Depth == 0) {
      ASSERT_EQ(image.Set_Pos(CDImage_C::No_Pos), 0);
      break;
    }
    // Going back and stepping again is needed because the new parent may lie between the saved
    // record and the one just seen. After D0\E0 is inserted, the step from D0\E0\F0.TXT meets
    // D5\E4, and the pass goes on with parent D5.
    ASSERT_EQ(image.Set_Pos(pos), 0);
    ASSERT_EQ(image.Move_File(CDImage_C::Move_Prev), 1);
    old = parent(image.State().Rec.Key);
  }
  // One root, 6 directories at depth 1 and 30 at depth 2 make 37 inserts. In the walk they fill
  // places 0 to 36, so the first file is at 37.
  EXPECT_EQ(inserted, 1 + 6 + 6 * 5);
  const Paths walk = Walk(true);
  ASSERT_EQ(walk.size(), size_t(1 + 6 + 30 + 210));
  EXPECT_EQ(walk[0], "");
  EXPECT_EQ(walk[1], "D0");
  EXPECT_EQ(walk[7], "D0\\E0");
  EXPECT_EQ(walk[37], "D0\\E0\\F0.TXT");
  EXPECT_TRUE(reporting.Drain().empty());
}

TEST_F(ImageDb, ClosedDatabaseReopensIntactInAnotherBuilder) {
  ASSERT_EQ(Add("B.TXT", Image_Rec::Kind_File, 18), 0);
  ASSERT_EQ(Add("A.TXT", Image_Rec::Kind_File, 19), 0);
  ASSERT_EQ(image.Read(Key_Of("A.TXT")), 0);
  // The change must go through Replace and a close to reach the second object, so finding version
  // 2 there shows that updates last as well as inserts.
  Image_Rec newer = image.State().Rec;
  newer.Set_Version(2);
  ASSERT_EQ(image.Replace(newer), 0);
  ASSERT_EQ(image.Close_Data_Files(), 0);
  EXPECT_EQ(image.State().DB_Open, 0);
  EXPECT_FALSE(image.On_Record());

  CDImage_C later;
  ASSERT_EQ(later.Open_Data_Files(base.c_str()), 0);
  EXPECT_EQ(later.State().DB_Open, 1);
  EXPECT_EQ(std::string(later.State().Data_File_Name), base + ".DAT");
  EXPECT_EQ(Walk(later, true), (Paths{"A.TXT", "B.TXT"}));
  later.Set_Key_Index(CDImage_C::Loc_Key);
  // B.TXT has extent 18 and A.TXT 19, so this order shows that the location index survived too.
  EXPECT_EQ(Walk(later, true), (Paths{"B.TXT", "A.TXT"}));
  later.Set_Key_Index(CDImage_C::Path_Key);
  ASSERT_EQ(later.Read(Key_Of("A.TXT")), 0);
  EXPECT_EQ(later.State().Rec.Version(), 2);
  EXPECT_STREQ(later.State().Rec.Source_Path, "/src/A.TXT");
  EXPECT_TRUE(reporting.Drain().empty());
}

TEST_F(ImageDb, SecondOpenOfTheSameDatabaseWaitsThenFails) {
  CDImage_C other;
  // The fixture's own object holds the database open here. Only a lower limit is checked, so a
  // slow machine cannot fail the test.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(other.Open_Data_Files(base.c_str()), -1);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_EQ(reporting.Drain(), (Paths{"Open_Data_Files cblock|database is locked by another user"}));
  EXPECT_EQ(other.State().DB_Open, 0);
  EXPECT_FALSE(other.State().DB);
  // Closing an object that never opened succeeds, while moving in it is an error that names the
  // call.
  EXPECT_EQ(other.Close_Data_Files(), 0);
  EXPECT_EQ(other.Move_File(CDImage_C::Move_Next), -1);
  EXPECT_EQ(reporting.Drain(), (Paths{"Move_File cbkeynext|database not open"}));

  // Closing the first object releases the lock, and the object that failed before can then open
  // the database without being rebuilt.
  ASSERT_EQ(image.Close_Data_Files(), 0);
  EXPECT_EQ(other.Open_Data_Files(base.c_str()), 0);
  EXPECT_EQ(other.Close_Data_Files(), 0);
}

TEST_F(ImageDb, FilesAreNamedFromTheBaseAndDeletedWithTheDatabase) {
  ASSERT_EQ(Add("A.TXT", Image_Rec::Kind_File, 18), 0);
  ASSERT_EQ(image.Close_Data_Files(), 0);
  Paths names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, (Paths{"IMAGEDB.DAT"}));
  // The object still knows its file name after closing, so the delete needs no argument.
  ASSERT_EQ(image.Delete_DB(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  // With the file gone, a second delete and an open both fail, and the system's error text follows
  // the bar in the message. Draining after each failure ties one message to one call.
  EXPECT_EQ(image.Delete_DB(), -1);
  EXPECT_EQ(reporting.Drain(), (Paths{"Delete file failure in delete db|No such file or directory"}));
  EXPECT_EQ(image.Open_Data_Files(base.c_str()), -1);
  EXPECT_EQ(reporting.Drain(), (Paths{"Open_Data_Files cbopen|No such file or directory"}));
  const std::string too_long = dir.str() + "/" + std::string(250, 'X');
  EXPECT_EQ(image.Create_Data_Files(too_long.c_str()), -1);
  EXPECT_EQ(reporting.Drain(), (Paths{"Create_Data_Files cbcreate|File name too long"}));
}

TEST_F(ImageDb, CreateStartsANewBuildEmpty) {
  ASSERT_EQ(Add("A.TXT", Image_Rec::Kind_File, 18), 0);
  ASSERT_EQ(image.Close_Data_Files(), 0);
  // Creating over an existing database discards its contents. Had the old record survived, the
  // last insert would be refused as a duplicate.
  ASSERT_EQ(image.Create_Data_Files(base.c_str()), 0);
  ASSERT_EQ(image.Open_Data_Files(base.c_str()), 0);
  EXPECT_EQ(image.Move_File(CDImage_C::Move_First), 0);
  ASSERT_EQ(Add("A.TXT", Image_Rec::Kind_File, 18), 0) << "the old build's record is gone";
}

}  // namespace
