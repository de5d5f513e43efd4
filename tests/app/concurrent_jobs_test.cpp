// Two jobs on one writer at once, as two terminals start them: one has the writer, the other is
// refused before it touches anything; the winner's session verifies and the disc takes more.
#include <stdlib.h>

#include <array>
#include <mutex>
#include <thread>

#include "app/main_setup.h"
#include "app/main_state.h"
#include "cli_fixture.h"
#include "common/disc_holder.h"
#include "common/recording.h"
#include "virtual_writer/disc_claim.h"
#include "device/discovery.h"
#include "platform/aspi/aspi_manager.h"

namespace {

class ConcurrentJobs : public CliFixture {};

TEST_F(ConcurrentJobs, OneOfTwoJobsOnOneDiscIsRefusedAndTheOtherVerifies) {
  // The drive holds each job a while at its track's start, so the two always overlap.
  const std::vector<std::string> slow = {"STARLOOM_VIRTUAL_FAULTS=hold op=E6 ms=250"};
  e2e::Files on_disc;  // what the last session must hold: every session's files so far
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::array<std::string, 2> names = {"A" + std::to_string(round), "B" + std::to_string(round)};
    std::array<std::string, 2> bytes, sources;
    std::array<Outcome, 2> outcome;
    std::array<pid_t, 2> pids = {0, 0};
    std::mutex pid_lock;
    for (int j = 0; j < 2; ++j) {
      bytes[j] = e2e::Bytes(3000 + size_t(round) * 100 + size_t(j), unsigned(round * 2 + j));
      sources[j] = Put(names[j] + ".txt", bytes[j]);
    }
    auto job = [&](int j) {
      outcome[j] = Run({"add-session", "--work", Work("W" + names[j]), sources[j] + "=\\" + names[j] + ".TXT"}, slow,
                       [&, j](const std::string&, pid_t child) {
                         std::lock_guard hold(pid_lock);
                         pids[j] = child;
                       });
    };
    std::thread second(job, 1);
    job(0);
    second.join();

    const int winner = outcome[0].status == 0 ? 0 : 1, loser = 1 - winner;
    ASSERT_EQ(outcome[winner].status, 0) << outcome[winner].err;
    ASSERT_EQ(outcome[loser].status, 1) << outcome[loser].err << outcome[loser].out;
    const std::string& refused = outcome[loser].err;
    EXPECT_TRUE(Has(refused, "The virtual CD writer is in use by starloom-cli (pid " + std::to_string(pids[winner]) +
                                 ")\n   " + Disc().string() + "\n"))
        << refused;
    EXPECT_TRUE(Has(refused, "User Message\n   A CD Writer has not been selected in setup")) << refused;
    EXPECT_FALSE(Has(outcome[loser].out, "Creating DB of files to copy")) << "the refused job did nothing";
    EXPECT_FALSE(fs::exists(Work("W" + names[loser]))) << "nor made a work directory";

    // Exactly one more session, with the winner's file beside every earlier one.
    on_disc["/" + names[winner] + ".TXT"] = bytes[winner];
    const std::vector<uint32_t> starts = Session_Starts();
    ASSERT_EQ(starts.size(), size_t(round) + 1);
    EXPECT_EQ(Check(starts.back(), on_disc), "");
    const Outcome verify = Run({"verify", "--work", Work("W" + names[winner])});
    EXPECT_EQ(verify.status, 0) << verify.err;
    EXPECT_TRUE(Has(verify.out, "All files were cut to cd correctly")) << verify.out;
  }
  // The disc is still appendable: a further session adds.
  const std::string last = Put("last.txt", "the last one\n");
  const Outcome more = Run({"add-session", "--work", Work("WLAST"), last + "=\\LAST.TXT"});
  ASSERT_EQ(more.status, 0) << more.err;
  on_disc["/LAST.TXT"] = "the last one\n";
  const std::vector<uint32_t> starts = Session_Starts();
  ASSERT_EQ(starts.size(), 11u);
  EXPECT_EQ(Check(starts.back(), on_disc), "");
}

// Whatever command meets a writer another program has ends failed, naming the holder, before it
// touches the disc or makes a work directory.
TEST_F(ConcurrentJobs, EveryCommandOnAHeldWriterIsRefused) {
  const std::string source = Put("a.txt", "a");
  DiscHolder other(Disc());
  ASSERT_TRUE(other.Holds());
  const std::string named = "The virtual CD writer is in use by " + Process_Name(other.Pid()) + " (pid " +
                            std::to_string(other.Pid()) + ")\n   " + Disc().string() + "\n";
  const std::vector<std::vector<std::string>> commands = {
      {"add-session", "--work", Work("W"), source + "=\\A.TXT"},
      {"add-session", "--writer", "0:4:0", "--work", Work("W"), source + "=\\A.TXT"},
      {"disc"},
      {"verify", "--work", Work("W")},
      {"write-image", source},
  };
  for (const auto& args : commands) {
    const Outcome o = Run(args);
    EXPECT_EQ(o.status, 1) << args[0] << "\n" << o.err;
    EXPECT_TRUE(Has(o.err, named)) << o.err;
    EXPECT_TRUE(Has(o.err, "User Message\n   A CD Writer has not been selected in setup")) << o.err;
  }
  const Outcome devices = Run({"devices"});
  EXPECT_TRUE(Has(devices.err, named)) << devices.err;
  EXPECT_FALSE(Has(devices.out, "VIRTUAL CD-R")) << devices.out;
  EXPECT_TRUE(e2e::Disc_Untouched(Disc()));
  EXPECT_FALSE(fs::exists(Work("W")));
}

// The desktop program started while another has the writer: it comes up, says why, and lists no
// virtual writer; once the other is gone, the next start has it again.
TEST_F(ConcurrentJobs, TheProgramStartedSecondHasNoVirtualWriter) {
  ReportingFixture reporting;
  setenv("STARLOOM_SG", "off", 1);
  setenv("STARLOOM_VIRTUAL_DISC", Disc().c_str(), 1);
  setenv("STARLOOM_VIRTUAL_SETTLE", "0", 1);
  const char* home = getenv("HOME");
  const std::string old_home = home ? home : "";
  setenv("HOME", dir.str().c_str(), 1);
  auto start = [&](bool expect_writer) {
    Aspi::Shutdown();
    MainState state;
    HeadlessUi ui;
    RecordingList list;
    ASSERT_EQ(Main_Setup(state, &list, ui, true), 0) << "the program comes up either way";
    EXPECT_EQ(bool(state.Setup->Writer.Valid), expect_writer);
    DeviceInfo_C* devices[Max_Devices + 1] = {};
    Scan_Bus(devices);
    int writers = 0;
    for (int i = 0; devices[i]; ++i) writers += Is_CD_Writer(*devices[i]) ? 1 : 0;
    Free_Device_List(devices);
    EXPECT_EQ(writers, expect_writer ? 1 : 0);
    Aspi::Shutdown();
  };
  {
    DiscHolder other(Disc());
    ASSERT_TRUE(other.Holds());
    start(false);
    bool told = false;
    for (const RecordingDisplay::Shown& s : reporting.display.shown)
      for (const std::string& line : s.lines)
        told = told || line == "The virtual CD writer is in use by " + Process_Name(other.Pid()) + " (pid " +
                                   std::to_string(other.Pid()) + ")";
    EXPECT_TRUE(told);
  }
  reporting.display.shown.clear();
  start(true);
  unsetenv("STARLOOM_SG");
  unsetenv("STARLOOM_VIRTUAL_DISC");
  unsetenv("STARLOOM_VIRTUAL_SETTLE");
  if (home) setenv("HOME", old_home.c_str(), 1);
}

}  // namespace
