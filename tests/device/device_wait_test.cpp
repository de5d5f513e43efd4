// The device layer's waits end: for a writer busy for ever, for a command that never ends, and at the
// user's stop request; a command given up is aborted and never left running with its memory reused.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

#include "device/device_wait.h"
#include "device/scsi_cmd.h"
#include "device/writer_commands.h"
#include "device/writer_fixture.h"
#include "scsi/opcodes.h"
#include "scsi/srb.h"
#include "support/message_pump.h"
#include "support/stop_request.h"
#include "virtual_writer/fault_rules.h"

namespace Op = scsi::op;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {
// Pumps counted; the stop is requested at the pump given (0: never).
int pumped = 0;
int stop_at = 0;
void Pump() {
  if (++pumped == stop_at) Request_Stop();
}

class DeviceWait : public WriterTest {
protected:
  void SetUp() override {
    WriterTest::SetUp();
    saved = Device_Wait_Limits();
    pumped = stop_at = 0;
    Set_Message_Pump(Pump);
  }
  void TearDown() override {
    Set_Message_Pump(nullptr);
    Clear_Stop_Request();
    Device_Wait_Limits() = saved;
    WriterTest::TearDown();
  }

  // One TEST UNIT READY with Wait: its Failed flag and status.
  std::pair<int, uint8_t> Test_Unit() {
    SCSICmd6_C cmd(device, Op::Test_Unit_Ready, 0, 0, 0, 0, 0, nullptr, 0);
    cmd.Wait();
    return {cmd.Failed, cmd.Status()};
  }

  // How long f takes.
  static Clock::duration Timed(const std::function<void()>& f) {
    const auto begin = Clock::now();
    f();
    return Clock::now() - begin;
  }

  DeviceWaitLimits saved;
};

FaultRule Every(FaultRule rule) {
  rule.count = 0;
  return rule;
}

TEST_F(DeviceWait, AWriterBusyForAWhileIsWaitedOutOneBusyForEverIsGivenUp) {
  Device_Wait_Limits().busy = 300ms;
  Device_Wait_Limits().after_timeout = 50ms;

  writer->Add_Fault(FaultRule::Busy(5, Op::Test_Unit_Ready));
  EXPECT_EQ(Test_Unit(), std::make_pair(0, uint8_t(1)));
  EXPECT_EQ(Sent().size(), 6u);
  EXPECT_TRUE(Messages().empty()) << "busy answers themselves are not reported";

  writer->Clear_Faults();
  writer->Add_Fault(Every(FaultRule::Busy(0)));  // every command
  std::pair<int, uint8_t> result;
  const auto took = Timed([&] { result = Test_Unit(); });
  EXPECT_EQ(result, std::make_pair(1, scsi::srb::Status_Busy));
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3s);
  EXPECT_EQ(Messages(), User_Messages({"ASPI manager is busy, try later", "Time out waiting for device"}));
  EXPECT_TRUE(Device_Not_Answering(device));

  // A writer given up is not waited for as long again, until it answers.
  EXPECT_LT(Timed([&] { result = Test_Unit(); }), 250ms);
  EXPECT_EQ(result.second, scsi::srb::Status_Busy);
  Messages();
  const auto wait_ready = Timed([&] { EXPECT_EQ(Wait_Ready(device, 20), -1); });
  EXPECT_LT(wait_ready, 2s) << "Wait_Ready does not poll a writer that does not answer";
  EXPECT_EQ(Messages().back(), "User Message|Time out waiting for device");

  writer->Clear_Faults();
  EXPECT_EQ(Test_Unit(), std::make_pair(0, uint8_t(1)));
  EXPECT_FALSE(Device_Not_Answering(device));
}

TEST_F(DeviceWait, ACommandThatNeverEndsIsAbortedAtItsTimeLimitAndNeverRuns) {
  Device_Wait_Limits().command = 300ms;
  int32_t start = 0;
  ASSERT_EQ(Prepare_Writer(device, start, 0), 0);
  Messages();
  writer->Clear_Log();
  writer->Add_Fault(FaultRule::Hold(Op::Write_10, 3600 * 1000));  // an hour
  std::vector<uint8_t> block(2048, 0x5A);
  int16_t r = 0;
  const auto took = Timed([&] { r = Write_Blocks(device, block.data(), start, 1); });
  EXPECT_EQ(r, -1);
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 5s);
  EXPECT_EQ(Messages(), User_Messages({"SCSI command has been aborted.", "Time out waiting for device"}));
  const auto log = writer->Command_Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].outcome, ScsiOutcome::Aborted);
  EXPECT_EQ(First_Writable_Address(device), start) << "the aborted WRITE wrote nothing";
  EXPECT_FALSE(Device_Not_Answering(device)) << "answered again";
  EXPECT_EQ(Write_Blocks(device, block.data(), start, 1), 0) << "the track goes on where it was";
  EXPECT_TRUE(Messages().empty());
}

// Each kind of wait, with the stop asked for from inside the message pump as Terminate and Ctrl-C
// do; the limits are the real ones, so only the stop can end these waits in time.
TEST_F(DeviceWait, AStopRequestEndsEveryKindOfWait) {
  struct Case {
    const char* name;
    FaultRule fault;
    std::function<int()> wait;  // -1 when it ended failed
    std::vector<std::string> messages;
  };
  auto command = [this] { return Test_Unit().first == 1 ? -1 : 0; };
  const Case cases[] = {
      {"busy for ever", Every(FaultRule::Busy(0, Op::Test_Unit_Ready)), command,
       User_Messages({"ASPI manager is busy, try later", Wait_Stopped_Text})},
      {"held for an hour", FaultRule::Hold(Op::Test_Unit_Ready, 3600 * 1000), command,
       User_Messages({"SCSI command has been aborted.", Wait_Stopped_Text})},
      {"never ready", Every(FaultRule::Fail(Op::Request_Sense, 1, 2, 0x04)), [this] { return int(Wait_Ready(device, 300)); },
       User_Messages({Wait_Stopped_Text})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writer->Clear_Faults();
    writer->Add_Fault(c.fault);
    Clear_Stop_Request();
    pumped = 0;
    stop_at = 5;
    int r = 0;
    EXPECT_LT(Timed([&] { r = c.wait(); }), 5s);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(Messages(), c.messages);
    EXPECT_FALSE(Device_Not_Answering(device)) << "a stopped wait says nothing about the writer";
  }
  writer->Clear_Faults();
  Clear_Stop_Request();
  EXPECT_EQ(Test_Unit(), std::make_pair(0, uint8_t(1)));
}

// The wait for a fixation to finish is stopped: the fixation is not known to have ended, so Fixate
// fails (a wait that runs out of time still leaves only its message).
TEST_F(DeviceWait, AStoppedWaitForTheFixationFailsIt) {
  int32_t start = 0;
  ASSERT_EQ(Prepare_Writer(device, start, 0), 0);
  std::vector<uint8_t> block(2048);
  ASSERT_EQ(Write_Blocks(device, block.data(), start, 1), 0);
  Messages();
  writer->Set_Settle_Ms(3600 * 1000);  // the drive settles for an hour after fixation
  stop_at = 5;
  int16_t r = 0;
  EXPECT_LT(Timed([&] { r = Fixate(device, 0); }), 5s);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(Messages(), User_Messages({Wait_Stopped_Text}));
}

// A stopped wait for a command the device is running cannot take its memory back early: it waits
// until the command has ended. Here a throttled WRITE of 30 blocks at 1x takes 0.4 s inside the drive.
TEST_F(DeviceWait, AStoppedWaitLetsTheRunningCommandEndBeforeItsMemoryIsFree) {
  VirtualWriterConfig config = Default_Config();
  config.speed = 1;
  Start(config);
  int32_t start = 0;
  ASSERT_EQ(Prepare_Writer(device, start, 0), 0);
  Messages();
  std::vector<uint8_t> data(30 * 2048, 0x33);
  stop_at = 1;
  int16_t r = -1;
  const auto took = Timed([&] { r = Write_Blocks(device, data.data(), start, 30); });
  EXPECT_TRUE(Stop_Requested());
  EXPECT_GE(took, 350ms);
  EXPECT_EQ(r, 0) << "the command ended well: nothing to report";
  EXPECT_TRUE(Messages().empty());
  Clear_Stop_Request();
  EXPECT_EQ(First_Writable_Address(device), start + 30);
}

TEST_F(DeviceWait, AWriteCutByAPowerLossSaysTheWriterDidNotAnswer) {
  int32_t start = 0;
  ASSERT_EQ(Prepare_Writer(device, start, 0), 0);
  Messages();
  writer->Add_Fault(FaultRule::Power_Cut(5));
  std::vector<uint8_t> data(10 * 2048, 0x44);
  EXPECT_EQ(Write_Blocks(device, data.data(), start, 10), -1);
  EXPECT_EQ(Messages(), User_Messages({"SCSI command has completed with an error.",
                                       "The CD writer stopped answering: it may have lost power"}));
}
}  // namespace
