// Copying files and directory trees from a session on the virtual writer's disc to folders on disk,
// without the dialog: the reads sent, the bytes that arrive, and the copies refused or stopped.
#include "device/copy_from_cd.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/recording.h"
#include "common/temp_dir.h"
#include "device/writer_commands.h"
#include "disc_sessions.h"
#include "scsi/opcodes.h"
#include "support/message_pump.h"
#include "support/progress.h"

namespace Op = scsi::op;

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using disc::Read10;

namespace {

class CopyFromCD : public ::testing::Test, public ReportingFixture {
protected:
  void SetUp() override { drive = disc::Start_Writer(dir / "disc.img"); }
  void TearDown() override { Aspi::Shutdown(); }

  fs::path Src(const std::string& rel = "") const { return dir / "src" / rel; }
  fs::path Out(const std::string& rel = "") const { return dir / "out" / rel; }

  // Writes the folder src/ as the next session (image patched first, when asked) and reads its root.
  void Write_Session(const std::vector<std::pair<std::string, std::string>>& patches = {}) {
    const int32_t start = First_Writable_Address(writer);
    ASSERT_GE(start, 0);
    const fs::path image = dir / ("s" + std::to_string(start) + ".iso");
    ASSERT_TRUE(disc::Make_Image(Src(), image, start));
    for (const auto& [from, to] : patches) ASSERT_GT(disc::Patch_Identifier(image, from, to), 0) << from;
    ASSERT_EQ(disc::Cut(writer, image), 0);
    uint8_t sector[2048];
    ASSERT_EQ(Read_Blocks(writer, sector, start + 16, 1), 0);
    PriVolDesc descriptor;
    descriptor.Parse(sector);
    root = descriptor.Root;
    Drain();
    drive->Clear_Log();
  }

  // The record of a path below the root ("DOCS/README.TXT"; "." and ".." of a directory as such).
  DirRec Find(const std::string& path) {
    DirRec dir_rec = root;
    std::string rest = path;
    for (;;) {
      const size_t slash = rest.find('/');
      const std::string name = rest.substr(0, slash);
      DirRec entry;
      bool found = false;
      EXPECT_EQ(dir_rec.Open_Dir(writer), 0);
      while (!found && !dir_rec.End_Of_Dir() && dir_rec.Next_Entry(entry) == 0) {
        const std::string shown = entry.Name[0] == 0 ? "." : entry.Name[0] == 1 ? ".." : entry.Name;
        found = shown == name;
      }
      dir_rec.Close_Dir();
      EXPECT_TRUE(found) << name;
      if (slash == std::string::npos || !found) {
        drive->Clear_Log();
        return entry;
      }
      dir_rec = entry;
      rest = rest.substr(slash + 1);
    }
  }

  int16_t Copy(const DirRec& record, const fs::path& destination) {
    return Copy_From_CD(writer, record, destination.c_str(), cancel);
  }

  // The queued messages, oldest first; empties the queue.
  Strings Messages() {
    const Strings newest_first = Drain();
    return {newest_first.rbegin(), newest_first.rend()};
  }

  TempDir dir;
  std::shared_ptr<VirtualWriter> drive;
  DeviceInfo_C writer = disc::Writer_Entry();
  DirRec root;
  uint8_t cancel = 0;
};

TEST_F(CopyFromCD, AFileIsReadTwelveBlocksAtATimeAndWrittenToItsLength) {
  struct Case {
    const char* name;
    size_t size;
    std::vector<Read10> reads;  // addresses relative to the extent
  };
  const std::vector<Case> cases = {
      {"A.BIN", 60000, {{0, 12}, {12, 12}, {24, 6}}},  // 10848 bytes of the last six blocks written
      {"B.BIN", 24576, {{0, 12}}},
      {"C.BIN", 24577, {{0, 12}, {12, 1}}},
      {"D.BIN", 2048, {{0, 1}}},
      {"E.BIN", 0, {}},
  };
  for (size_t i = 0; i < cases.size(); ++i) dir.Write("src/" + std::string(cases[i].name), disc::Pattern(cases[i].size, int(i)));
  Write_Session();
  fs::create_directories(Out());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const DirRec record = Find(c.name);
    std::vector<Read10> expected;
    for (const Read10& r : c.reads) expected.push_back({record.Extent + r.address, r.blocks});
    ASSERT_EQ(Copy(record, Out()), 0) << ::testing::PrintToString(Messages());
    EXPECT_EQ(disc::Reads(*drive), expected);
    EXPECT_EQ(Read_File(Out(c.name)), disc::Pattern(c.size, int(i)));
    EXPECT_TRUE(Messages().empty());
    drive->Clear_Log();
  }
}

TEST_F(CopyFromCD, DirectoryTreesArriveWholeNamedOrThroughTheirDotRecord) {
  dir.Write("src/TOP.TXT", disc::Pattern(60000, 1));
  dir.Write("src/DOCS/README.TXT", "read me\n");
  dir.Write("src/DOCS/NOTES", disc::Pattern(5000, 2));  // "NOTES.;1" on the CD, NOTES on disk
  dir.Write("src/DOCS/SUB/DEEP/X.C", disc::Pattern(30000, 3));
  fs::create_directories(Src("DOCS/EMPTY"));
  Write_Session();

  // A named directory comes with its name; one already there is used as it is.
  dir.Write("out/named/DOCS/KEEP.TXT", "mine");
  ASSERT_EQ(Copy(Find("DOCS"), Out("named")), 0) << ::testing::PrintToString(Messages());
  auto want = disc::Contents(Src("DOCS"));
  want.emplace_back("KEEP.TXT", "mine");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(disc::Contents(Out("named/DOCS")), want);

  // "." and ".." put the contents straight into the destination; the root's ".." is the root.
  for (const char* self : {".", ".."}) {
    SCOPED_TRACE(self);
    const fs::path out = Out(std::string("dot") + (self[1] ? "2" : "1"));
    fs::create_directories(out);
    ASSERT_EQ(Copy(Find(self), out.string() + "/"), 0) << ::testing::PrintToString(Messages());
    EXPECT_EQ(disc::Contents(out), disc::Contents(Src()));
  }
  EXPECT_TRUE(Messages().empty());
}

TEST_F(CopyFromCD, TheCopyTellsItsBytesDoneOfTheTreesBytes) {
  dir.Write("src/DOCS/A.BIN", disc::Pattern(60000, 4));
  dir.Write("src/DOCS/SUB/B.BIN", disc::Pattern(30001, 5));
  Write_Session();
  struct Recorder final : ProgressSink {
    void Show(const ProgressFigures& f) override { shown.push_back(f); }
    void Clear() override { ++cleared; }
    std::vector<ProgressFigures> shown;
    int cleared = 0;
  } sink;
  fs::create_directories(Out());
  Set_Progress_Sink(&sink);
  const int16_t copied = Copy(Find("DOCS"), Out());
  Set_Progress_Sink(nullptr);
  ASSERT_EQ(copied, 0) << ::testing::PrintToString(Messages());
  ASSERT_GE(sink.shown.size(), 2u);
  for (const ProgressFigures& f : sink.shown) {
    EXPECT_EQ(f.stage, "Copying from the CD");
    EXPECT_EQ(f.unit, ProgressUnit::Bytes);
    EXPECT_EQ(f.total, 90001u);
  }
  EXPECT_EQ(sink.shown.front().done, 0u);
  EXPECT_EQ(sink.shown.back().done, 90001u);
  EXPECT_EQ(sink.cleared, 1);
}

TEST_F(CopyFromCD, AnExistingFileIsReplacedOnlyOnceTheNewOneIsComplete) {
  const std::string fresh = disc::Pattern(60000, 7);
  dir.Write("src/README.TXT", fresh);
  Write_Session();
  const DirRec record = Find("README.TXT");
  const std::string old(100000, 'o');

  // A read failure in the second chunk: the old file stays as it was, nothing beside it.
  dir.Write("out/README.TXT", old);
  drive->Add_Fault(FaultRule::Fail(Op::Read_10, 2, 3, 0x11));
  EXPECT_EQ(Copy(record, Out()), -1);
  EXPECT_EQ(Messages().back(), "User Message|Failure reading CD in copy file");
  EXPECT_EQ(Read_File(Out("README.TXT")), old);
  EXPECT_EQ(disc::Contents(Out()).size(), 1u) << "no part-written file left beside it";

  // Complete, it takes the old one's place.
  ASSERT_EQ(Copy(record, Out()), 0) << ::testing::PrintToString(Messages());
  EXPECT_EQ(Read_File(Out("README.TXT")), fresh);
  EXPECT_EQ(disc::Contents(Out()).size(), 1u);

  // A file that was not there keeps what arrived before a failure, as everything copied does.
  fs::create_directories(Out("new"));
  drive->Add_Fault(FaultRule::Fail(Op::Read_10, 2, 3, 0x11));
  EXPECT_EQ(Copy(record, Out("new")), -1);
  EXPECT_EQ(Read_File(Out("new/README.TXT")), fresh.substr(0, Copy_Chunk));
  Messages();

  // A folder of that name is not a file to replace.
  fs::create_directories(Out("dirs/README.TXT"));
  EXPECT_EQ(Copy(record, Out("dirs")), -1);
  EXPECT_EQ(Messages(), (Strings{"Unable to open the dest file|Is a directory"}));
  EXPECT_TRUE(fs::is_directory(Out("dirs/README.TXT")));
}

TEST_F(CopyFromCD, ANameThatLeavesTheDestinationRefusesTheWholeCopy) {
  dir.Write("src/GOOD/OK.TXT", "fine");
  dir.Write("src/S1/AAAAAAAA.TXT", "a");
  dir.Write("src/S2/BB", "b");
  dir.Write("src/S3/QZ/F.TXT", "c");
  dir.Write("src/S4/CC.TXT", "d");
  dir.Write("src/S5/OK.TXT", "copied first, were it not looked over");
  dir.Write("src/S5/DEEP/DEEPER/DD.TXT", "e");
  Write_Session({{"AAAAAAAA.TXT;1", "../AAAAA.TXT;1"},  // a "/"
                 {"BB.;1", "...;1"},                    // ".." once the empty extension's dot goes
                 {"QZ", ".."},                          // a directory called ".."
                 {"CC.TXT;1", "\\C.TXT;1"},             // a "\"
                 {"DD.TXT;1", "/D.TXT;1"}});            // three levels down
  for (const char* bad : {"S1", "S2", "S3", "S4", "S5", "."}) {
    SCOPED_TRACE(bad);
    const fs::path out = Out(std::string("x") + bad);
    fs::create_directories(out);
    EXPECT_EQ(Copy(Find(bad), out), -1);
    EXPECT_EQ(Messages(), (Strings{"User Message|A name on the CD leads outside the destination"}));
    EXPECT_TRUE(disc::Contents(out).empty()) << "nothing is made";
  }
  EXPECT_FALSE(fs::exists(Out("AAAAA.TXT")));
  ASSERT_EQ(Copy(Find("GOOD"), Out()), 0);
  EXPECT_EQ(Read_File(Out("GOOD/OK.TXT")), "fine");
}

TEST_F(CopyFromCD, APathOnDiskOver255CharactersIsRefusedBeforeAnythingIsMade) {
  dir.Write("src/LONG/README.TXT", "long way down");
  dir.Write("src/README.TXT", "short");
  Write_Session();
  // A destination folder whose path has exactly `length` characters.
  auto folder = [&](size_t length) {
    const std::string base = (dir / "d").string();
    const fs::path p = base + std::string(length - base.size(), 'x');
    fs::create_directories(p);
    return p;
  };
  const size_t file = std::strlen("/README.TXT");

  const fs::path fits = folder(255 - file);
  ASSERT_EQ(Copy(Find("README.TXT"), fits), 0) << ::testing::PrintToString(Messages());
  EXPECT_EQ(Read_File(fits / "README.TXT"), "short");

  const fs::path over = folder(256 - file);
  EXPECT_EQ(Copy(Find("README.TXT"), over), -1);
  EXPECT_EQ(Messages(), (Strings{"User Error|Path too long in copy from CD"}));
  EXPECT_TRUE(disc::Contents(over).empty());

  // The tree's own folder would fit; the file inside it would not, so not even the folder is made.
  const fs::path tree = folder(256 - file - std::strlen("/LONG"));
  EXPECT_EQ(Copy(Find("LONG"), tree), -1);
  EXPECT_EQ(Messages(), (Strings{"User Error|Path too long in copy from CD"}));
  EXPECT_TRUE(disc::Contents(tree).empty());
}

TEST_F(CopyFromCD, FailuresOnBothSidesAreReportedWithTheirTexts) {
  dir.Write("src/BIG.BIN", disc::Pattern(60000, 4));
  dir.Write("src/DOCS/A.TXT", "a");
  Write_Session();

  // Destinations that cannot be made.
  EXPECT_EQ(Copy(Find("BIG.BIN"), Out("missing")), -1);
  EXPECT_EQ(Messages(), (Strings{"Unable to open the dest file|No such file or directory"}));
  EXPECT_EQ(Copy(Find("DOCS"), Out("missing")), -1);
  EXPECT_EQ(Messages(), (Strings{"Unable to create dir in copy from CD|No such file or directory"}));

  // A directory block that cannot be read.
  fs::create_directories(Out());
  const DirRec docs = Find("DOCS");
  drive->Add_Fault(FaultRule::Fail(Op::Read_10, 1, 3, 0x11));
  EXPECT_EQ(Copy(docs, Out()), -1);
  const Strings opened = Messages();
  EXPECT_EQ(opened.back(), "User Message|Unable to open CD dir copy from CD");
  EXPECT_EQ(opened[opened.size() - 2], "User Message|Failure reading device in add cd directory");

  // A disk that takes no more than 30000 bytes of a file: the short write is seen.
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  auto* old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  small.rlim_cur = 30000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int16_t result = Copy(Find("BIG.BIN"), Out());
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(Messages(), (Strings{"User Message|Failure writing blocks in copy file"}));
}

// The pump that the dialog's Cancel would run in: it sets the flag at its n-th call and notes how
// many reads the drive had by then.
struct CancelAt {
  static inline int calls = 0;
  static inline int at = 0;
  static inline uint8_t* flag = nullptr;
  static inline VirtualWriter* drive = nullptr;
  static inline size_t reads_then = 0;
  static void Pump() {
    if (++calls == at) {
      *flag = 1;
      reads_then = disc::Reads(*drive).size();
    }
  }
};

TEST_F(CopyFromCD, ACancelStopsAtTheNextChunkOrRecordAndKeepsWhatWasCopied) {
  dir.Write("src/BIG.BIN", disc::Pattern(200000, 5));
  for (int i = 0; i < 6; ++i) dir.Write("src/TREE/F" + std::to_string(i) + ".TXT", disc::Pattern(3000, i));
  Write_Session();
  fs::create_directories(Out());
  CancelAt::flag = &cancel;
  CancelAt::drive = drive.get();
  Set_Message_Pump(&CancelAt::Pump);
  struct Case {
    const char* what;
    int at;
  };
  for (const Case& c : {Case{"BIG.BIN", 3}, Case{"TREE", 1}, Case{"TREE", 12}}) {
    SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(c.at));
    const DirRec record = Find(c.what);
    cancel = 0;
    CancelAt::calls = 0;
    CancelAt::at = c.at;
    EXPECT_EQ(Copy(record, Out()), -1);
    EXPECT_EQ(cancel, 1);
    EXPECT_EQ(disc::Reads(*drive).size(), CancelAt::reads_then) << "no read after the cancel";
    EXPECT_TRUE(Messages().empty()) << "a cancel has no message of its own";
    drive->Clear_Log();
  }
  Set_Message_Pump(nullptr);
  // Three chunks of the big file arrived; the first cancel of the tree came while it was looked
  // over, so nothing of it was made; the second after some of its files were copied.
  EXPECT_EQ(Read_File(Out("BIG.BIN")), disc::Pattern(200000, 5).substr(0, 3 * Copy_Chunk));
  const auto tree = disc::Contents(Out("TREE"));
  EXPECT_GT(tree.size(), 0u);
  EXPECT_LT(tree.size(), 6u);
}

}  // namespace
