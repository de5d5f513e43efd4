// Directory layout: the directories the file paths imply, their sizes, pads and places, the
// directory file and the two path tables.
#include <utime.h>

#include <cstring>
#include <map>

#include "image/builder_fixture.h"

namespace fs = std::filesystem;

class LayoutTest : public BuilderTest {
protected:
  // Start, the items, Finish_DB; the work files are closed afterwards so they can be read.
  int16_t Lay_Out(const Items& items) {
    if (image.Start(setup, 0) != 0) return -2;
    for (const auto& [source, cd] : items)
      if (image.Add_File(source.c_str(), cd.c_str()) != 0) return -2;
    const int16_t r = image.Finish_DB(info, 0);
    image.Close_Image(setup);
    return r;
  }
  std::map<std::string, Image_Rec> By_Path() {
    std::map<std::string, Image_Rec> out;
    for (const Image_Rec& r : Records()) out[Path_Of(r)] = r;
    return out;
  }
  std::string Work_File(const char* name) { return Read_File(Work() / name); }
  void Set_Time(const std::string& path, time_t t) {
    const utimbuf times{t, t};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
  }
};

uint32_t LE32(const std::string& s, size_t at) { return byte_order::Get_LE32(reinterpret_cast<const uint8_t*>(s.data() + at)); }
uint16_t LE16(const std::string& s, size_t at) { return byte_order::Get_LE16(reinterpret_cast<const uint8_t*>(s.data() + at)); }

TEST_F(LayoutTest, OneFileMakesA108ByteRoot) {
  const std::string f = Put("a.txt", "hello");
  ASSERT_EQ(Lay_Out({{f, "\\A.TXT"}}), 1);
  EXPECT_TRUE(Messages().empty());

  const auto recs = Records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].Kind, Image_Rec::Kind_Dir);
  EXPECT_EQ(recs[0].Key.Depth, 0);
  EXPECT_EQ(recs[0].Data_Length(), 108u);
  EXPECT_EQ(recs[0].Extent(), 19u);  // right after the one block of the file
  EXPECT_EQ(recs[0].Dir_Number(), 1u);
  EXPECT_EQ(Path_Of(recs[1]), "A.TXT");

  EXPECT_EQ(image.State().Layout.Root_Extent, 19u);
  EXPECT_EQ(image.State().Layout.Root_Length, 108u);
  EXPECT_EQ(image.State().Layout.Dir_Bytes, 2048u);
  EXPECT_EQ(image.State().Layout.Path_L_Block, 20u);
  EXPECT_EQ(image.State().Layout.Path_M_Block, 21u);
  EXPECT_EQ(image.State().Layout.Path_Table_Size, 10u);
  EXPECT_EQ(image.State().Layout.Next_Block, 22u);

  const std::string dirs = Work_File("DIRFILE");
  ASSERT_EQ(dirs.size(), 2048u);
  // ".": the root's own extent and length; "..": the root again; then A.TXT;1 of 40 bytes.
  EXPECT_EQ(uint8_t(dirs[0]), 34);
  EXPECT_EQ(LE32(dirs, 2), 19u);
  EXPECT_EQ(LE32(dirs, 10), 108u);
  EXPECT_EQ(uint8_t(dirs[25]), 2);
  EXPECT_EQ(uint8_t(dirs[32]), 1);
  EXPECT_EQ(uint8_t(dirs[33]), 0);
  EXPECT_EQ(uint8_t(dirs[34]), 34);
  EXPECT_EQ(uint8_t(dirs[34 + 33]), 1);
  EXPECT_EQ(uint8_t(dirs[68]), 40);
  EXPECT_EQ(LE32(dirs, 68 + 2), 18u);
  EXPECT_EQ(LE32(dirs, 68 + 10), 5u);
  EXPECT_EQ(dirs.substr(68 + 33, 7), "A.TXT;1");
  EXPECT_EQ(dirs.find_first_not_of('\0', 108), std::string::npos);

  const std::string l = Work_File("PATHTBLL"), m = Work_File("PATHTBLM");
  ASSERT_EQ(l.size(), 2048u);
  ASSERT_EQ(m.size(), 2048u);
  const std::string root_l("\x01\x00\x13\x00\x00\x00\x01\x00\x00\x00", 10);
  const std::string root_m("\x01\x00\x00\x00\x00\x13\x00\x01\x00\x00", 10);
  EXPECT_EQ(l.substr(0, 10), root_l);
  EXPECT_EQ(m.substr(0, 10), root_m);
  EXPECT_EQ(l.find_first_not_of('\0', 10), std::string::npos);
}

TEST_F(LayoutTest, ImpliedDirectoriesTakeTheLatestDateAndAreNumberedByName) {
  const std::string x = Put("x", "x"), y = Put("y", "y"), z = Put("z", "z");
  Set_Time(x, 800000000);
  Set_Time(y, 900000000);
  Set_Time(z, 700000000);
  // B's files are added before A's; the numbering still follows the names.
  ASSERT_EQ(Lay_Out({{x, "\\B\\X"}, {y, "\\B\\Y"}, {z, "\\A\\Z"}}), 1);
  auto recs = By_Path();
  ASSERT_EQ(recs.size(), 6u);
  EXPECT_EQ(recs["B"].Kind, Image_Rec::Kind_Dir);
  EXPECT_EQ(recs["B"].Date(), 900000000u);
  EXPECT_EQ(recs["A"].Date(), 700000000u);
  EXPECT_EQ(recs[""].Date(), 900000000u);  // the root: the latest of its whole tree
  EXPECT_EQ(recs["A"].Dir_Number(), 2u);
  EXPECT_EQ(recs["B"].Dir_Number(), 3u);
  // Directories follow the files in key order: the root, then A, then B.
  EXPECT_EQ(recs[""].Extent(), 21u);
  EXPECT_EQ(recs["A"].Extent(), 22u);
  EXPECT_EQ(recs["B"].Extent(), 23u);

  const std::string l = Work_File("PATHTBLL");
  // Root (10 bytes), then A and B, each 8 + 1 + 1 pad byte, parent 1.
  EXPECT_EQ(image.State().Layout.Path_Table_Size, 30u);
  EXPECT_EQ(l.substr(10, 10), std::string("\x01\x00\x16\x00\x00\x00\x01\x00" "A\x00", 10));
  EXPECT_EQ(l.substr(20, 10), std::string("\x01\x00\x17\x00\x00\x00\x01\x00" "B\x00", 10));
}

TEST_F(LayoutTest, ARecordThatWouldCrossABlockStartsTheNextOne) {
  Items items;
  for (int i = 0; i < 60; ++i) {
    const std::string n = std::string(i < 10 ? "F0" : "F") + std::to_string(i) + ".TXT";
    items.push_back({Put(n, "x"), "\\D\\" + n});
  }
  ASSERT_EQ(Lay_Out(items), 1);
  auto recs = By_Path();
  // Records of 42 bytes from offset 68: F46 ends at 2042, so F47 starts block 2 and F46 carries 6.
  EXPECT_EQ(recs["D\\F46.TXT"].Pad(), 6u);
  for (const auto& [path, r] : recs)
    EXPECT_EQ(r.Pad(), path == "D\\F46.TXT" ? 6u : 0u) << path;
  EXPECT_EQ(recs["D"].Data_Length(), 68u + 60 * 42 + 6);
  EXPECT_EQ(recs["D"].Blocks(), 2u);

  const std::string dirs = Work_File("DIRFILE");
  const uint32_t d_at = (recs["D"].Extent() - recs[""].Extent()) * 2048;
  ASSERT_EQ(dirs.size(), d_at + 2 * 2048);
  EXPECT_EQ(dirs.substr(d_at + 2042, 6), std::string(6, '\0'));
  EXPECT_EQ(uint8_t(dirs[d_at + 2048]), 42);
  EXPECT_EQ(dirs.substr(d_at + 2048 + 33, 9), "F47.TXT;1");
}

TEST_F(LayoutTest, AFileWhereADirectoryMustBeIsSpecifiedTwice) {
  const std::string a = Put("a", "a"), b = Put("b", "b");
  EXPECT_EQ(Lay_Out({{a, "\\A"}, {b, "\\A\\B"}}), -1);
  const auto m = Messages();
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m.back(), "Program Error|CD destination file specified twice");
}

TEST_F(LayoutTest, DeepTreesNumberEveryParentBeforeItsChildren) {
  Items items;
  const char* paths[] = {"\\Q\\R\\S\\T\\U\\V\\W\\X", "\\Q\\R\\F", "\\A\\B\\C\\G", "\\A\\H", "\\Z"};
  for (const char* p : paths) items.push_back({Put(std::string("f") + std::to_string(items.size()), p), p});
  ASSERT_EQ(Lay_Out(items), 1);
  auto recs = By_Path();
  // Walk the type L table: every parent number names a directory listed before.
  const std::string l = Work_File("PATHTBLL");
  std::vector<std::string> numbered = {""};
  size_t at = 10;
  uint16_t count = 1;
  while (at < image.State().Layout.Path_Table_Size) {
    const uint8_t len = uint8_t(l[at]);
    const uint16_t parent = LE16(l, at + 6);
    ++count;
    EXPECT_GE(parent, 1);
    EXPECT_LT(parent, count);
    const std::string name = l.substr(at + 8, len);
    const std::string path = numbered[parent - 1].empty() ? name : numbered[parent - 1] + "\\" + name;
    ASSERT_TRUE(recs.count(path)) << path;
    EXPECT_EQ(recs[path].Dir_Number(), count);
    EXPECT_EQ(LE32(l, at + 2), recs[path].Extent());
    numbered.push_back(path);
    at += 8 + len + (len % 2);
  }
  EXPECT_EQ(numbered.size(), 1u + 3 + 7);  // the root; A, A\B, A\B\C; Q to Q\R\S\T\U\V\W
}

TEST_F(LayoutTest, CancelEndsTheLayoutSilently) {
  const std::string f = Put("f", "x");
  ASSERT_EQ(image.Start(setup, 0), 0);
  ASSERT_EQ(image.Add_File(f.c_str(), "\\F"), 0);
  image.Request_Cancel();
  EXPECT_EQ(image.Finish_DB(info, 0), -1);
  EXPECT_TRUE(Messages().empty());
}
