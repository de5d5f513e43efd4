// Collecting sources: CD names, path keys, the work files, the files of the path items and the
// files of the previous session.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "common/iso_readers.h"
#include "image/builder_fixture.h"
#include "image/cd_image_test_access.h"
#include "image/collect_names.h"
#include "iso9660/dir_record_tree.h"
#include "scsi/opcodes.h"

namespace Op = scsi::op;

namespace fs = std::filesystem;

// ---- CD names ----

TEST(CDNames, LevelOneFormOfHostNames) {
  struct Case {
    const char* name;
    bool dir;
    const char* cd;
  } cases[] = {
      {"README.TXT", false, "README.TXT"},        // valid names stay as they are
      {"readme.txt", false, "README.TXT"},
      {"My Report.docx", false, "MY_REPOR.DOC"},  // 8.3, spaces to "_"
      {"archive.tar.gz", false, "ARCHIVE_.GZ"},   // the last dot splits; others become "_"
      {"Makefile", false, "MAKEFILE"},
      {"EMPTY.", false, "EMPTY"},                  // an empty extension has no dot
      {".profile", false, ".PRO"},
      {"a-b+c", false, "A_B_C"},
      {"my.docs", true, "MY_DOCS"},                // directories: no extension, dots become "_"
      {"Photos 2024", true, "PHOTOS_2"},
      {"caf\xc3\xa9", true, "CAF__"},              // every byte outside the d-characters
      {".", false, "_"},                           // never an empty name
      {"REPORT~1.TXT", false, "REPORT_1.TXT"},     // "~" is no d-character on the host
  };
  for (const Case& c : cases) EXPECT_EQ(Level1_Name(c.name, c.dir), c.cd) << c.name;
  EXPECT_EQ(Level1_Name("REPORT~1.TXT", false, true), "REPORT~1.TXT");
}

TEST(CDNames, CollisionsGetNumberedEndingsInTheOrderAdded) {
  const NameOrigin L = NameOrigin::Listing, T = NameOrigin::Typed, D = NameOrigin::Disc;
  struct Case {
    const char* parent;
    const char* name;
    bool dir;
    NameOrigin origin;
    const char* cd;
  } cases[] = {
      {"", "report_final.txt", false, L, "REPORT_F.TXT"},
      {"", "report_first.txt", false, L, "REPORT_1.TXT"},
      {"", "report_fourth.txt", false, L, "REPORT_2.TXT"},
      // The same name again is the same CD name, not a collision.
      {"", "report_first.txt", false, L, "REPORT_1.TXT"},
      // A real file of a collision name's spelling, later or earlier, gets a name of its own.
      {"", "REPORT_1.TXT", false, L, "REPORT_3.TXT"},
      {"", "REPORT_4.TXT", false, L, "REPORT_4.TXT"},
      {"", "report_fifth.txt", false, L, "REPORT_5.TXT"},
      // Host names that differ only in case are two files.
      {"", "Notes.txt", false, L, "NOTES.TXT"},
      {"", "NOTES.TXT", false, L, "NOTES_1.TXT"},
      // A typed CD path is the same name in any case, and meets a listed name of that spelling.
      {"", "docs", true, T, "DOCS"},
      {"", "DOCS", true, T, "DOCS"},
      {"", "docs", true, L, "DOCS"},
      // Another directory has names of its own.
      {"DOCS", "report_first.txt", false, L, "REPORT_F.TXT"},
      // A recorded name meets the host file it was made from, whatever the case and the empty dot.
      {"", "NOTES.TXT", false, D, "NOTES.TXT"},
      {"", "makefile", false, L, "MAKEFILE"},
      {"", "MAKEFILE.", false, D, "MAKEFILE"},
      // Directories collide the same way, without an extension.
      {"", "photos 2024", true, L, "PHOTOS_2"},
      {"", "photos 2025", true, L, "PHOTOS_1"},
      // Older discs' "~" endings keep their spelling, and a name given again meets them.
      {"OLD", "REPORT_F.TXT", false, D, "REPORT_F.TXT"},
      {"OLD", "REPORT~1.TXT", false, D, "REPORT~1.TXT"},
      {"OLD", "report~1.txt", false, T, "REPORT~1.TXT"},
      {"OLD", "report_first.txt", false, L, "REPORT_1.TXT"},
  };
  CDNames names;
  for (const Case& c : cases) EXPECT_EQ(names.Map(c.parent, c.name, c.dir, c.origin), c.cd) << c.parent << "\\" << c.name;
}

TEST(CDNames, LongRunsOfAlikeNamesShortenTheBase) {
  CDNames names;
  std::string last;
  for (int i = 0; i < 120; ++i) last = names.Map("D", "longname_" + std::to_string(i) + ".dat", false, NameOrigin::Listing);
  EXPECT_EQ(last, "LONG_119.DAT");
  EXPECT_EQ(names.Map("D", "longname_10.dat", false, NameOrigin::Listing), "LONGN_10.DAT");
  EXPECT_EQ(names.Map("D", "longname_9.dat", false, NameOrigin::Listing), "LONGNA_9.DAT");
  // Every name given out is a level 1 name of d-characters only, and no two are alike.
  std::unordered_set<std::string> seen;
  for (int i = 0; i < 120; ++i) {
    const std::string cd = names.Map("D", "longname_" + std::to_string(i) + ".dat", false, NameOrigin::Listing);
    EXPECT_EQ(Level1_Name(cd, false), cd);
    EXPECT_TRUE(seen.insert(cd).second) << cd;
  }
}

// ---- Path keys ----

TEST(PathKeys, KeysAndPaths) {
  Dir_Key a, b;
  CDImage_C::Make_Key(a, "\\A\\B.TXT");
  CDImage_C::Make_Key(b, "a/b.txt");
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  EXPECT_EQ(a.Depth, 2);
  EXPECT_STREQ(a.Names[1], "B.TXT");

  const Dir_Key zero{};
  for (const char* root : {"", "\\", "/"}) {
    CDImage_C::Make_Key(a, root);
    EXPECT_EQ(std::memcmp(&a, &zero, sizeof a), 0) << root;
  }

  // Components past the eighth are counted but never stored beyond the key.
  CDImage_C::Make_Key(a, "1\\2\\3\\4\\5\\6\\7\\8\\9");
  EXPECT_EQ(a.Depth, 9);
  EXPECT_STREQ(a.Names[7], "8");

  char text[128];
  CDImage_C::Make_Key(a, "\\DOCS\\SUB\\README.TXT");
  CDImage_C::Key_Path(a, 3, text, sizeof text);
  EXPECT_STREQ(text, "DOCS\\SUB\\README.TXT");
  CDImage_C::Key_Path(a, 2, text, sizeof text);
  EXPECT_STREQ(text, "DOCS\\SUB");
  CDImage_C::Key_Path(a, 0, text, sizeof text);
  EXPECT_STREQ(text, "");
  CDImage_C::Key_Path(a, -1, text, sizeof text);
  EXPECT_STREQ(text, "DOCS");
  CDImage_C::Key_Path(a, 3, text, 8);  // bounded by the caller's buffer
  EXPECT_STREQ(text, "DOCS\\SU");
}

// ---- Start, close and delete ----

using CollectTest = BuilderTest;

TEST_F(CollectTest, StartCreatesTheWorkFilesAndDeleteRemovesThem) {
  ASSERT_EQ(image.Start(setup, 0), 0);
  EXPECT_EQ(image.State().Layout.Session_Start, 0u);
  EXPECT_EQ(image.State().Layout.Next_Block, 18u);
  for (const char* f : {"IMAGE.FIL", "IMAGEDB.DAT", "PATHTBLL", "PATHTBLM", "DIRFILE"})
    EXPECT_TRUE(fs::exists(Work() / f)) << f;
  ASSERT_EQ(image.Close_Image(setup), 0);
  EXPECT_EQ(image.Close_Image(setup), 0);  // closing twice is harmless

  // The work files of an unfinished session are not overwritten by a new build.
  EXPECT_EQ(image.Start(setup, 0), -1);
  ASSERT_EQ(Messages().size(), 1u);

  // A later stage reopens them.
  ASSERT_EQ(image.Start(setup, 1), 0);
  ASSERT_EQ(image.Close_Image(setup), 0);
  ASSERT_EQ(Clean(), 0);
  EXPECT_FALSE(fs::exists(Work()));
  EXPECT_TRUE(Messages().empty());
}

TEST_F(CollectTest, StartReportsEveryFailureAndReleasesWhatItOpened) {
  // Reopening files that were never made: the database and every work file are missing.
  ASSERT_EQ(fs::create_directory(Work()), true);
  EXPECT_EQ(image.Start(setup, 1), -1);
  const auto m = Messages();
  ASSERT_GE(m.size(), 3u);
  EXPECT_NE(std::find(m.begin(), m.end(), "Program Error|Unable to open directory DB in Start"), m.end());
  EXPECT_NE(std::find(m.begin(), m.end(), "Program Error|Unable to open image file"), m.end());
  EXPECT_EQ(m.back().rfind("Unable to open the type L path table file in start|", 0), 0u) << m.back();
  EXPECT_EQ(image.State().Work_Files_Open, 0);
  EXPECT_EQ(image.State().Image_File, nullptr);
  EXPECT_EQ(image.State().Path_L_File, nullptr);
}

// ---- Adding files ----

TEST_F(CollectTest, FilesTakeConsecutiveBlocksInTheOrderAdded) {
  const std::string f0 = Put("zero", ""), f1 = Put("one", Bytes_Of(2048, 1)), f2 = Put("two", Bytes_Of(2049, 2));
  ASSERT_EQ(image.Start(setup, 0), 0);
  ASSERT_EQ(image.Add_File(f0.c_str(), "\\Z.BIN"), 0);
  ASSERT_EQ(image.Add_File(f1.c_str(), "\\A.BIN"), 0);
  ASSERT_EQ(image.Add_File(f2.c_str(), "M.BIN"), 0);
  EXPECT_EQ(image.State().Layout.Next_Block, 18u + 1 + 1 + 2);
  ASSERT_EQ(image.Close_Image(setup), 0);

  const auto recs = Records();
  ASSERT_EQ(recs.size(), 3u);
  struct Want {
    const char* path;
    uint32_t extent, blocks, length;
  } want[] = {{"A.BIN", 19, 1, 2048}, {"M.BIN", 20, 2, 2049}, {"Z.BIN", 18, 1, 0}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Path_Of(recs[i]), want[i].path);
    EXPECT_EQ(recs[i].Kind, Image_Rec::Kind_File);
    EXPECT_EQ(recs[i].Extent(), want[i].extent);
    EXPECT_EQ(recs[i].Blocks(), want[i].blocks);
    EXPECT_EQ(recs[i].Data_Length(), want[i].length);
    EXPECT_EQ(recs[i].New_File, 1);
    EXPECT_EQ(recs[i].Version(), 1);
  }
  EXPECT_EQ(std::string(recs[0].Source_Path), f1);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(CollectTest, DepthEightIsAcceptedAndNineRefused) {
  const std::string f = Put("f", "x");
  ASSERT_EQ(image.Start(setup, 0), 0);
  EXPECT_EQ(image.Add_File(f.c_str(), "\\1\\2\\3\\4\\5\\6\\7\\8"), 0);
  EXPECT_EQ(image.Add_File(f.c_str(), "\\1\\2\\3\\4\\5\\6\\7\\8\\9"), -1);
  EXPECT_EQ(Messages(), std::vector<std::string>{"User Error|The maximum depth of 8 has been exceeded"});

  // The same through a source tree: a directory item at depth 7 whose tree goes two deeper.
  Put("deep/a/b", "y");
  EXPECT_EQ(image.Add_File(Src("deep").c_str(), "\\1\\2\\3\\4\\5\\6\\7"), -1);
  EXPECT_EQ(Messages(), std::vector<std::string>{"User Error|The maximum depth of 8 has been exceeded"});
}

TEST_F(CollectTest, SourcesThatAreNotFilesOrDirectories) {
  ASSERT_EQ(image.Start(setup, 0), 0);
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(image.Add_File(fifo.c_str(), "\\F"), -1);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"User Message|Source file is not a regular file",
                                                   "A named pipe (FIFO)|" + fifo}));
  const std::string missing = (dir / "missing").string();
  EXPECT_EQ(image.Add_File(missing.c_str(), "\\F"), -1);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Unable to stat source file|" + missing + ": No such file or directory"});
  // A source path that would not fit its record is refused rather than cut short; the message keeps
  // the path's end.
  const std::string longer = (dir / std::string(250, 'x')).string();
  EXPECT_EQ(image.Add_File(longer.c_str(), "\\F"), -1);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Source path is longer than 255 bytes|" + longer});
}

namespace {
// Expected messages with the entry's path in place of the "%" they hold.
std::vector<std::string> With_Path(std::vector<std::string> lines, const std::string& path) {
  for (std::string& line : lines) {
    const size_t at = line.find('%');
    if (at != std::string::npos) line.replace(at, 1, path);
  }
  return lines;
}
}  // namespace

// Inside a tree every entry that cannot become a file is named, with what it is.
TEST_F(CollectTest, EntriesOfATreeThatAreNotFilesAreNamed) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    std::vector<std::string> tail;  // the messages after the first, with the entry's path for %
  };
  const std::vector<Case> cases = {
      {"fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       {"User Message|Source file is not a regular file", "A named pipe (FIFO)|%"}},
      {"dangling link", [](const std::string& p) { fs::create_symlink("nowhere", p); },
       {"User Message|Source file is not a regular file", "A symbolic link that leads nowhere|%"}},
      {"socket",
       [](const std::string& p) {
         const int s = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un a = {};
         a.sun_family = AF_UNIX;
         ASSERT_LT(p.size(), sizeof a.sun_path);
         std::strcpy(a.sun_path, p.c_str());
         ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
         close(s);
       },
       {"User Message|Source file is not a regular file", "A socket|%"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Src("t"));
    Put("t/ok.txt", "fine");
    const std::string entry = Src("t/odd").string();
    c.make(entry);
    ASSERT_EQ(image.Start(setup, 0), 0);
    EXPECT_EQ(image.Add_File(Src("t").c_str(), "\\T"), -1);
    EXPECT_EQ(Messages(), With_Path(c.tail, entry));
    image.Close_Image(setup);
    ASSERT_EQ(Clean(), 0);
  }
  // A device: /dev/null as the item itself.
  ASSERT_EQ(image.Start(setup, 0), 0);
  EXPECT_EQ(image.Add_File("/dev/null", "\\N"), -1);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"User Message|Source file is not a regular file",
                                                   "A character device|/dev/null"}));
}

// Sizes at the 32-bit edge of a data length, as sparse files.
TEST_F(CollectTest, FilesOfFourGibibytesAreRefusedAndOneByteLessTaken) {
  const uint64_t four_gib = uint64_t(1) << 32;
  const std::string just_fits = Put("big/fits", ""), too_big = Put("big/too", "");
  fs::resize_file(just_fits, four_gib - 1);
  fs::resize_file(too_big, four_gib);
  ASSERT_EQ(image.Start(setup, 0), 0);
  ASSERT_EQ(image.Add_File(just_fits.c_str(), "\\FITS"), 0);
  EXPECT_EQ(image.State().Layout.Next_Block, 18u + 2097152u);
  EXPECT_EQ(image.Add_File(too_big.c_str(), "\\TOO"), -1);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Source file over the limit of 4294967295 bytes|" + too_big});
  ASSERT_EQ(image.Close_Image(setup), 0);
  const auto recs = Records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].Data_Length(), 0xFFFFFFFFu);
  EXPECT_EQ(recs[0].Blocks(), 2097152u);
}

// A source that cannot be read is found while the database is made (root reads anything: the
// command-line test covers permission bits as an ordinary user).
TEST_F(CollectTest, ASourceThatCannotBeOpenedIsNamedWithTheReason) {
  const std::string f = Put("locked/f.txt", "secret");
  ASSERT_EQ(chmod(f.c_str(), 0), 0);
  const bool root_reads = access(f.c_str(), R_OK) == 0;
  ASSERT_EQ(image.Start(setup, 0), 0);
  if (root_reads) {
    EXPECT_EQ(image.Add_File(Src("locked").c_str(), "\\L"), 0);
    GTEST_SKIP() << "permission bits do not stop this user's reads";
  }
  EXPECT_EQ(image.Add_File(Src("locked").c_str(), "\\L"), -1);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Unable to open source file|" + f + ": Permission denied"});
}

// Deep in a tree whose directories are listed ahead of the walk on other threads, the one entry
// that fails is named alone, as the walk reaches it; the tree without it goes in whole.
TEST_F(CollectTest, AFailingEntryDeepInAWideTreeIsNamedAlone) {
  for (int d = 0; d < 30; ++d)
    for (int f = 0; f < 20; ++f)
      Put("wide/D" + std::to_string(d / 6) + "/S" + std::to_string(d) + "/F" + std::to_string(f) + ".TXT", "x");
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    std::vector<std::string> messages;  // % stands for the entry's path
    bool needs_permissions;             // skipped where permission bits do not stop this user
  };
  const std::vector<Case> cases = {
      {"dangling link", [](const std::string& p) { fs::create_symlink("nowhere", p); },
       {"User Message|Source file is not a regular file", "A symbolic link that leads nowhere|%"}, false},
      {"unreadable file",
       [](const std::string& p) {
         std::ofstream(p) << "secret";
         fs::permissions(p, fs::perms::none);
       },
       {"Unable to open source file|%: Permission denied"}, true},
      {"unreadable directory",
       [](const std::string& p) {
         fs::create_directory(p);
         std::ofstream(p + "/inner.txt") << "x";
         fs::permissions(p, fs::perms::none);
       },
       {"Unable to open the directory specified|Permission denied"}, true},
  };
  const bool root_reads = access("/etc/shadow", R_OK) == 0;
  const std::string entry = Src("wide/D3/S21/ODD").string();
  CDImageTestAccess::Set_Helpers(image, 3);  // listed ahead, whatever the host's cores
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_permissions && root_reads) continue;
    c.make(entry);
    ASSERT_EQ(image.Start(setup, 0), 0);
    EXPECT_EQ(image.Add_File(Src("wide").c_str(), "\\"), -1);
    EXPECT_EQ(Messages(), With_Path(c.messages, entry));
    image.Close_Image(setup);
    ASSERT_EQ(Clean(), 0);
    if (!fs::is_symlink(entry)) fs::permissions(entry, fs::perms::owner_all);
    fs::remove_all(entry);
  }
  ASSERT_EQ(image.Start(setup, 0), 0);
  ASSERT_EQ(image.Add_File(Src("wide").c_str(), "\\"), 0);
  ASSERT_EQ(image.Close_Image(setup), 0);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(Records().size(), 600u);
}

TEST_F(CollectTest, DirectoryTreesKeepListingOrderAndMapNames) {
  Put("tree/Read Me.txt", "a");
  Put("tree/sub dir/deeper/x.c", "bb");
  Put("tree/report_final.txt", "c");
  Put("tree/report_first.txt", "d");
  fs::create_directories(Src("tree/empty/emptier"));  // directories without files add nothing
  ASSERT_EQ(image.Start(setup, 0), 0);
  ASSERT_EQ(image.Add_File(Src("tree").c_str(), "\\Backup\\"), 0);
  ASSERT_EQ(image.Close_Image(setup), 0);

  // What the host listing order makes of it: extents in listing order, depth first; of the two
  // report files the one listed first keeps the plain name.
  std::vector<std::string> expected;
  bool report_seen = false;
  for (const auto& e : fs::directory_iterator(Src("tree"))) {
    const std::string n = e.path().filename().string();
    if (n == "Read Me.txt") expected.push_back("BACKUP\\READ_ME.TXT");
    if (n == "sub dir") expected.push_back("BACKUP\\SUB_DIR\\DEEPER\\X.C");
    if (n.rfind("report_", 0) == 0) {
      expected.push_back(report_seen ? "BACKUP\\REPORT_1.TXT" : "BACKUP\\REPORT_F.TXT");
      report_seen = true;
    }
  }
  std::vector<Image_Rec> recs = Records();
  std::sort(recs.begin(), recs.end(), [](const Image_Rec& a, const Image_Rec& b) { return a.Extent() < b.Extent(); });
  std::vector<std::string> got;
  uint32_t next_extent = 18;
  for (const Image_Rec& r : recs) {
    EXPECT_EQ(r.Extent(), next_extent);
    next_extent += r.Blocks();
    got.push_back(Path_Of(r));
  }
  EXPECT_EQ(got, expected);
}

TEST_F(CollectTest, TheSameCDPathTwiceNamesBothSources) {
  const std::string a = Put("a/x.txt", "1"), b = Put("b/x.txt", "2");
  ASSERT_EQ(image.Start(setup, 0), 0);
  ASSERT_EQ(image.Add_File(a.c_str(), "\\X.TXT"), 0);
  EXPECT_EQ(image.Add_File(b.c_str(), "x.txt"), -1);
  const std::vector<std::string> want = {"CD destination file specified twice|\\X.TXT", "First source|" + a,
                                         "Second source|" + b};
  EXPECT_EQ(Messages(), want);
  // Two trees that meet in one directory collide the same way on a shared name.
  EXPECT_EQ(image.Add_File(Src("b").c_str(), "\\"), -1);
  EXPECT_EQ(Messages(), want);
  Put("c/d/x.txt", "3");
  ASSERT_EQ(image.Add_File(a.c_str(), "\\D\\X.TXT"), 0);
  EXPECT_EQ(image.Add_File(Src("c").c_str(), "\\"), -1);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"CD destination file specified twice|\\D\\X.TXT",
                                                   "First source|" + a, "Second source|" + Src("c/d/x.txt").string()}));
}

TEST_F(CollectTest, ALinkBackUpTheTreeIsReportedAsALoop) {
  Put("loop/a/f.txt", "x");
  fs::create_directory_symlink(Src("loop"), Src("loop/a/back"));
  ASSERT_EQ(image.Start(setup, 0), 0);
  EXPECT_EQ(image.Add_File(Src("loop").c_str(), "\\L"), -1);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Loop: a link leads back up the source tree|" + Src("loop/a/back").string()});
}

TEST_F(CollectTest, CancelStopsTheWalkSilently) {
  for (int i = 0; i < 5; ++i) Put("many/f" + std::to_string(i), "x");
  ASSERT_EQ(image.Start(setup, 0), 0);
  image.Request_Cancel();
  EXPECT_EQ(image.Add_File(Src("many").c_str(), "\\M"), -1);
  EXPECT_TRUE(Messages().empty());
  // Start clears the flag.
  ASSERT_EQ(image.Close_Image(setup), 0);
  ASSERT_EQ(Clean(), 0);
  ASSERT_EQ(image.Start(setup, 0), 0);
  EXPECT_EQ(image.State().Cancel, 0);
}

// ---- The previous session ----

class PreviousSessionTest : public BuilderTest {
protected:
  // Makes a first session on the disc with genisoimage from src/old (level 1 names, no Rock Ridge).
  void Write_Genisoimage_Session(const std::vector<std::string>& extra = {}) {
    Write_Session_Of({"genisoimage", "-quiet"}, extra);
  }
  // The same with another mastering program: its command and options before "-o".
  void Write_Session_Of(const std::vector<std::string>& maker, const std::vector<std::string>& extra = {}) {
    const fs::path iso = dir / "old.iso";
    std::vector<std::string> argv = maker;
    argv.insert(argv.end(), {"-o", iso.string()});
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(Src("old").string());
    ASSERT_EQ(iso::Run_Program(argv).status, 0);
    std::ifstream in(iso, std::ios::binary);
    uint8_t block[2048];
    in.seekg(16 * 2048);
    in.read(reinterpret_cast<char*>(block), sizeof block);
    PriVolDesc desc;
    desc.Parse(block);
    ASSERT_EQ(Cut_Image_File(iso.c_str(), device, desc, 0, 0), 0);
    ASSERT_EQ(Query_CD(info, device), 0);
    ASSERT_EQ(info.Sessions, 1);
    Drain();
    display.shown.clear();
  }
};

TEST_F(PreviousSessionTest, GenisoimageFilesAreCarriedIntoTheNextSession) {
  Put("old/README", "old readme\n");
  Put("old/KEEP.TXT", Bytes_Of(5000, 3));
  Put("old/DOCS/GUIDE.TXT", Bytes_Of(3000, 4));
  Put("old/DOCS/SUB/DEEP.BIN", Bytes_Of(70000, 5));
  Write_Genisoimage_Session();

  const std::string readme = Put("new/readme", "new readme\n");
  const std::string added = Put("new/added.txt", "added");
  ASSERT_EQ(Build({{readme, "\\README"}, {added, "\\DOCS\\ADDED.TXT"}}), 0) << ::testing::PrintToString(Messages());
  ASSERT_EQ(Cut(), 0) << ::testing::PrintToString(Messages());
  ASSERT_EQ(info.Sessions, 2);

  const auto recs = Records();
  std::map<std::string, const Image_Rec*> by_path;
  for (const Image_Rec& r : recs) by_path[Path_Of(r)] = &r;
  ASSERT_TRUE(by_path.count("README"));
  EXPECT_EQ(by_path["README"]->Version(), 2);  // replaces the old README;1
  EXPECT_EQ(by_path["README"]->New_File, 1);
  ASSERT_TRUE(by_path.count("DOCS\\SUB\\DEEP.BIN"));
  EXPECT_EQ(by_path["DOCS\\SUB\\DEEP.BIN"]->New_File, 0);
  EXPECT_LT(by_path["DOCS\\SUB\\DEEP.BIN"]->Extent(), image.State().Layout.Session_Start);

  // The disc as a CD-ROM drive shows it: the last session, with the old files where they were.
  const uint32_t start = image.State().Layout.Session_Start;
  const iso::Result x = iso::Xorriso(Disc(), start);
  EXPECT_TRUE(x.ok) << x.run.err;
  const iso::Tree want = {{"/README", {false, 11}},         {"/KEEP.TXT", {false, 5000}},
                          {"/DOCS", {true, 0}},             {"/DOCS/GUIDE.TXT", {false, 3000}},
                          {"/DOCS/ADDED.TXT", {false, 5}},  {"/DOCS/SUB", {true, 0}},
                          {"/DOCS/SUB/DEEP.BIN", {false, 70000}}};
  EXPECT_EQ(x.tree, want) << iso::Describe(x.tree);
  const fs::path out = dir / "out";
  ASSERT_EQ(iso::Extract_Xorriso(Disc(), out, start), 0);
  EXPECT_EQ(Read_File(out / "README;2"), "new readme\n");  // xorriso keeps a version other than 1
  EXPECT_EQ(Read_File(out / "DOCS/SUB/DEEP.BIN"), Bytes_Of(70000, 5));
  EXPECT_EQ(Read_File(out / "KEEP.TXT"), Bytes_Of(5000, 3));

  const fs::path view = dir / "view.iso";
  ASSERT_TRUE(iso::Session_View(Disc(), "", start, view));
  EXPECT_EQ(iso::Check_All(view, want), "");
}

// Sessions as other programs write them, with Rock Ridge, Joliet, long or versionless names: every
// check of the previous session passes and every file is carried.
TEST_F(PreviousSessionTest, SessionsOfOtherRecordersAreCarried) {
  const std::vector<std::vector<std::string>> makers = {
      {"genisoimage", "-quiet", "-R"},      {"genisoimage", "-quiet", "-J"},
      {"genisoimage", "-quiet", "-R", "-J"}, {"genisoimage", "-quiet", "-N", "-d"},
      {"genisoimage", "-quiet", "-l"},       {"xorriso", "-as", "mkisofs", "-quiet"},
      {"xorriso", "-as", "mkisofs", "-quiet", "-J", "-iso-level", "3"},
  };
  for (size_t i = 0; i < makers.size(); ++i) {
    SCOPED_TRACE(::testing::PrintToString(makers[i]));
    if (i > 0) {
      TearDown();
      fs::remove_all(dir / "src");
      fs::remove_all(Work());
      fs::remove(Disc());
      fs::remove(Disc().string() + ".toc");
      SetUp();
    }
    Put("old/README", "old readme\n");
    Put("old/DOCS/GUIDE.TXT", Bytes_Of(3000, 4));
    Put("old/DOCS/SUB/DEEP.BIN", Bytes_Of(70000, 5));
    for (int f = 0; f < 90; ++f) Put("old/MANY/FILE" + std::to_string(f) + ".DAT", std::string(size_t(f), 'x'));
    Write_Session_Of(makers[i]);
    const std::string n = Put("new/n.txt", "n");
    ASSERT_EQ(Build({{n, "\\N.TXT"}}), 0) << ::testing::PrintToString(Messages());
    size_t carried = 0;
    for (const Image_Rec& r : Records()) carried += r.Kind == Image_Rec::Kind_File && r.New_File == 0;
    EXPECT_EQ(carried, 93u);
  }
}

TEST_F(PreviousSessionTest, IgnoringPreviousSessionsLeavesTheOldFilesOut) {
  Put("old/OLD.TXT", "o");
  Write_Genisoimage_Session();
  setup.Ignore_Previous = 1;
  const std::string f = Put("new/n.txt", "n");
  ASSERT_EQ(Build({{f, "\\N.TXT"}}), 0);
  const auto recs = Records();
  ASSERT_EQ(recs.size(), 2u);  // the root and the new file
  EXPECT_EQ(Path_Of(recs[1]), "N.TXT");
}

// Bad data on the disc: a session of the virtual disc whose directory bytes are changed in place.
class BadDiscTest : public PreviousSessionTest {
protected:
  // Rewrites bytes of the disc file, then reloads the disc.
  void Patch(uint32_t block, uint32_t offset, const std::vector<uint8_t>& bytes) {
    Aspi::Shutdown();
    std::fstream f(Disc(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(block) * 2048 + offset);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    f.close();
    Start_Writer(Writer_Config());
    setup.Writer = device;
    ASSERT_EQ(Query_CD(info, device), 0);
    Drain();
  }
  // Where a directory record of the old session lies: its block and offset, found by its name.
  bool Find(const char* name, uint32_t& block, uint32_t& offset) {
    std::ifstream in(Disc(), std::ios::binary);
    std::string disc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A directory record's identifier follows its length byte; path table records differ there.
    const size_t len = std::strlen(name);
    for (size_t at = disc.find(name); at != std::string::npos; at = disc.find(name, at + 1)) {
      if (at < 33 || uint8_t(disc[at - 1]) != len) continue;
      block = uint32_t((at - 33) / 2048);
      offset = uint32_t((at - 33) % 2048);
      return true;
    }
    return false;
  }
  int Finish() {
    const std::string f = Put("new/n.txt", "n");
    if (image.Start(setup, 0) != 0) return -2;
    if (image.Add_File(f.c_str(), "\\N.TXT") != 0) return -2;
    return image.Finish_DB(info, 0);
  }
  void Old_Tree() {
    Put("old/A.TXT", "a");
    Put("old/DIR/B.TXT", "b");
    Put("old/DIR/SUB/C.TXT", "c");
    Write_Genisoimage_Session();
  }
};

TEST_F(BadDiscTest, ARecordReachingPastItsBlock) {
  // Enough files that the directory's first block ends with a record close to its end.
  for (int i = 0; i < 60; ++i) Put("old/DIR/F" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".TXT", "f");
  Write_Genisoimage_Session();
  uint32_t block = 0, offset = 0;
  for (int i = 0; i < 60 && offset < 1900; ++i) {
    const std::string name = "F" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".TXT;1";
    ASSERT_TRUE(Find(name.c_str(), block, offset)) << name;
  }
  ASSERT_GT(offset, 1900u);
  Patch(block, offset, {uint8_t(2048 - offset + 2)});
  EXPECT_EQ(Finish(), -1);
  EXPECT_EQ(Messages(), std::vector<std::string>{"User Message|The CD Directory structure is in error"});
}

TEST_F(BadDiscTest, ADirectoryThatLoopsBackToTheRoot) {
  Old_Tree();
  uint32_t block, offset;
  ASSERT_TRUE(Find("SUB", block, offset));
  uint8_t extent[8];
  iso9660::Put_Both32(extent, info.Root.Extent);
  Patch(block, offset + 2, std::vector<uint8_t>(extent, extent + 8));
  EXPECT_EQ(Finish(), -1);
  EXPECT_EQ(Messages(), std::vector<std::string>{"User Message|The CD Directory structure is in error"});
}

TEST_F(BadDiscTest, AbsurdLengthsAndExtents) {
  Old_Tree();
  uint32_t block, offset;
  ASSERT_TRUE(Find("DIR", block, offset));
  uint8_t length[8];
  iso9660::Put_Both32(length, 0xFFFFF800u);
  Patch(block, offset + 10, std::vector<uint8_t>(length, length + 8));
  EXPECT_EQ(Finish(), -1);
  EXPECT_EQ(Messages(), std::vector<std::string>{"User Message|The CD Directory structure is in error"});

  // A file pointing into the space of the new session.
  ASSERT_EQ(image.Close_Image(setup), 0);
  ASSERT_EQ(Clean(), 0);
  Patch(block, offset + 10, {0, 8, 0, 0, 0, 0, 8, 0});  // the directory is whole again
  ASSERT_TRUE(Find("A.TXT;1", block, offset));
  uint8_t extent[8];
  iso9660::Put_Both32(extent, 300000);
  Patch(block, offset + 2, std::vector<uint8_t>(extent, extent + 8));
  EXPECT_EQ(Finish(), -1);
  EXPECT_EQ(Messages(), std::vector<std::string>{"User Message|The CD Directory structure is in error"});
}

// A disc whose previous session cannot be read is refused before anything is written; ignoring
// the previous sessions writes the session without them.
class UnreadableSessionTest : public BadDiscTest {
public:
  // For the table's spoilers.
  using BadDiscTest::Find;
  using BadDiscTest::Patch;
  using BuilderTest::info;
  using BuilderTest::writer;

  // A first session of A.TXT, DIR\B.TXT, DIR\C.TXT and DIR\SUB\C.TXT, written by this program
  // (directories of exact lengths) or by genisoimage (whole blocks). B and C differ in one bit.
  void Old_Tree(bool own) {
    Put("old/DIR/C.TXT", "c2");
    if (!own) return BadDiscTest::Old_Tree();
    Put("old/A.TXT", "a");
    Put("old/DIR/B.TXT", "b");
    Put("old/DIR/SUB/C.TXT", "c");
    ASSERT_EQ(Build({{Src("old").string(), "\\"}}), 0) << ::testing::PrintToString(Messages());
    ASSERT_EQ(Cut(), 0) << ::testing::PrintToString(Messages());
    ASSERT_EQ(Clean(), 0);
    Drain();
  }
  std::string Disc_Bytes() const { return Read_File(Disc()) + "\n--toc--\n" + Read_File(Disc().string() + ".toc"); }
  // The record in its parent of the directory or file called name.
  DirRec Record_Of(const char* name) {
    uint32_t block = 0, offset = 0;
    EXPECT_TRUE(Find(name, block, offset)) << name;
    std::ifstream in(Disc(), std::ios::binary);
    in.seekg(std::streamoff(block) * 2048 + offset);
    uint8_t rec[256] = {};
    in.read(reinterpret_cast<char*>(rec), sizeof rec);
    DirRec r;
    r.Parse(rec, sizeof rec);
    return r;
  }
  void Patch_At(const char* name, uint32_t delta, const std::vector<uint8_t>& bytes) {
    uint32_t block = 0, offset = 0;
    ASSERT_TRUE(Find(name, block, offset)) << name;
    Patch(block, offset + delta, bytes);
  }
  // The old files the database carries: their extents and lengths.
  std::multiset<std::pair<uint32_t, uint32_t>> Carried() {
    std::multiset<std::pair<uint32_t, uint32_t>> carried;
    for (const Image_Rec& r : Records())
      if (r.Kind == Image_Rec::Kind_File && r.New_File == 0) carried.insert({r.Extent(), r.Data_Length()});
    return carried;
  }
};

struct Unreadable {
  const char* what;
  // Spoils the disc: bytes patched into the disc file, or a fault rule of the writer.
  std::function<void(UnreadableSessionTest&)> spoil;
  bool read_failure = false;  // the message is the read failure's, not the structure's
};

void PrintTo(const Unreadable& u, std::ostream* os) { *os << u.what; }

class UnreadableSession : public UnreadableSessionTest,
                          public ::testing::WithParamInterface<std::tuple<Unreadable, bool>> {};

TEST_P(UnreadableSession, IsRefusedBeforeAnythingIsWritten) {
  const auto& [c, own] = GetParam();
  Old_Tree(own);
  c.spoil(*this);
  const std::string before = Disc_Bytes();
  // Writing straight to the CD, as the job does by default: nothing that writes may have gone out.
  setup.Image_Mode = CDSetup_T::Mode_Direct;
  writer->Clear_Log();
  EXPECT_EQ(Finish(), -1);
  EXPECT_FALSE(writer->Command_Log().empty());  // the session was read
  for (const auto& command : writer->Command_Log())
    for (const uint8_t writes : {Op::Write_10, Op::Synchronize_Cache, Op::Start_Write, Op::Fixate, Op::Recover})
      EXPECT_NE(command.Opcode(), writes);
  setup.Image_Mode = CDSetup_T::Mode_New_Image;
  const auto m = Messages();
  if (c.read_failure) {
    // The device layer's lines on the failed command come first.
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.back(), "User Message|Failure reading device in add cd directory");
  } else {
    EXPECT_EQ(m, std::vector<std::string>{"User Message|The CD Directory structure is in error"});
  }
  ASSERT_EQ(image.Close_Image(setup), 0);
  ASSERT_EQ(Clean(), 0);
  EXPECT_EQ(Disc_Bytes(), before);

  setup.Ignore_Previous = 1;
  const std::string f = Put("new/n.txt", "n");
  ASSERT_EQ(Build({{f, "\\N.TXT"}}), 0) << ::testing::PrintToString(Messages());
  const auto recs = Records();
  ASSERT_EQ(recs.size(), 2u);  // the root and the new file
  EXPECT_EQ(Path_Of(recs[1]), "N.TXT");
  EXPECT_TRUE(Messages().empty());
}

namespace {

std::function<void(UnreadableSessionTest&)> Pvd(uint32_t offset, std::vector<uint8_t> bytes) {
  return [=](UnreadableSessionTest& t) { t.Patch(16, offset, bytes); };
}
std::function<void(UnreadableSessionTest&)> At(const char* name, uint32_t delta, std::vector<uint8_t> bytes) {
  return [=](UnreadableSessionTest& t) { t.Patch_At(name, delta, bytes); };
}

const Unreadable Unreadable_Discs[] = {
    {"ZeroedDescriptor", Pvd(0, std::vector<uint8_t>(2048, 0))},
    {"DescriptorType", Pvd(0, {2})},
    {"StandardIdentifier", Pvd(1, {'C', 'D', '0', '0', '2'})},
    {"DescriptorVersion", Pvd(6, {2})},
    {"RootRecordLength0", Pvd(156, {0})},
    {"RootNotADirectory", Pvd(156 + 25, {0})},
    {"RootLength0", Pvd(156 + 10, {0, 0, 0, 0, 0, 0, 0, 0})},
    {"RootBeyondTheSession", Pvd(156 + 2, {0, 0, 1, 0, 0, 1, 0, 0})},
    {"PathTableBeyondTheSession", Pvd(140, {0, 0, 1, 0})},
    {"RecordLength0", At("A.TXT;1", 0, {0})},
    {"RecordLength1", At("A.TXT;1", 0, {1})},
    {"RecordLength255", At("A.TXT;1", 0, {255})},
    {"DirectoryLength0", At("DIR", 10, {0, 0, 0, 0, 0, 0, 0, 0})},
    {"DirectoryThatSaysItIsAFile", At("DIR", 25, {0})},
    {"FileThatSaysItIsADirectory", At("A.TXT;1", 25, {2})},
    {"DirectoryReadAsZeros",
     [](UnreadableSessionTest& t) { t.Patch(t.Record_Of("SUB").Extent, 0, std::vector<uint8_t>(2048, 0)); }},
    {"RootReadAsZeros", [](UnreadableSessionTest& t) { t.Patch(t.info.Root.Extent, 0, std::vector<uint8_t>(2048, 0)); }},
    {"ExtentByteFlipped",
     [](UnreadableSessionTest& t) {
       uint32_t block = 0, offset = 0;
       ASSERT_TRUE(t.Find("B.TXT;1", block, offset));
       t.writer->Add_Fault(FaultRule::Flip_Block(block, offset + 3, 0x01));
     }},
    {"PathTableByteFlipped",
     [](UnreadableSessionTest& t) { t.writer->Add_Fault(FaultRule::Flip_Block(t.info.Path_L, 10 + 2, 0x04)); }},
    {"DirectoryUnreadable", [](UnreadableSessionTest& t) { t.writer->Add_Fault(FaultRule::Fail(Op::Read_10, 2, 3, 0x11)); },
     true},
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(BadDiscs, UnreadableSession,
                         ::testing::Combine(::testing::ValuesIn(Unreadable_Discs), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).what) +
                                  (std::get<1>(info.param) ? "_Own" : "_Genisoimage");
                         });

// Every byte of the first session's directories and path table changed in turn, in several ways:
// each change is found, or the files are carried whole (the same extents and lengths; a changed
// letter of a name or a date cannot be told from a real one and does no harm). The session is
// this program's (exact directory lengths) or genisoimage's (whole blocks).
class ChangedByte : public UnreadableSessionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ChangedByte, IsFoundOrHarmless) {
  Old_Tree(GetParam());
  // Thousands of databases are made and removed: on a memory file system their syncs cost nothing.
  std::string shm = "/dev/shm/starloom-test-XXXXXX";
  const bool in_memory = fs::is_directory("/dev/shm") && mkdtemp(shm.data()) != nullptr;
  struct Gone {
    std::string path;
    ~Gone() {
      if (!path.empty()) fs::remove_all(path);
    }
  } gone{in_memory ? shm : std::string()};
  if (in_memory) Move_Work(fs::path(shm) / "WORK");
  struct Place {
    uint32_t block, length;
  };
  const DirRec dir_rec = Record_Of("DIR"), sub = Record_Of("SUB");
  // The records lie in the first 200 bytes of each directory; a few bytes of padding follow them.
  // The descriptor's fields up to the end of its root record, then the directories and the path table.
  const Place places[] = {{16, 190},
                          {info.Root.Extent, std::min(info.Root.Data_Len, 200u)},
                          {dir_rec.Extent, std::min(dir_rec.Data_Len, 200u)},
                          {sub.Extent, std::min(sub.Data_Len, 200u)},
                          {info.Path_L, info.Path_Table_Size}};
  ASSERT_EQ(Finish(), 1);
  ASSERT_EQ(image.Close_Image(setup), 0);
  const auto sound = Carried();
  ASSERT_EQ(sound.size(), 4u);
  ASSERT_EQ(Clean(), 0);

  int found = 0, harmless = 0;
  for (const Place& p : places) {
    for (uint32_t offset = 0; offset < p.length; ++offset) {
      for (const uint8_t mask : {0xFF, 0x01, 0x80}) {
        SCOPED_TRACE("block " + std::to_string(p.block) + " byte " + std::to_string(offset) + " xor " +
                     std::to_string(mask));
        writer->Clear_Faults();
        writer->Add_Fault(FaultRule::Flip_Block(p.block, offset, mask));
        if (p.block == 16) {
          ASSERT_EQ(Query_CD(info, device), 0);  // the job's view of the disc
        }
        const int r = Finish();
        ASSERT_EQ(image.Close_Image(setup), 0);
        const auto messages = Messages();
        if (r == 1) {
          EXPECT_EQ(Carried(), sound);
          ++harmless;
        } else {
          EXPECT_EQ(r, -1);
          EXPECT_FALSE(messages.empty());
          ++found;
        }
        ASSERT_EQ(Clean(), 0);
      }
    }
  }
  writer->Clear_Faults();
  EXPECT_EQ(Query_CD(info, device), 0);
  EXPECT_GT(found, 0);
  EXPECT_GT(harmless, 0);
}

INSTANTIATE_TEST_SUITE_P(OwnAndGenisoimage, ChangedByte, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Own" : "Genisoimage"); });

// A tree deeper than 8 levels, as genisoimage -D writes it: what no new CD path can hold is left
// out where nothing is lost (directories without files), and refused by name where a file would be.
TEST_F(BadDiscTest, ADeepTreeIsCarriedWhereItCan) {
  Put("old/A.TXT", "a");
  Put("old/1/2/3/4/5/6/7/EIGHT.TXT", "8");
  fs::create_directories(Src("old/1/2/3/4/5/6/7/8/9/10/11"));
  fs::create_directories(Src("old/X/2/3/4/5/6/7/8/9"));
  Write_Genisoimage_Session({"-D"});
  const std::string f = Put("new/n.txt", "n");
  ASSERT_EQ(Build({{f, "\\N.TXT"}}), 0) << ::testing::PrintToString(Messages());
  std::vector<std::string> paths;
  for (const Image_Rec& r : Records())
    if (r.Kind == Image_Rec::Kind_File) paths.push_back(Path_Of(r));
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"1\\2\\3\\4\\5\\6\\7\\EIGHT.TXT", "A.TXT", "N.TXT"}));
  ASSERT_EQ(Cut(), 0) << ::testing::PrintToString(Messages());
  const iso::Result x = iso::Xorriso(Disc(), image.State().Layout.Session_Start);
  EXPECT_TRUE(x.ok) << x.run.err;
  EXPECT_EQ(x.tree.count("/1/2/3/4/5/6/7/EIGHT.TXT"), 1u) << iso::Describe(x.tree);
  EXPECT_EQ(x.tree.count("/1/2/3/4/5/6/7/8"), 0u) << iso::Describe(x.tree);
  EXPECT_EQ(x.tree.count("/X"), 0u) << iso::Describe(x.tree);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(BadDiscTest, AFileDeeperThanEightIsRefusedByName) {
  Put("old/A.TXT", "a");
  Put("old/1/2/3/4/5/6/7/8/NINE.TXT", "9");
  Write_Genisoimage_Session({"-D"});
  EXPECT_EQ(Finish(), -1);
  EXPECT_EQ(Messages(),
            (std::vector<std::string>{"User Message|Use Ignore Previous Sessions (--ignore-previous) to leave them out",
                                      "A file of the previous session is deeper than 8 levels|\\1\\2\\3\\4\\5\\6\\7\\8\\NINE.TXT"}));
  ASSERT_EQ(image.Close_Image(setup), 0);
  ASSERT_EQ(Clean(), 0);

  setup.Ignore_Previous = 1;
  const std::string f = Put("new/n.txt", "n");
  EXPECT_EQ(Build({{f, "\\N.TXT"}}), 0);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(BadDiscTest, ALongDeepPathIsNamedWhole) {
  Put("old/LONGNAME/LONGNAME/LONGNAME/LONGNAME/LONGNAME/LONGNAME/LONGNAME/LONGNAME/DEEPFILE.TXT", "9");
  Write_Genisoimage_Session({"-D"});
  EXPECT_EQ(Finish(), -1);
  const auto m = Messages();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[1], "A file of the previous session is deeper than 8 levels|"
                  "\\LONGNAME\\LONGNAME\\LONGNAME\\LONGNAME\\LONGNAME\\LONGNAME\\LONGNAME\\LONGNAME\\DEEPFILE.TXT");
}
