// Image writing: the image as outside readers see it, file copies and their pads, sources that
// changed or went away, the size checks, writing straight to the writer and the audio format.
#include <cstring>
#include <fstream>
#include <map>

#include "common/iso_readers.h"
#include "device/image_file.h"
#include "image/builder_fixture.h"

namespace fs = std::filesystem;

using ImageWriteTest = BuilderTest;

namespace {
// The bytes of one block range of a file.
std::string Blocks_At(const fs::path& file, uint32_t block, size_t bytes) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(std::streamoff(block) * 2048);
  std::string s(bytes, '\0');
  in.read(s.data(), std::streamsize(bytes));
  s.resize(size_t(in.gcount()));
  return s;
}

size_t Rounded(size_t n) { return n == 0 ? 2048 : (n + 2047) / 2048 * 2048; }
}  // namespace

TEST_F(ImageWriteTest, EveryToolReadsTheSameTreeAndBytes) {
  struct File {
    const char* host;
    const char* cd;  // as every tool lists it
    size_t size;
  } files[] = {
      {"tree/EMPTY.DAT", "/EMPTY.DAT", 0},
      {"tree/ONE", "/ONE", 1},
      {"tree/BLOCK.BIN", "/BLOCK.BIN", 2048},
      {"tree/BLOCKP1.BIN", "/BLOCKP1.BIN", 2049},
      {"tree/CHUNK.BIN", "/CHUNK.BIN", 30721},
      {"tree/docs/Read Me First.txt", "/DOCS/READ_ME_.TXT", 1234},
      {"tree/docs/report_final.txt", "/DOCS/REPORT_F.TXT", 4096},
      {"extra/report_first.txt", "/DOCS/REPORT~1.TXT", 4097},  // added after the tree
      {"tree/docs/deep/er/and/deeper/LEAF.C", "/DOCS/DEEP/ER/AND/DEEPER/LEAF.C", 100000},
      {"tree/src/main.cpp", "/SRC/MAIN.CPP", 777},
  };
  for (size_t i = 0; i < std::size(files); ++i) Put(files[i].host, Bytes_Of(files[i].size, unsigned(i)));
  ASSERT_EQ(Build({{Src("tree").string(), "\\"}, {Src("extra/report_first.txt").string(), "\\docs\\report_first.txt"}}), 0)
      << ::testing::PrintToString(Messages());
  EXPECT_TRUE(Messages().empty());

  iso::Tree want;
  for (const File& f : files) {
    want[f.cd] = {false, f.size};
    for (std::string d = f.cd; (d = d.substr(0, d.rfind('/'))).size() > 0;) want[d] = {true, 0};
  }
  EXPECT_EQ(iso::Check_All(Image(), want), "");

  const fs::path by_xorriso = dir / "x", by_bsdtar = dir / "b";
  ASSERT_EQ(iso::Extract_Xorriso(Image(), by_xorriso), 0);
  ASSERT_EQ(iso::Extract_Bsdtar(Image(), by_bsdtar), 0);
  for (size_t i = 0; i < std::size(files); ++i) {
    const std::string bytes = Bytes_Of(files[i].size, unsigned(i));
    const std::string rel = std::string(files[i].cd).substr(1);
    EXPECT_EQ(Read_File(by_xorriso / rel), bytes) << rel;
    EXPECT_EQ(Read_File(by_bsdtar / rel), bytes) << rel;
    std::string got;
    EXPECT_TRUE(iso::Read_Isoinfo(Image(), files[i].cd, got) && got == bytes) << rel;
    EXPECT_TRUE(iso::Read_Iso_Read(Image(), files[i].cd, got) && got == bytes) << rel;
  }
}

TEST_F(ImageWriteTest, PaddedDirectoriesAndTheDeepestTreeReadCleanly) {
  // 150 names of varied length: records of several sizes, padded across four blocks.
  iso::Tree want;
  for (int i = 0; i < 150; ++i) {
    const std::string name = "N" + std::string(size_t(i % 5), 'X') + std::to_string(i) + (i % 3 ? ".TXT" : "");
    Put("big/" + name, std::to_string(i));
    want["/" + name] = {false, std::to_string(i).size()};
  }
  Put("big/1/2/3/4/5/6/7/DEEP.TXT", "eight deep");
  want["/1/2/3/4/5/6/7/DEEP.TXT"] = {false, 10};
  for (std::string d = "/1/2/3/4/5/6/7"; !d.empty(); d = d.substr(0, d.rfind('/'))) want[d] = {true, 0};
  ASSERT_EQ(Build({{Src("big").string(), "\\"}}), 0) << ::testing::PrintToString(Messages());
  EXPECT_GT(image.Layout.Dir_Bytes, 4u * 2048);
  EXPECT_EQ(iso::Check_All(Image(), want), "");
  const fs::path out = dir / "out";
  ASSERT_EQ(iso::Extract_Bsdtar(Image(), out), 0);
  EXPECT_EQ(Read_File(out / "1/2/3/4/5/6/7/DEEP.TXT"), "eight deep");
  EXPECT_EQ(Read_File(out / "NXXXX139.TXT"), "139");
}

TEST_F(ImageWriteTest, TheImageLiesWhereTheLayoutPutIt) {
  const size_t sizes[] = {0, 1, 2047, 2048, 2049, 30720, 30721, 61441};
  Items items;
  for (size_t i = 0; i < std::size(sizes); ++i)
    items.push_back({Put("f" + std::to_string(i), Bytes_Of(sizes[i], unsigned(i))), "\\F" + std::to_string(i)});
  ASSERT_EQ(Build(items), 0);
  EXPECT_EQ(fs::file_size(Image()), uint64_t(image.Layout.Next_Block) * 2048);

  // 16 zero blocks, the descriptor, the terminator.
  EXPECT_EQ(Blocks_At(Image(), 0, 16 * 2048), std::string(16 * 2048, '\0'));
  const std::string pvd = Blocks_At(Image(), 16, 2048), term = Blocks_At(Image(), 17, 2048);
  EXPECT_EQ(pvd.substr(0, 6), std::string("\x01" "CD001", 6));
  EXPECT_EQ(term.substr(0, 7), std::string("\xff" "CD001\x01", 7));
  EXPECT_EQ(term.find_first_not_of('\0', 7), std::string::npos);

  // Each file at its extent, followed by zeros to its last block's end.
  uint32_t block = 18;
  for (size_t i = 0; i < std::size(sizes); ++i) {
    const std::string got = Blocks_At(Image(), block, Rounded(sizes[i]));
    EXPECT_EQ(got.substr(0, sizes[i]), Bytes_Of(sizes[i], unsigned(i))) << sizes[i];
    EXPECT_EQ(got.find_first_not_of('\0', sizes[i]), std::string::npos) << sizes[i];
    block += uint32_t(Rounded(sizes[i]) / 2048);
  }
  // Then the directories and the two path tables, as the work files hold them.
  EXPECT_EQ(image.Layout.Root_Extent, block);
  EXPECT_EQ(Blocks_At(Image(), block, image.Layout.Dir_Bytes), Read_File(Work() / "DIRFILE"));
  EXPECT_EQ(Blocks_At(Image(), image.Layout.Path_L_Block, 2048), Read_File(Work() / "PATHTBLL"));
  EXPECT_EQ(Blocks_At(Image(), image.Layout.Path_M_Block, 2048), Read_File(Work() / "PATHTBLM"));
}

TEST_F(ImageWriteTest, CopyFileMovesChunksAndPadsToTheBlock) {
  const std::string big = Put("big", Bytes_Of(30721, 9));
  ASSERT_EQ(image.Start(setup, 0), 0);
  ImageFile_C& out = *image.Image_File;
  ASSERT_EQ(out.Open_Output(0, 0, 0), 0);
  struct Case {
    uint32_t count;  // the length the layout gave the file
    std::string expect;
  } cases[] = {
      {30721, Bytes_Of(30721, 9) + std::string(2047, '\0')},  // a chunk, one byte, then the pad
      {0, std::string(2048, '\0')},                           // an empty file still takes a block
      {40000, Bytes_Of(30721, 9) + std::string(40960 - 30721, '\0')},  // the source shrank
      {100, Bytes_Of(100, 9) + std::string(1948, '\0')},               // the source grew
  };
  std::string all;
  for (const Case& c : cases) {
    std::FILE* f = std::fopen(big.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(image.Copy_File(f, c.count), 0);
    std::fclose(f);
    all += c.expect;
    EXPECT_EQ(out.Tell(), int64_t(all.size()));
  }
  ASSERT_EQ(out.Close_Output(), 0);
  EXPECT_EQ(Read_File(Image()), all);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(ImageWriteTest, SourcesThatChangedOrWentAwayKeepTheLayout) {
  const std::string gone = Put("gone.bin", Bytes_Of(5000, 1));
  const std::string grew = Put("grew.bin", Bytes_Of(3000, 2));
  const std::string shrank = Put("shrank.bin", Bytes_Of(7000, 3));
  const std::string last = Put("last.bin", Bytes_Of(100, 4));
  ASSERT_EQ(image.Start(setup, 0), 0);
  for (const auto& [s, cd] : Items{{gone, "\\GONE.BIN"}, {grew, "\\GREW.BIN"}, {shrank, "\\SHRANK.BIN"}, {last, "\\LAST.BIN"}})
    ASSERT_EQ(image.Add_File(s.c_str(), cd.c_str()), 0);
  ASSERT_EQ(image.Finish_DB(info, 0), 1);
  fs::remove(gone);
  Put("grew.bin", Bytes_Of(9000, 2));
  Put("shrank.bin", Bytes_Of(10, 3));
  ASSERT_EQ(image.Create_Image(setup, info), 0) << ::testing::PrintToString(Messages());
  ASSERT_EQ(image.Close_Image(setup), 0);
  EXPECT_TRUE(Messages().empty());

  const iso::Tree want = {{"/GONE.BIN", {false, 5000}}, {"/GREW.BIN", {false, 3000}},
                          {"/SHRANK.BIN", {false, 7000}}, {"/LAST.BIN", {false, 100}}};
  EXPECT_EQ(iso::Check_All(Image(), want), "");
  const fs::path out = dir / "out";
  ASSERT_EQ(iso::Extract_Xorriso(Image(), out), 0);
  EXPECT_EQ(Read_File(out / "GONE.BIN"), std::string(5000, '\0'));
  EXPECT_EQ(Read_File(out / "GREW.BIN"), Bytes_Of(3000, 2));
  EXPECT_EQ(Read_File(out / "SHRANK.BIN"), Bytes_Of(10, 3) + std::string(6990, '\0'));
  EXPECT_EQ(Read_File(out / "LAST.BIN"), Bytes_Of(100, 4));
}

TEST_F(ImageWriteTest, SizeChecks) {
  ASSERT_EQ(image.Start(setup, 0), 0);
  // An image of 1000 blocks on a disc with 999 free: both messages, and no output is started.
  image.Layout.Next_Block = image.Layout.Session_Start + 1000;
  info.Blocks_Left = 999;
  EXPECT_FALSE(image.Check_Image_Size(setup, info));
  EXPECT_EQ(Messages(), (std::vector<std::string>{"User Message|Image file would be to large to fit onto the CD",
                                                  "User Message|Image would be 2048000 bytes"}));
  EXPECT_EQ(image.Create_Image(setup, info), -1);
  Drain();
  EXPECT_EQ(fs::file_size(Image()), 0u);

  info.Blocks_Left = 1000;
  EXPECT_TRUE(image.Check_Image_Size(setup, info));
  // An image the work drive cannot hold; straight to the CD the work drive does not matter.
  image.Layout.Next_Block = image.Layout.Session_Start + 0x7FFFFFF0u;
  info.Blocks_Left = 0x7FFFFFFF;
  EXPECT_FALSE(image.Check_Image_Size(setup, info));
  EXPECT_EQ(Messages(), std::vector<std::string>{"User Message|Not enough free space on disk to create image file"});
  setup.Image_Mode = 0;
  EXPECT_TRUE(image.Check_Image_Size(setup, info));
  setup.Image_Mode = 1;
  EXPECT_TRUE(Messages().empty());
}

TEST_F(ImageWriteTest, CancelAbandonsTheImageSilently) {
  const std::string f = Put("f", "x");
  ASSERT_EQ(image.Start(setup, 0), 0);
  ASSERT_EQ(image.Add_File(f.c_str(), "\\F"), 0);
  ASSERT_EQ(image.Finish_DB(info, 0), 1);
  image.Cancel = 1;
  EXPECT_EQ(image.Create_Image(setup, info), -1);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(ImageWriteTest, StraightToTheWriter) {
  setup.Image_Mode = 0;
  const std::string a = Put("w/A.TXT", Bytes_Of(3333, 1)), b = Put("w/SUB/B.BIN", Bytes_Of(200000, 2));
  ASSERT_EQ(Build({{Src("w").string(), "\\"}}), 0) << ::testing::PrintToString(Messages());
  EXPECT_FALSE(fs::exists(Image()));
  ASSERT_EQ(Query_CD(info, device), 0) << ::testing::PrintToString(Messages());
  EXPECT_EQ(info.Sessions, 1);
  const iso::Tree want = {{"/A.TXT", {false, 3333}}, {"/SUB", {true, 0}}, {"/SUB/B.BIN", {false, 200000}}};
  EXPECT_EQ(iso::Check_All(Disc(), want), "");
  const fs::path out = dir / "out";
  ASSERT_EQ(iso::Extract_Xorriso(Disc(), out), 0);
  EXPECT_EQ(Read_File(out / "A.TXT"), Bytes_Of(3333, 1));
  EXPECT_EQ(Read_File(out / "SUB/B.BIN"), Bytes_Of(200000, 2));
}

TEST_F(ImageWriteTest, OwnSessionsFollowEachOther) {
  const std::string a = Put("s1/A.TXT", "first a"), keep = Put("s1/KEEP/K.TXT", Bytes_Of(9000, 5));
  ASSERT_EQ(Build({{Src("s1").string(), "\\"}}), 0);
  ASSERT_EQ(Cut(), 0) << ::testing::PrintToString(Messages());
  ASSERT_EQ(Clean(), 0);

  const std::string a2 = Put("s2/a.txt", "second a, longer");
  const std::string n = Put("s2/new.txt", "new");
  ASSERT_EQ(Build({{Src("s2").string(), "\\"}}), 0) << ::testing::PrintToString(Messages());
  ASSERT_EQ(Cut(), 0) << ::testing::PrintToString(Messages());
  EXPECT_EQ(info.Sessions, 2);
  const uint32_t start = image.Layout.Session_Start;
  EXPECT_GT(start, 11400u);

  const iso::Tree want = {{"/A.TXT", {false, 16}}, {"/NEW.TXT", {false, 3}}, {"/KEEP", {true, 0}},
                          {"/KEEP/K.TXT", {false, 9000}}};
  const iso::Result x = iso::Xorriso(Disc(), start);
  EXPECT_TRUE(x.ok) << x.run.err;
  EXPECT_EQ(x.tree, want) << iso::Describe(x.tree);
  const fs::path view = dir / "view.iso";
  ASSERT_TRUE(iso::Session_View(Disc(), "", start, view));
  EXPECT_EQ(iso::Check_All(view, want), "");
  const fs::path out = dir / "out";
  ASSERT_EQ(iso::Extract_Xorriso(Disc(), out, start), 0);
  EXPECT_EQ(Read_File(out / "A.TXT;2"), "second a, longer");  // xorriso keeps a version other than 1
  EXPECT_EQ(Read_File(out / "KEEP/K.TXT"), Bytes_Of(9000, 5));
  // The replaced file carries the next version.
  const iso::Run listing = iso::Run_Program({"isoinfo", "-l", "-i", view.string()});
  EXPECT_NE(listing.out.find("A.TXT;2"), std::string::npos) << listing.out;
}

TEST_F(ImageWriteTest, AudioWritesTheFirstFileAsItIs) {
  setup.CD_Format = 1;
  const std::string track = Put("track.raw", Bytes_Of(2352 * 10, 7)), other = Put("other.raw", "x");
  ASSERT_EQ(Build({{track, "\\TRACK.RAW"}, {other, "\\OTHER.RAW"}}), 0) << ::testing::PrintToString(Messages());
  EXPECT_EQ(Read_File(Image()), Bytes_Of(23520, 7) + std::string(Rounded(23520) - 23520, '\0'));
}
