// Repairing discs in the virtual writer, above all one left writing by a program killed in the
// middle of a session.
#include "common/virtual_bus.h"
#include "device/disc_repair.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/iso_readers.h"
#include "common/recording.h"
#include "common/temp_dir.h"
#include "device/aspi_transport.h"
#include "device/disc_drive_fixture.h"
#include "device/disc_query.h"
#include "device/drive_helpers.h"
#include "device/write_engine.h"
#include "device/writer_commands.h"
#include "platform/aspi/aspi_manager.h"
#include "scsi/opcodes.h"
#include "virtual_writer/virtual_writer.h"

namespace Op = scsi::op;

extern char** environ;

namespace fs = std::filesystem;

namespace {
constexpr uint32_t Block = 2048;
constexpr const char* Child_Disc = "STARLOOM_REPAIR_CHILD_DISC";
constexpr const char* Child_Image = "STARLOOM_REPAIR_CHILD_IMAGE";

class DiscRepair : public DiscDriveTest {
 protected:
  // Writes a closed session of `blocks` zero blocks with the drive's own commands; last_session
  // closes the disc.
  void Write_Session(int32_t blocks, uint8_t last_session = 0) {
    std::vector<uint8_t> data(30 * Block);
    int32_t start = 0;
    ASSERT_EQ(Prepare_Writer(writer, start, 0), 0);
    for (int32_t done = 0; done < blocks; done += 30)
      ASSERT_EQ(Write_Blocks(writer, data.data(), start + done, std::min(30, blocks - done)), 0);
    ASSERT_EQ(Finish_CD(writer, last_session), 0);
  }

  std::vector<std::string> Lines() const { return reporting.list.lines; }
};

// Runs only as the child of the test below: cuts an image to a slow drive until it is killed.
TEST(DiscRepairChild, DISABLED_CutsUntilKilled) {
  const char* image = std::getenv(Child_Image);
  if (!image) GTEST_SKIP() << "started by KilledWriterIsRepairedAndTakesAnotherSession";
  ASSERT_EQ(Init_ASPI(), 0);
  Cut_Image_File(image, Test_Writer_Entry(), Descriptor_Of(image), 0, 0);
  ADD_FAILURE() << "the session was written to its end before the kill";
}

TEST_F(DiscRepair, KilledWriterIsRepairedAndTakesAnotherSession) {
  // A writer throttled to single speed, in a process of its own, killed after some 40 blocks.
  const fs::path image = dir.Write("IMAGE.FIL", std::string(18 * Block, '\0') + std::string(4 << 20, 'x'));
  Aspi::Shutdown();
  drive.reset();
  std::vector<std::string> env_text = {std::string(Child_Image) + "=" + image.string(),
                                       std::string(Child_Disc) + "=1",
                                       "STARLOOM_VIRTUAL_DISC=" + disc.string(),
                                       "STARLOOM_VIRTUAL_SPEED=1",
                                       "STARLOOM_VIRTUAL_SETTLE=0",
                                       "STARLOOM_SG=off"};
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("STARLOOM_", 0) != 0) env_text.emplace_back(*e);
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=DiscRepairChild.DISABLED_CutsUntilKilled";
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
  const fs::path child_log = dir / "child.log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, child_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(spawned, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  struct stat st {};
  while ((stat(disc.c_str(), &st) != 0 || st.st_size < 40 * off_t(Block)) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  kill(child, SIGKILL);
  int wstatus = 0;
  ASSERT_EQ(waitpid(child, &wstatus, 0), child);
  ASSERT_TRUE(WIFSIGNALED(wstatus)) << "the child ended before it was killed:\n" << Read_File(child_log);
  ASSERT_LT(st.st_size, 300 * off_t(Block)) << "killed too late to leave an unfinished track";

  // The reloaded disc shows the session left writing, its track open with blocks still unwritten.
  Load();
  auto status = drive->Inspect();
  ASSERT_EQ(status.disc.State(), DiscState::Writing);
  CDInfo_C info;
  Query_CD(info, writer);  // the descriptor block may be unreadable; the counts are what matter
  EXPECT_EQ(info.Sessions, 1);
  EXPECT_EQ(info.Last_Track, 1);
  int32_t start = 0, length = 0, unwritten = 0;
  ASSERT_EQ(Track_Info(writer, 1, start, length, unwritten), 0);
  ASSERT_GT(unwritten, 0);
  reporting.Drain();
  reporting.list.Clear();
  drive->Clear_Log();

  EXPECT_EQ(Fix_CD(writer, info, &reporting.report), 0);
  EXPECT_TRUE(reporting.Drain().empty());
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Trying to repair track 1", "Attempting to fixate the CD",
                                               "Finished trying to fix CD"}));
  std::vector<uint32_t> filled;
  for (const auto& c : drive->Command_Log())
    if (c.Opcode() == Op::Write_10) {
      EXPECT_EQ(c.cdb[8], 1);
      filled.push_back(Get_BE32(&c.cdb[2]));
    }
  ASSERT_EQ(filled.size(), size_t(unwritten));
  for (size_t i = 0; i < filled.size(); ++i) {
    EXPECT_EQ(filled[i], uint32_t(start + length - unwritten) + i);
  }

  // Closed now, and the refreshed record says so.
  status = drive->Inspect();
  EXPECT_EQ(status.disc.State(), DiscState::Appendable);
  EXPECT_EQ(info.Sessions, 1);
  EXPECT_EQ(info.Session_End, uint32_t(start + length));
  EXPECT_EQ(info.Blocks_Left, int32_t(drive->Config().blocks - (start + length + 11400)));

  // A following session is written and read.
  const int32_t next = First_Writable_Address(writer);
  ASSERT_EQ(next, start + length + 11400);
  dir.Write("src/NEXT.TXT", "after the repair\n");
  const fs::path s2 = dir / "s2.iso";
  ASSERT_EQ(iso::Run_Program({"genisoimage", "-quiet", "-C", "0," + std::to_string(next), "-o", s2.string(),
                              (dir / "src").string()})
                .status,
            0);
  ASSERT_EQ(Cut_Image_File(s2.c_str(), writer, Descriptor_Of(s2), 0, 0), 0);
  ASSERT_EQ(Query_CD(info, writer), 0) << Messages();
  EXPECT_EQ(info.Sessions, 2);
  // The repaired session has no volume at block 16, which xorriso takes for a blank medium; a view
  // of the disc with the new session's descriptors at block 16 keeps every extent where it lies.
  const fs::path view = dir / "view.img";
  ASSERT_TRUE(iso::Session_View(disc, "", uint32_t(next), view));
  ASSERT_EQ(iso::Extract_Xorriso(view, dir / "out"), 0);
  EXPECT_EQ(Read_File(dir / "out" / "NEXT.TXT"), "after the repair\n");
}

TEST_F(DiscRepair, CompleteTracksAreOnlyFixated) {
  Write_Session(300);
  Write_Session(310);
  CDInfo_C info;
  ASSERT_EQ(Query_CD(info, writer), 0) << Messages();
  drive->Clear_Log();
  EXPECT_EQ(Fix_CD(writer, info, &reporting.report), 0) << Messages();
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Track 1 ok", "Track 2 ok", "Attempting to fixate the CD",
                                               "Finished trying to fix CD"}));
  EXPECT_FALSE(Sent(Op::Write_10)) << "nothing to fill";
  EXPECT_EQ(info.Sessions, 2) << "queried again at the end";
}

// A fixation would pad the track's unfilled end with blocks the query takes for data, and the cut
// session would pass for whole: a filler that fails, or a track that cannot be inspected, leaves
// the session open, and the next fix completes it.
TEST_F(DiscRepair, ATrackNotFilledLeavesTheSessionOpenForTheNextFix) {
  struct Case {
    const char* name;
    FaultRule fault;
    const char* line;  // the line of the track that was not filled
  };
  const Case cases[] = {
      {"a filler WRITE fails", FaultRule::Fail(Op::Write_10, 5, 3, 0x0C), "Trying to repair track 1"},
      {"the track cannot be inspected", FaultRule::Fail(Op::Track_Information, 1, 4, 0x44), "Error while inspecting track 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(disc);
    fs::remove(disc.string() + ".toc");
    Load();
    std::vector<uint8_t> data(40 * Block, 'x');
    int32_t start = 0;
    ASSERT_EQ(Prepare_Writer(writer, start, 0), 0);
    ASSERT_EQ(Write_Blocks(writer, data.data(), start, 40), 0);
    ASSERT_EQ(Flush_Cache(writer), 0);
    CDInfo_C info;
    Query_CD(info, writer);
    ASSERT_EQ(info.Last_Session_Complete, 0);
    reporting.Drain();
    reporting.list.Clear();
    drive->Clear_Log();
    drive->Add_Fault(c.fault);

    EXPECT_EQ(Fix_CD(writer, info, &reporting.report), -1);
    std::vector<std::string> lines;  // the repair's own, without the echoes of the messages
    for (const std::string& l : Lines())
      if (l.rfind("User Message", 0) != 0 && l.rfind("  ", 0) != 0) lines.push_back(l);
    EXPECT_EQ(lines, (std::vector<std::string>{c.line, "Finished trying to fix CD"}));
    EXPECT_FALSE(Sent(Op::Fixate)) << "no fixation";
    EXPECT_EQ(drive->Inspect().disc.State(), DiscState::Writing);
    EXPECT_EQ(info.Last_Session_Complete, 0) << "queried again: still incomplete";

    drive->Clear_Faults();
    reporting.Drain();
    EXPECT_EQ(Fix_CD(writer, info, &reporting.report), 0) << Messages();
    EXPECT_EQ(drive->Inspect().disc.State(), DiscState::Appendable);
    int32_t length = 0, unwritten = 0;
    ASSERT_EQ(Track_Info(writer, 1, start, length, unwritten), 0);
    EXPECT_EQ(unwritten, 0);
    EXPECT_EQ(info.Last_Session_Complete, 1);
  }
}

TEST_F(DiscRepair, TrackCountOutOfRangeAndBlankDisc) {
  struct Case {
    const char* name;
    bool with_session;
    int16_t last_track;
    int16_t result;
    bool fixation;
    uint8_t closed = 0;
  };
  const Case cases[] = {
      {"a last track of 150 is not inspected", true, 150, -1, true},
      {"a blank disc is not fixated", false, 0, 0, false},
      {"a closed disc of complete tracks is not fixated", true, 1, 0, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(disc);
    fs::remove(disc.string() + ".toc");
    Load();
    if (c.with_session) Write_Session(300, c.closed);
    CDInfo_C info;
    ASSERT_EQ(Query_CD(info, writer), 0) << Messages();
    info.Last_Track = c.last_track;
    reporting.Drain();
    reporting.list.Clear();
    drive->Clear_Log();
    EXPECT_EQ(Fix_CD(writer, info, &reporting.report), c.result);
    // Recover, the next writable address, then no track information: the fixation or, without
    // one, the final query comes next.
    const auto log = drive->Command_Log();
    const auto address =
        std::find_if(log.begin(), log.end(), [](const auto& cmd) { return cmd.Opcode() == Op::Next_Writable_Address; });
    ASSERT_NE(address, log.end());
    ASSERT_NE(address + 1, log.end());
    EXPECT_EQ((address + 1)->Opcode(), c.fixation ? 0xE9 : 0xE5);
    EXPECT_EQ(Sent(Op::Fixate), c.fixation);
    // The repair's own lines, without the echoes of the messages (a closed disc answers no next
    // writable address).
    std::vector<std::string> lines;
    for (const std::string& l : Lines())
      if (l.rfind("User Message", 0) != 0 && l.rfind("  ", 0) != 0) lines.push_back(l);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Attempting to fixate the CD"), c.fixation ? 1 : 0);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Finished trying to fix CD");
    EXPECT_EQ(info.Sessions, c.with_session ? 1 : 0) << "the query still runs";
  }
}
}  // namespace
