// Image writing: the image as outside readers see it, file copies and their pads, sources that
// changed or went away, the size checks, writing straight to the writer and the audio format.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <utility>

#include "common/iso_readers.h"
#include "device/image_file.h"
#include "device/disc_repair.h"
#include "image/builder_fixture.h"
#include "image/cd_image_test_access.h"
#include "support/message_pump.h"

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
      {"extra/report_first.txt", "/DOCS/REPORT_1.TXT", 4097},  // added after the tree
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

  // Every identifier of the tree, collision names included, is made of d-characters: 8.3 and a
  // version for a file, eight characters for a directory.
  const iso::Run listing = iso::Run_Program({"isoinfo", "-l", "-i", Image().string()});
  ASSERT_EQ(listing.status, 0) << listing.err;
  const std::regex file_id("[A-Z0-9_]{1,8}(\\.[A-Z0-9_]{0,3})?;[0-9]+"), dir_id("[A-Z0-9_]{1,8}");
  size_t names = 0;
  std::istringstream in(listing.out);
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find("]  ");
    if (at == std::string::npos) continue;
    std::string id = line.substr(at + 3);
    while (!id.empty() && id.back() == ' ') id.pop_back();
    if (id == "." || id == "..") continue;
    ++names;
    EXPECT_TRUE(std::regex_match(id, line[0] == 'd' ? dir_id : file_id)) << line;
  }
  EXPECT_GE(names, std::size(files));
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
  EXPECT_GT(image.State().Layout.Dir_Bytes, 4u * 2048);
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
  EXPECT_EQ(fs::file_size(Image()), uint64_t(image.State().Layout.Next_Block) * 2048);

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
  EXPECT_EQ(image.State().Layout.Root_Extent, block);
  EXPECT_EQ(Blocks_At(Image(), block, image.State().Layout.Dir_Bytes), Read_File(Work() / "DIRFILE"));
  EXPECT_EQ(Blocks_At(Image(), image.State().Layout.Path_L_Block, 2048), Read_File(Work() / "PATHTBLL"));
  EXPECT_EQ(Blocks_At(Image(), image.State().Layout.Path_M_Block, 2048), Read_File(Work() / "PATHTBLM"));
}

TEST_F(ImageWriteTest, CopyFileMovesChunksAndPadsToTheBlock) {
  const std::string big = Put("big", Bytes_Of(30721, 9));
  ASSERT_EQ(image.Start(setup, 0), 0);
  ImageFile_C& out = *image.State().Image_File;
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

// A source that changed since it was added: the job fails naming it, except for one that grew,
// whose first bytes (the length it was given) go in with a status line naming it.
TEST_F(ImageWriteTest, SourcesThatChangedOrWentAwayFailTheJobByName) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> change;
    std::string message;  // the one message after "%" is replaced by the path, empty when the build succeeds
  };
  const std::vector<Case> cases = {
      {"gone", [](const std::string& p) { fs::remove(p); }, "Unable to open source file|%: No such file or directory"},
      {"shrank", [](const std::string& p) { fs::resize_file(p, 10); }, "Source file is shorter than when it was added|%"},
      {"shrank to nothing", [](const std::string& p) { fs::resize_file(p, 0); },
       "Source file is shorter than when it was added|%"},
      {"a directory in its place (a read error)",
       [](const std::string& p) {
         fs::remove(p);
         fs::create_directory(p);
       },
       "Unable to read from file|%: Is a directory"},
      {"grew", [this](const std::string& p) { Put("changing.bin", Bytes_Of(9000, 2)); (void)p; }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string first = Put("first.bin", Bytes_Of(5000, 1));
    const std::string changing = Put("changing.bin", Bytes_Of(3000, 2));
    ASSERT_EQ(image.Start(setup, 0), 0);
    for (const auto& [s, cd] : Items{{first, "\\FIRST.BIN"}, {changing, "\\CHANGING.BIN"}})
      ASSERT_EQ(image.Add_File(s.c_str(), cd.c_str()), 0);
    ASSERT_EQ(image.Finish_DB(info, 0), 1);
    c.change(changing);
    list.lines.clear();
    const int16_t made = image.Create_Image(setup, info);
    ASSERT_EQ(image.Close_Image(setup), 0);
    std::string want = c.message;
    if (!want.empty()) want.replace(want.find('%'), 1, changing);
    if (want.empty()) {
      EXPECT_EQ(made, 0);
      EXPECT_TRUE(Messages().empty());
      const std::vector<std::string> told = {"File grew since it was added: its first 3000 bytes are written",
                                             "  " + changing};
      EXPECT_EQ(list.lines, told);
      const fs::path out = dir / "out";
      ASSERT_EQ(iso::Extract_Xorriso(Image(), out), 0);
      EXPECT_EQ(Read_File(out / "FIRST.BIN"), Bytes_Of(5000, 1));
      EXPECT_EQ(Read_File(out / "CHANGING.BIN"), Bytes_Of(3000, 2));
      fs::remove_all(out);
    } else {
      EXPECT_EQ(made, -1);
      EXPECT_EQ(Messages(), std::vector<std::string>{want});
    }
    ASSERT_EQ(Clean(), 0);
    fs::remove_all(changing);
  }
}

// Straight to the writer, a source that cannot be read stops the write engine with the track open:
// nothing is fixated, and the disc is left for Fix CD.
TEST_F(ImageWriteTest, AFailedSourceStraightToTheWriterFixatesNothing) {
  setup.Image_Mode = CDSetup_T::Mode_Direct;
  // A writer slower than the builder, so the ring stays full while it writes.
  VirtualWriterConfig slow = Writer_Config();
  slow.speed = 200;
  Start_Writer(slow);
  setup.Writer = device;
  const std::string big = Put("big.bin", Bytes_Of(30000000, 3)), later = Put("later.bin", Bytes_Of(100000, 4));
  ASSERT_EQ(image.Start(setup, 0), 0);
  // A ring of some 18 MB, above the writer's cache, so the first file's blocks reach the disc before
  // the failure.
  image.State().Image_File->Memory_Query = [](MemoryFigures* m) {
    m->free_pages = 6000;
    m->page_size = 4096;
    return 0;
  };
  ASSERT_EQ(image.Add_File(big.c_str(), "\\BIG.BIN"), 0);
  ASSERT_EQ(image.Add_File(later.c_str(), "\\LATER.BIN"), 0);
  ASSERT_EQ(image.Finish_DB(info, 0), 1);
  fs::remove(later);
  EXPECT_EQ(image.Create_Image(setup, info), -1);
  ASSERT_EQ(image.Close_Image(setup), 0);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Unable to open source file|" + later + ": No such file or directory"});
  // The virtual writer's table of contents: the session and its track are still open.
  const std::string toc = Read_File(Disc().string() + ".toc");
  EXPECT_NE(toc.find("session 1 open"), std::string::npos) << toc;
  EXPECT_NE(toc.find("data open"), std::string::npos) << toc;
  ASSERT_EQ(Query_CD(info, device), 0) << Drain_Text();
  EXPECT_EQ(Fix_CD(device, info, nullptr), 0) << Drain_Text();
  EXPECT_EQ(Read_File(Disc().string() + ".toc").find("open"), std::string::npos);
}

namespace {
// An output stream that keeps what a 4 GiB copy must show and drops the rest: its length, the
// bytes at its start and end, and how many bytes were not zero.
struct CountingSink {
  uint64_t pos = 0;
  uint64_t nonzero = 0;
  std::string head, tail;
  static ssize_t Write(void* cookie, const char* buf, size_t n) {
    auto& s = *static_cast<CountingSink*>(cookie);
    static const char zeros[65536] = {};
    for (size_t at = 0; at < n;) {
      const size_t step = std::min(n - at, sizeof zeros);
      if (std::memcmp(buf + at, zeros, step) != 0)
        for (size_t i = 0; i < step; ++i) s.nonzero += buf[at + i] != 0;
      at += step;
    }
    if (s.head.size() < 4096) s.head.append(buf, std::min(n, 4096 - s.head.size()));
    s.tail.append(buf, n);
    if (s.tail.size() > 8192) s.tail.erase(0, s.tail.size() - 8192);
    s.pos += n;
    return ssize_t(n);
  }
  static int Seek(void* cookie, off64_t* offset, int whence) {
    auto& s = *static_cast<CountingSink*>(cookie);
    if (whence != SEEK_CUR || *offset != 0) return -1;
    *offset = off64_t(s.pos);
    return 0;
  }
};
}  // namespace

// The largest files a data length can describe, as sparse files with marks at both ends.
TEST_F(ImageWriteTest, FilesJustUnderFourGibibytesAreCopiedWhole) {
  for (const uint64_t size : {(uint64_t(1) << 32) - 2048, (uint64_t(1) << 32) - 2047, (uint64_t(1) << 32) - 1}) {
    SCOPED_TRACE(size);
    const std::string path = (dir / "sparse").string();
    {
      std::ofstream f(path, std::ios::binary | std::ios::trunc);
      f << "HEAD";
    }
    fs::resize_file(path, size - 4);
    {
      std::ofstream f(path, std::ios::binary | std::ios::app);
      f << "TAIL";
    }
    ASSERT_EQ(fs::file_size(path), size);
    CountingSink sink;
    std::FILE* stream = fopencookie(&sink, "wb", cookie_io_functions_t{nullptr, CountingSink::Write, CountingSink::Seek, nullptr});
    ASSERT_NE(stream, nullptr);
    CDImage_C builder;  // its output writes to the sink
    std::unique_ptr<ImageFile_C>& output = CDImageTestAccess::Image_File(builder);
    output = std::make_unique<ImageFile_C>();
    ImageFile_C& out = *output;
    out.Set_File(stream);
    ASSERT_EQ(out.Open_Output(0, 0, 0), 0);
    std::FILE* source = std::fopen(path.c_str(), "rb");
    ASSERT_NE(source, nullptr);
    std::setvbuf(source, nullptr, _IONBF, 0);
    EXPECT_EQ(builder.Copy_File(source, uint32_t(size), path.c_str()), 0);
    std::fclose(source);
    const uint64_t rounded = (size + 2047) / 2048 * 2048;
    EXPECT_EQ(uint64_t(out.Tell()), rounded);
    ASSERT_EQ(out.Close_Output(), 0);
    EXPECT_EQ(sink.pos, rounded);
    EXPECT_EQ(sink.nonzero, 8u);
    EXPECT_EQ(sink.head.substr(0, 4), "HEAD");
    const size_t end = sink.tail.size() - size_t(rounded - size);
    EXPECT_EQ(sink.tail.substr(end - 4, 4), "TAIL");
    EXPECT_TRUE(Messages().empty());
    fs::remove(path);
  }
}

TEST_F(ImageWriteTest, SizeChecks) {
  ASSERT_EQ(image.Start(setup, 0), 0);
  // An image of 1000 blocks on a disc with 999 free: both messages, and no output is started.
  CDImageTestAccess::Layout(image).Next_Block = image.State().Layout.Session_Start + 1000;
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
  CDImageTestAccess::Layout(image).Next_Block = image.State().Layout.Session_Start + 0x7FFFFFF0u;
  info.Blocks_Left = 0x7FFFFFFF;
  EXPECT_FALSE(image.Check_Image_Size(setup, info));
  EXPECT_EQ(Messages(), std::vector<std::string>{"User Message|Not enough free space on disk to create image file"});
  setup.Image_Mode = CDSetup_T::Mode_Direct;
  EXPECT_TRUE(image.Check_Image_Size(setup, info));
  setup.Image_Mode = CDSetup_T::Mode_New_Image;
  EXPECT_TRUE(Messages().empty());
}

TEST_F(ImageWriteTest, CancelAbandonsTheImageSilently) {
  const std::string f = Put("f", "x");
  ASSERT_EQ(image.Start(setup, 0), 0);
  ASSERT_EQ(image.Add_File(f.c_str(), "\\F"), 0);
  ASSERT_EQ(image.Finish_DB(info, 0), 1);
  image.Request_Cancel();
  EXPECT_EQ(image.Create_Image(setup, info), -1);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(ImageWriteTest, StraightToTheWriter) {
  setup.Image_Mode = CDSetup_T::Mode_Direct;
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
  const uint32_t start = image.State().Layout.Session_Start;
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
  setup.CD_Format = CDSetup_T::Format_Audio;
  const std::string track = Put("track.raw", Bytes_Of(2352 * 10, 7)), other = Put("other.raw", "x");
  ASSERT_EQ(Build({{track, "\\TRACK.RAW"}, {other, "\\OTHER.RAW"}}), 0) << ::testing::PrintToString(Messages());
  EXPECT_EQ(Read_File(Image()), Bytes_Of(23520, 7) + std::string(Rounded(23520) - 23520, '\0'));
}

TEST_F(ImageWriteTest, AnAudioFileGoneSinceItWasAddedIsNamed) {
  setup.CD_Format = CDSetup_T::Format_Audio;
  const std::string track = Put("track.raw", Bytes_Of(2352 * 10, 7));
  ASSERT_EQ(image.Start(setup, 0), 0);
  ASSERT_EQ(image.Add_File(track.c_str(), "\\TRACK.RAW"), 0);
  fs::remove(track);
  EXPECT_EQ(image.Create_Audio_Image(setup, info), -1);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Unable to open audio file|" + track + ": No such file or directory"});
}

namespace {
// The descriptors this process has open: a build that ended leaves none of its own behind.
size_t Open_Descriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Many small files in a few directories, as the readers take them ahead of the builder: their
// names below the source folder and their bytes.
std::vector<std::pair<std::string, std::string>> Many(const std::string& top, int count) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < count; ++i)
    files.emplace_back(top + "/D" + std::to_string(i / 50) + "/F" + std::to_string(i) + ".TXT",
                       Bytes_Of(size_t(1 + i * 37 % 5000), unsigned(i)));
  return files;
}
}  // namespace

// Among many files read ahead on other threads, the one that changed is the one named, alone, and
// the files before it went in whole: a large one too, which the builder reads itself.
TEST_F(ImageWriteTest, AChangedFileAmongManyReadAheadIsNamedExactly) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> change;
    const char* message;  // "%" stands for the path
  };
  const std::vector<Case> cases = {
      {"gone", [](const std::string& p) { fs::remove(p); }, "Unable to open source file|%: No such file or directory"},
      {"shrank", [](const std::string& p) { fs::resize_file(p, 1); }, "Source file is shorter than when it was added|%"},
      {"a directory in its place",
       [](const std::string& p) {
         fs::remove(p);
         fs::create_directory(p);
       },
       "Unable to read from file|%: Is a directory"},
  };
  const auto files = Many("many", 600);
  for (const auto& [rel, bytes] : files) Put(rel, bytes);
  const std::string big = Put("many/D3/BIG.BIN", Bytes_Of(300000, 9));
  const size_t descriptors = Open_Descriptors();
  // With readers beside the builder, and with none (as on a machine of two cores).
  for (const auto& [helpers, c] : std::vector<std::pair<int, Case>>{
           {3, cases[0]}, {3, cases[1]}, {3, cases[2]}, {0, cases[0]}, {0, cases[2]}}) {
    SCOPED_TRACE(std::string(c.what) + " with " + std::to_string(helpers) + " readers");
    CDImageTestAccess::Set_Helpers(image, helpers);
    const std::string changed = Src(files[431].first).string();
    ASSERT_EQ(image.Start(setup, 0), 0);
    ASSERT_EQ(image.Add_File(Src("many").c_str(), "\\"), 0);
    ASSERT_EQ(image.Finish_DB(info, 0), 1);
    c.change(changed);
    EXPECT_EQ(image.Create_Image(setup, info), -1);
    ASSERT_EQ(image.Close_Image(setup), 0);
    std::string want = c.message;
    want.replace(want.find('%'), 1, changed);
    EXPECT_EQ(Messages(), std::vector<std::string>{want});
    EXPECT_EQ(Open_Descriptors(), descriptors);
    ASSERT_EQ(Clean(), 0);
    fs::remove_all(changed);
    Put(files[431].first, files[431].second);
  }
  // Unchanged, the same tree goes in byte for byte.
  CDImageTestAccess::Set_Helpers(image, 3);
  ASSERT_EQ(Build({{Src("many").string(), "\\"}}), 0) << ::testing::PrintToString(Messages());
  const fs::path out = dir / "out";
  ASSERT_EQ(iso::Extract_Xorriso(Image(), out), 0);
  for (size_t i = 0; i < files.size(); i += 7)
    EXPECT_EQ(Read_File(out / fs::relative(Src(files[i].first), Src("many"))), files[i].second) << files[i].first;
  EXPECT_EQ(Read_File(out / "D3/BIG.BIN"), Bytes_Of(300000, 9));
  EXPECT_EQ(Open_Descriptors(), descriptors);
}

namespace {
CDImage_C* cancelled_image = nullptr;
// Cancels once the builder has copied some files, as Terminate does from the window.
void Cancel_Midway() {
  const ImageFile_C* out = cancelled_image->State().Image_File.get();
  if (out && out->Bytes_Written > 40 * 2048) {
    cancelled_image->Request_Cancel();
    return;
  }
  // Every next check finds the pump due, so the cancel comes a few files on.
  std::this_thread::sleep_for(Pump_Interval + std::chrono::milliseconds(1));
}
}  // namespace

// A cancel while the readers are ahead of the builder ends the build silently, with no file left
// open and no reader left running, and the next build goes through.
TEST_F(ImageWriteTest, CancelWhileFilesAreReadAheadLeavesNothingOpen) {
  for (const auto& [rel, bytes] : Many("cancel", 400)) Put(rel, bytes);
  CDImageTestAccess::Set_Helpers(image, 3);
  const size_t descriptors = Open_Descriptors();
  ASSERT_EQ(image.Start(setup, 0), 0);
  ASSERT_EQ(image.Add_File(Src("cancel").c_str(), "\\"), 0);
  ASSERT_EQ(image.Finish_DB(info, 0), 1);
  cancelled_image = &image;
  Set_Message_Pump(Cancel_Midway);
  const int16_t made = image.Create_Image(setup, info);
  Set_Message_Pump(nullptr);
  EXPECT_EQ(made, -1);
  EXPECT_TRUE(image.State().Cancel);
  const uint64_t copied = image.State().Image_File->Bytes_Written;
  EXPECT_GT(copied, 40u * 2048);
  EXPECT_LT(copied, 18u * 2048 + 400u * 3 * 2048);  // stopped before the last file
  ASSERT_EQ(image.Close_Image(setup), 0);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(Open_Descriptors(), descriptors);
  ASSERT_EQ(Clean(), 0);
  ASSERT_EQ(Build({{Src("cancel").string(), "\\"}}), 0) << ::testing::PrintToString(Messages());
}
