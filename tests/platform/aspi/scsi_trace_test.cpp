// The command trace at the manager: every command that any adapter's worker runs is one whole line,
// however many adapters run at once, one a device refused as busy included; a trace set up again
// with no setting writes nothing more.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/recording.h"
#include "common/temp_dir.h"
#include "fake_target.h"
#include "platform/aspi/aspi_manager.h"
#include "platform/aspi/scsi_trace.h"
#include "srb_builder.h"

namespace {

std::vector<std::string> Command_Lines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::istringstream in(Read_File(file));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("#", 0) != 0) lines.push_back(line);
  return lines;
}

// The line without its times: address, command block, transfer, outcome and sense.
std::string Untimed(const std::string& line) {
  const size_t address = line.find(' ') + 1;
  const size_t took = line.find(" took=");
  const size_t status = line.find(' ', took + 1);
  return line.substr(address, took - address) + line.substr(status);
}

TEST(ScsiTrace, EachCommandOfEveryAdapterIsOneWholeLine) {
  ReportingFixture reporting;
  TempDir dir;
  const std::filesystem::path file = dir / "trace.txt";
  Aspi::Shutdown();
  ASSERT_EQ(Low_Memory_Pool.Init(), 0);
  setenv("STARLOOM_SCSI_TRACE", file.c_str(), 1);
  auto first = std::make_shared<FakeTarget>(), second = std::make_shared<FakeTarget>(5);
  first->Busy_Times(1);
  ScsiReply check;
  check.outcome = ScsiOutcome::Check_Condition;
  check.sense[0] = 0x70, check.sense[2] = 0x05, check.sense[7] = 10, check.sense[12] = 0x24;
  Aspi::Configure({{"ONE", {{4, 0, first}}}, {"TWO", {{2, 0, second}}}});
  AspiEntryFn entry = nullptr;
  ASSERT_EQ(Aspi_Open(&entry), 0);

  constexpr int Per_Adapter = 100;
  ExecSrb inquiry(0, 4, {0x12, 0, 0, 0, 36, 0}, 36), ready(1, 2, {0x00, 0, 0, 0, 0, 0}, 0);
  std::thread other([&] {
    for (int i = 0; i < Per_Adapter; ++i) {
      ready.Call(entry);
      ready.Wait();
    }
  });
  int told_busy = 0;
  for (int i = 0; i < Per_Adapter; ++i) {
    inquiry.Call(entry);
    told_busy += inquiry.Wait() == scsi::srb::Status_Busy;
  }
  other.join();
  second->Set_Reply(check);
  ExecSrb write(1, 2, {0x2A, 0, 0, 0, 0, 16, 0, 0, 1, 0}, 2048);
  write.Call(entry);
  write.Wait();

  std::map<std::string, int> seen;
  for (const std::string& line : Command_Lines(file)) ++seen[Untimed(line)];
  EXPECT_EQ(seen, (std::map<std::string, int>{
                      // Refused once: run again by the adapter, unless the caller was still there to
                      // be answered busy (and went on).
                      {"0:4:0 cdb=120000002400 in=36 moved=0 busy", 1},
                      {"0:4:0 cdb=120000002400 in=36 moved=36 good", Per_Adapter - told_busy},
                      {"1:2:0 cdb=000000000000 none=0 moved=0 good", Per_Adapter},
                      {"1:2:0 cdb=2A000000001000000100 out=2048 moved=2048 check "
                       "sense=700005000000000A00000000240000000000", 1},
                  }));

  // Set up again without the setting: the trace ends, the file keeps what it has.
  unsetenv("STARLOOM_SCSI_TRACE");
  Aspi::Configure({{"ONE", {{4, 0, first}}}});
  ExecSrb again(0, 4, {0x00, 0, 0, 0, 0, 0}, 0);
  again.Call(entry);
  again.Wait();
  EXPECT_EQ(Command_Lines(file).size(), size_t(2 * Per_Adapter + 2 - told_busy));
  Aspi::Shutdown();
}

}  // namespace
