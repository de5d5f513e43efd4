// Builds with long names: the block layout beside the plain one, the Rock Ridge and Joliet trees as
// the outside readers show them, and the names, modes and times a later session carries.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "common/long_name_source.h"
#include "image/builder_fixture.h"
#include "iso9660/joliet.h"

namespace fs = std::filesystem;

namespace {

// What xorriso restores of one file or directory.
struct Shown {
  unsigned mode = 0;  // permission bits
  int64_t mtime = 0;
  std::string bytes;
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

class LongNamesTest : public BuilderTest {
protected:
  void SetUp() override {
    BuilderTest::SetUp();
    setup.Long_Names = CDSetup_T::Names_Long;
  }

  // One block of a file.
  static std::string Block_Of(const fs::path& file, uint32_t block) {
    std::ifstream in(file, std::ios::binary);
    std::string out(2048, '\0');
    in.seekg(std::streamoff(block) * 2048);
    in.read(out.data(), 2048);
    return out;
  }

  // xorriso's extract of the session at start (0: the image's own descriptor), as the host has it
  // afterwards: every entry by its path below dest, "/" first.
  std::map<std::string, Shown> Extract(const fs::path& image, uint32_t start = 0) {
    const fs::path dest = dir / ("x" + std::to_string(extracts++));
    std::vector<std::string> argv = {"xorriso", "-report_about", "WARNING", "-return_with", "WARNING", "32"};
    if (start) argv.insert(argv.end(), {"-load", "sbsector", std::to_string(start)});
    argv.insert(argv.end(), {"-indev", "stdio:" + image.string(), "-osirrox", "on", "-extract", "/", dest.string()});
    const iso::Run r = iso::Run_Program(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, Shown> out;
    for (const auto& e : fs::recursive_directory_iterator(dest)) {
      struct stat st;
      if (lstat(e.path().c_str(), &st) != 0) continue;
      Shown s{unsigned(st.st_mode & 07777), int64_t(st.st_mtime), {}};
      if (S_ISREG(st.st_mode)) s.bytes = Read_File(e.path());
      out["/" + fs::relative(e.path(), dest).string()] = s;
    }
    return out;
  }

  // Writes an outside recorder's first session (argv up to "-o") of src/old onto the disc.
  void Write_Foreign_Session(std::vector<std::string> argv) {
    const fs::path iso = dir / "old.iso";
    argv.insert(argv.end(), {"-o", iso.string(), Src("old").string()});
    ASSERT_EQ(iso::Run_Program(argv).status, 0);
    PriVolDesc desc;
    const std::string block = Block_Of(iso, 16);
    desc.Parse(reinterpret_cast<const uint8_t*>(block.data()));
    ASSERT_EQ(Cut_Image_File(iso.c_str(), device, desc, 0, 0), 0);
    ASSERT_EQ(Query_CD(info, device), 0);
    ASSERT_EQ(info.Sessions, 1);
    Drain();
  }

  std::vector<uint32_t> Session_Starts() const {
    std::vector<uint32_t> out;
    for (const SessionRecord& s : writer->Inspect().disc.sessions) out.push_back(s.Start());
    return out;
  }

  int extracts = 0;
};

// The blocks of a one-file build: with long names the Joliet descriptor takes 17 and the first file
// starts at 19; the continuation area (the root's ER) follows the level 1 directories, the level 1
// path tables follow it, then the Joliet directory and its two path tables.
TEST_F(LongNamesTest, TheBlocksOfEachChoice) {
  struct Case {
    uint8_t choice;
    uint32_t file, root, path_l, path_m, next;
  };
  const Case cases[] = {
      {CDSetup_T::Names_Plain, 18, 19, 20, 21, 22},
      {CDSetup_T::Names_Long, 19, 20, 22, 23, 27},
      {CDSetup_T::Names_As_Disc, 19, 20, 22, 23, 27},  // a blank disc: both on
  };
  const std::string f = Put("a.txt", "hello");
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.choice));
    setup.Long_Names = c.choice;
    fs::remove_all(Work());
    ASSERT_EQ(Build({{f, "\\A.TXT"}}), 0) << ::testing::PrintToString(Messages());
    const bool long_names = c.choice != CDSetup_T::Names_Plain;
    EXPECT_EQ(image.Long_Names_On(), long_names);
    const auto recs = Records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[1].Extent(), c.file);
    EXPECT_EQ(recs[0].Extent(), c.root);
    const Layout_T& layout = image.State().Layout;
    EXPECT_EQ(layout.Root_Extent, c.root);
    EXPECT_EQ(layout.Path_L_Block, c.path_l);
    EXPECT_EQ(layout.Path_M_Block, c.path_m);
    EXPECT_EQ(layout.Next_Block, c.next);
    EXPECT_EQ(fs::file_size(Image()), uint64_t(c.next) * 2048);

    const std::string pvd = Block_Of(Image(), 16);
    EXPECT_EQ(byte_order::Get_LE32(reinterpret_cast<const uint8_t*>(pvd.data()) + 80), c.next) << "volume space";
    // The descriptor's copy of the root record is 34 bytes with no system use.
    EXPECT_EQ(uint8_t(pvd[156]), 34);
    const std::string b17 = Block_Of(Image(), 17), b18 = Block_Of(Image(), 18);
    EXPECT_EQ(joliet::Is_Joliet(reinterpret_cast<const uint8_t*>(b17.data())), long_names);
    EXPECT_EQ(uint8_t((long_names ? b18 : b17)[0]), 255) << "the terminator";
    // The work directory holds what it always held.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(Work())) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"DIRFILE", "IMAGE.FIL", "IMAGEDB.DAT", "PATHTBLL", "PATHTBLM"}));
  }
  // The root's "." record of the long build: SP first, then a CE to the area at block 21.
  const std::string root = Block_Of(Image(), 20);
  EXPECT_EQ(root.substr(34, 6), std::string("SP\x07\x01\xBE\xEF", 6));
  const size_t ce = root.find("CE\x1C\x01");
  ASSERT_LT(ce, size_t(uint8_t(root[0])));
  EXPECT_EQ(byte_order::Get_LE32(reinterpret_cast<const uint8_t*>(root.data()) + ce + 4), 21u);
  EXPECT_TRUE(Has(Block_Of(Image(), 21), "IEEE_P1282"));
}

// Names, modes and times of a tree as the readers show them: long and UTF-8 names, a 200-byte name
// whose fields go on in a continuation area, and a directory of many files over several blocks.
TEST_F(LongNamesTest, TheReadersShowTheSourceNamesModesAndTimes) {
  const fs::path tree = Src("tree");
  ASSERT_TRUE(long_names::Make_Source(tree));
  const std::string long_name = std::string(196, 'n') + ".txt";
  dir.Write("src/tree/" + long_name, "long\n");
  for (int i = 0; i < 120; ++i)
    dir.Write("src/tree/many files/file number " + std::to_string(i) + " of a long run.dat", std::to_string(i));
  ASSERT_EQ(Build({{tree.string(), "\\"}}), 0) << ::testing::PrintToString(Messages());

  // The level 1 tree is sound and its many-file directory spans blocks.
  const iso::Result vfy = iso::Isovfy(Image());
  EXPECT_TRUE(vfy.ok) << vfy.run.out;
  std::map<std::string, Image_Rec> recs;
  for (const Image_Rec& r : Records()) recs[Path_Of(r)] = r;
  ASSERT_TRUE(recs.count("MANY_FIL"));
  EXPECT_GT(recs["MANY_FIL"].Data_Length(), 3u * 2048);

  const iso::Run rr = iso::Run_Program({"isoinfo", "-R", "-l", "-i", Image().string()});
  EXPECT_EQ(rr.status, 0) << rr.err;
  for (const char* name : {"My Long Notes File.text", "Ünïcode naïve.md", "sub dir", "deep file.bin",
                           "file number 119 of a long run.dat"})
    EXPECT_TRUE(Has(rr.out, name)) << name << "\n" << rr.out;
  EXPECT_TRUE(Has(rr.out, long_name));
  EXPECT_TRUE(Has(rr.out, "-rw-r-----   1    0    0              11")) << rr.out;

  // isoinfo shows Joliet names in an 8-bit character set.
  const iso::Run jo = iso::Run_Program({"isoinfo", "-J", "-j", "iso8859-1", "-l", "-i", Image().string()});
  EXPECT_EQ(jo.status, 0) << jo.err;
  for (const char* name : {"My Long Notes File.text", "\xDC" "n\xEF" "code na\xEF" "ve.md", "deep file.bin"})
    EXPECT_TRUE(Has(jo.out, name)) << name << "\n" << jo.out;
  EXPECT_TRUE(Has(jo.out, std::string(64, 'n'))) << "cut at 64 characters";
  EXPECT_FALSE(Has(jo.out, std::string(65, 'n')));

  // xorriso reads everything without a warning; its extract restores names, modes and times.
  const iso::Result listed = iso::Xorriso(Image());
  EXPECT_EQ(listed.run.status, 0) << listed.run.err;
  const auto shown = Extract(Image());
  for (const long_names::SourceFile& f : long_names::Files()) {
    std::string path = "/" + f.path;
    if (path.back() == '/') path.pop_back();
    SCOPED_TRACE(path);
    const auto it = shown.find(path);
    ASSERT_NE(it, shown.end());
    EXPECT_EQ(it->second.mode, f.mode);
    EXPECT_EQ(it->second.mtime, f.mtime);
    EXPECT_EQ(it->second.bytes, f.bytes);
  }
  ASSERT_TRUE(shown.count("/" + long_name));
  EXPECT_EQ(shown.at("/" + long_name).bytes, "long\n");
  EXPECT_EQ(shown.at("/many files/file number 77 of a long run.dat").bytes, "77");
  size_t many = 0;
  for (const auto& [path, s] : shown) many += path.rfind("/many files/", 0) == 0;
  EXPECT_EQ(many, 120u);
}

// A second session on the writer carries the first one's long names, modes and times; a file given
// again keeps its name once and takes the next version; Names_As_Disc follows the first session.
TEST_F(LongNamesTest, ASecondSessionCarriesTheFirstOnesNames) {
  const std::string notes = Put("one/My Docs/notes on things.txt", "notes\n");
  const std::string report = Put("one/Report Q1.txt", "first\n");
  Put("one/ReadMe.txt", "old readme\n");
  ASSERT_EQ(chmod(notes.c_str(), 0600), 0);
  const struct timespec then[2] = {{1200000000, 0}, {1200000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, notes.c_str(), then, 0), 0);
  ASSERT_EQ(Build({{Src("one").string(), "\\"}}), 0) << ::testing::PrintToString(Messages());
  ASSERT_EQ(Cut(), 0) << ::testing::PrintToString(Messages());

  setup.Long_Names = CDSetup_T::Names_As_Disc;
  fs::remove_all(Work());
  Put("two/Report Q1.txt", "second\n");
  Put("two/brand new file.txt", "new\n");
  // A typed level 1 name tells no more than the name the disc has: the file keeps "ReadMe.txt".
  const std::string readme = Put("three/new readme", "new readme\n");
  ASSERT_EQ(Build({{Src("two").string(), "\\"}, {readme, "\\README.TXT"}}), 0) << ::testing::PrintToString(Messages());
  EXPECT_TRUE(image.Long_Names_On());
  ASSERT_EQ(Cut(), 0) << ::testing::PrintToString(Messages());
  const std::vector<uint32_t> starts = Session_Starts();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(image.State().Layout.Session_Start, starts[1]);

  const auto shown = Extract(Disc(), starts[1]);
  std::set<std::string> paths;
  for (const auto& [path, s] : shown) paths.insert(path);
  EXPECT_EQ(paths, (std::set<std::string>{"/My Docs", "/My Docs/notes on things.txt", "/ReadMe.txt",
                                          "/Report Q1.txt", "/brand new file.txt"}));
  EXPECT_EQ(shown.at("/ReadMe.txt").bytes, "new readme\n");
  ASSERT_TRUE(shown.count("/My Docs/notes on things.txt"));
  EXPECT_EQ(shown.at("/My Docs/notes on things.txt").mode, 0600u);
  EXPECT_EQ(shown.at("/My Docs/notes on things.txt").mtime, 1200000000);
  EXPECT_EQ(shown.at("/My Docs/notes on things.txt").bytes, "notes\n");
  EXPECT_EQ(shown.at("/Report Q1.txt").bytes, "second\n");

  // In the level 1 tree the file given again is the next version of the first session's.
  std::map<std::string, Image_Rec> recs;
  for (const Image_Rec& r : Records()) recs[Path_Of(r)] = r;
  ASSERT_TRUE(recs.count("REPORT_Q.TXT"));
  EXPECT_EQ(recs["REPORT_Q.TXT"].Version(), 2);
  EXPECT_EQ(recs["README.TXT"].Version(), 2);
  EXPECT_EQ(recs.size(), 6u);  // the root, MY_DOCS, its file, the readme, the report and the new file: nothing twice
  const iso::Run jo = iso::Run_Program(
      {"isoinfo", "-J", "-j", "iso8859-1", "-l", "-T", std::to_string(starts[1]), "-i", Disc().string()});
  EXPECT_TRUE(Has(jo.out, "notes on things.txt")) << jo.out << jo.err;
}

// Names_As_Disc keeps what the previous session had: a level 1 session gets a level 1 session.
TEST_F(LongNamesTest, AsDiscAfterAPlainSessionStaysPlain) {
  setup.Long_Names = CDSetup_T::Names_Plain;
  ASSERT_EQ(Build({{Put("a.txt", "a"), "\\A.TXT"}}), 0);
  ASSERT_EQ(Cut(), 0);
  setup.Long_Names = CDSetup_T::Names_As_Disc;
  fs::remove_all(Work());
  ASSERT_EQ(Build({{Put("b.txt", "b"), "\\B.TXT"}}), 0) << ::testing::PrintToString(Messages());
  EXPECT_FALSE(image.Long_Names_On());
  std::map<std::string, Image_Rec> recs;
  for (const Image_Rec& r : Records()) recs[Path_Of(r)] = r;
  EXPECT_EQ(recs["B.TXT"].Extent(), image.State().Layout.Session_Start + 18);
  // Ignoring the previous session makes it a disc of its own: long names again.
  setup.Ignore_Previous = 1;
  fs::remove_all(Work());
  ASSERT_EQ(Build({{Put("b.txt", "b"), "\\B.TXT"}}), 0) << ::testing::PrintToString(Messages());
  EXPECT_TRUE(image.Long_Names_On());
}

// Outside recorders' sessions: the names and modes of genisoimage's and xorriso's Rock Ridge are
// carried; a level 1 session gives the names a Linux reader shows for it.
TEST_F(LongNamesTest, ForeignSessionsKeepTheirNames) {
  struct Case {
    const char* what;
    std::vector<std::string> maker;
    std::map<std::string, unsigned> expected;  // path to mode
  };
  const Case cases[] = {
      {"genisoimage -R -J", {"genisoimage", "-quiet", "-R", "-J"},
       {{"/Mixed Case Name.txt", 0640}, {"/a dir", 0750}, {"/a dir/inner file.txt", 0604}}},
      {"xorriso -as mkisofs -R -J", {"xorriso", "-as", "mkisofs", "-quiet", "-R", "-J"},
       {{"/Mixed Case Name.txt", 0640}, {"/a dir", 0750}, {"/a dir/inner file.txt", 0604}}},
      {"genisoimage, level 1 only", {"genisoimage", "-quiet"},
       {{"/mixed_ca.txt", 0444}, {"/a_dir", 0555}, {"/a_dir/inner_fi.txt", 0444}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A blank disc for each case.
    const fs::path disc = dir / ("foreign" + std::to_string(n++) + ".img");
    Start_Writer(Test_Writer_Config(disc));
    setup.Writer = device;
    ASSERT_EQ(Query_CD(info, device), 0);
    fs::remove_all(Src("old"));
    const std::string mixed = Put("old/Mixed Case Name.txt", "mixed\n");
    const std::string inner = Put("old/a dir/inner file.txt", "inner\n");
    ASSERT_EQ(chmod(mixed.c_str(), 0640), 0);
    ASSERT_EQ(chmod(inner.c_str(), 0604), 0);
    ASSERT_EQ(chmod(Src("old/a dir").c_str(), 0750), 0);
    Write_Foreign_Session(c.maker);
    fs::remove_all(Work());
    ASSERT_EQ(Build({{Put("new/added file.txt", "added\n"), "\\added file.txt"}}), 0)
        << ::testing::PrintToString(Messages());
    ASSERT_EQ(Cut(), 0) << ::testing::PrintToString(Messages());
    const std::vector<uint32_t> starts = Session_Starts();
    ASSERT_EQ(starts.size(), 2u);
    const auto shown = Extract(disc, starts[1]);
    for (const auto& [path, mode] : c.expected) {
      SCOPED_TRACE(path);
      ASSERT_TRUE(shown.count(path)) << ::testing::PrintToString(shown.size());
      EXPECT_EQ(shown.at(path).mode, mode);
    }
    EXPECT_EQ(shown.at("/added file.txt").bytes, "added\n");
    EXPECT_EQ(shown.size(), c.expected.size() + 1);
  }
}

// Many records whose fields overflow: their continuation areas are packed into blocks after the
// level 1 directories, and none crosses a block (the Linux kernel refuses one that does).
TEST_F(LongNamesTest, ContinuationAreasNeverCrossABlock) {
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    names.push_back(std::to_string(100 + i) + std::string(190 + i % 7, 'x') + ".txt");
    dir.Write("src/many/" + names.back(), "file " + std::to_string(i));
  }
  ASSERT_EQ(Build({{Src("many").string(), "\\"}}), 0) << ::testing::PrintToString(Messages());
  const std::string bytes = Read_File(Image());
  const Layout_T& layout = image.State().Layout;
  uint32_t areas = 0, first = UINT32_MAX, last = 0;
  for (size_t at = bytes.find("CE\x1C\x01"); at != std::string::npos; at = bytes.find("CE\x1C\x01", at + 1)) {
    const uint8_t* ce = reinterpret_cast<const uint8_t*>(bytes.data()) + at;
    const uint32_t block = byte_order::Get_LE32(ce + 4), offset = byte_order::Get_LE32(ce + 12),
                   length = byte_order::Get_LE32(ce + 20);
    EXPECT_LE(offset + length, 2048u) << "the area at block " << block << " offset " << offset;
    EXPECT_GT(block, layout.Root_Extent);
    EXPECT_LT(block, layout.Path_L_Block);
    first = std::min(first, block);
    last = std::max(last, block);
    ++areas;
  }
  EXPECT_EQ(areas, 41u);  // each file's, and the root's ER
  EXPECT_GT(last, first) << "forty areas of over 200 bytes fill more than one block";
  const iso::Run rr = iso::Run_Program({"isoinfo", "-R", "-l", "-i", Image().string()});
  for (const std::string& name : names) EXPECT_TRUE(Has(rr.out, name)) << name;
  const auto shown = Extract(Image());
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(shown.at("/" + names[i]).bytes, "file " + std::to_string(i));
  EXPECT_TRUE(iso::Isovfy(Image()).ok);
}
