// Fault rules, in process and in their text form, and the command log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "scsi/opcodes.h"
#include "virtual_writer/drive_client.h"

namespace Op = scsi::op;

namespace {

using namespace std::chrono;

// The member order matters: the writer's configuration needs the folder, and the client keeps a
// reference to the writer. Destruction runs the other way round.
class Faults : public ::testing::Test {
protected:
  TempDir dir;
  VirtualWriter writer{Test_Config(dir)};
  DriveClient drive{writer};
};

// The write rule counts only writes, so the unit-ready command between them leaves the third write
// as the one that fails. Two good writes of 10 blocks put the next address at 20, and the rule is
// used up after one failure.
TEST_F(Faults, FailTheNthCommandOfAnOpcode) {
  writer.Add_Fault(FaultRule::Fail(Op::Write_10, 3, 3, 0x0C));
  writer.Add_Fault(FaultRule::Fail(Op::Synchronize_Cache, 1, 4, 0x44, true));
  ASSERT_TRUE(drive.Start_Write().Good());
  EXPECT_TRUE(drive.Write(0, 10).Good());
  EXPECT_TRUE(drive.Test_Unit_Ready().Good()) << "other opcodes do not count";
  EXPECT_TRUE(drive.Write(0, 10).Good());
  const Reply third = drive.Write(0, 10);
  EXPECT_EQ(Sense_Of(third), "3/0C");
  EXPECT_EQ(third.scsi.sense[0], 0xF0);  // valid, current
  EXPECT_EQ(drive.Next_Address(), 20u) << "the failed write wrote nothing";
  EXPECT_TRUE(drive.Write(0, 10).Good());

  const Reply deferred = drive.Synchronize_Cache();
  EXPECT_EQ(Sense_Of(deferred), "4/44");
  EXPECT_EQ(deferred.scsi.sense[0], 0xF1);  // valid, deferred
  EXPECT_TRUE(drive.Request_Sense().Good()) << "the follow-up sense command is answered";
  EXPECT_TRUE(drive.Synchronize_Cache().Good());
}

// Both rules match the same opcode. Calls one and two are answered busy and do not advance the
// count of the failure rule, so its n=1 falls on call three; call four finds no rule left.
TEST_F(Faults, BusyAnswersAreNotCommandsTaken) {
  writer.Add_Fault(FaultRule::Busy(2, Op::Test_Unit_Ready));
  writer.Add_Fault(FaultRule::Fail(Op::Test_Unit_Ready, 1, 2, 0x04));
  EXPECT_EQ(drive.Test_Unit_Ready().scsi.outcome, ScsiOutcome::Busy);
  EXPECT_EQ(drive.Test_Unit_Ready().scsi.outcome, ScsiOutcome::Busy);
  EXPECT_EQ(Sense_Of(drive.Test_Unit_Ready()), "2/04") << "the first command taken is the first to fail";
  EXPECT_TRUE(drive.Test_Unit_Ready().Good());

  // The log does hold the busy answers, although the fault count skips them: four calls, four
  // entries.
  const auto log = writer.Command_Log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].outcome, ScsiOutcome::Busy);
  EXPECT_EQ(log[2].outcome, ScsiOutcome::Check_Condition);
  EXPECT_EQ(log[2].key, 2);
  EXPECT_EQ(log[2].code, 0x04);
  EXPECT_EQ(log[3].Bytes(), std::vector<uint8_t>({0, 0, 0, 0, 0, 0}));
}

TEST_F(Faults, HoldKeepsACommandPendingWithoutBlockingTheDrive) {
  writer.Add_Fault(FaultRule::Hold(Op::Fixate, 300));
  ASSERT_TRUE(drive.Start_Write().Good());
  ASSERT_TRUE(drive.Write(0, 10).Good());
  const auto begin = steady_clock::now();
  // The held command blocks its caller, so it runs on a thread of its own. The sleep below gives
  // it time to reach the drive.
  std::thread fixation([&] { EXPECT_TRUE(drive.Fixate(false).Good()); });
  std::this_thread::sleep_for(milliseconds(50));
  const auto asked = steady_clock::now();
  const auto status = writer.Inspect();  // from another thread, while the fixation waits
  // About 250 ms of the hold remain at this point, so an Inspect that had to wait for the fixation
  // would overrun the 150 ms limit.
  EXPECT_LT(steady_clock::now() - asked, milliseconds(150));
  // The session is still open here: the fixation takes effect after the hold, not before it.
  EXPECT_EQ(status.disc.State(), DiscState::Writing);
  fixation.join();
  EXPECT_GE(steady_clock::now() - begin, milliseconds(300));
  EXPECT_EQ(writer.Inspect().disc.State(), DiscState::Appendable);
}

// The first 100 blocks are flushed and survive. The cut is set at 45 further blocks: 40 pass, and
// the next 10 would reach 50, so that write times out. The 40 unflushed blocks are lost, and the
// track ends at 100 again.
TEST_F(Faults, PowerCutKeepsWhatWasRecordedAndLeavesTheSessionWriting) {
  int64_t now = 0;
  // The drive's time is now this variable, so the settle time passes when the test advances it and
  // needs no real waiting.
  writer.Set_Clock([&] { return now; });
  writer.Set_Settle_Ms(1000);
  ASSERT_TRUE(drive.Start_Write().Good());
  drive.Write_Blocks(100);
  ASSERT_TRUE(drive.Synchronize_Cache().Good());
  ASSERT_TRUE(drive.Lock(true).Good());
  writer.Add_Fault(FaultRule::Power_Cut(45));
  drive.Write_Blocks(40);
  EXPECT_EQ(drive.Write(0, 10).scsi.outcome, ScsiOutcome::Timeout);

  const auto status = writer.Inspect();
  EXPECT_FALSE(status.locked) << "the lock does not survive the power";
  EXPECT_EQ(status.disc.State(), DiscState::Writing);
  EXPECT_EQ(status.disc.sessions.back().tracks.back().written, 100u);
  EXPECT_EQ(Sense_Of(drive.Test_Unit_Ready()), "2/04");
  // Until the full 1000 ms have passed, the drive answers 2/04 as above.
  now += 1000;
  EXPECT_EQ(drive.Next_Address(), 100u);
  EXPECT_EQ(Sense_Of(drive.Read(100, 1)), "8/B2");
  // Seed 7 sets these blocks apart from the lost ones, which had the same addresses but seed 0.
  EXPECT_TRUE(drive.Write(0, 10, 7).Good()) << "the track goes on from its recorded end";
  EXPECT_EQ(drive.Read(100, 10).data, Pattern(100, 10, 7));
}

// The two rules count differently: one is tied to a disc block and acts whenever that block is
// read, the other to the third read command, whatever it covers.
TEST_F(Faults, FlipBytesInWhatAReadReturns) {
  drive.Write_Session(300, false);
  writer.Add_Fault(FaultRule::Flip_Block(16, 5, 0x01));
  writer.Add_Fault(FaultRule::Flip_Read(3, 0));
  auto clean = Pattern(10, 12);
  auto bad = clean;
  // Block 16 is the seventh block of a read that starts at 10, so its byte 5 lies at 6 * 2048 + 5
  // in the buffer.
  bad[6 * 2048 + 5] ^= 0x01;
  EXPECT_EQ(drive.Read(10, 12).data, bad);
  EXPECT_EQ(drive.Read(10, 12).data, bad) << "a bad spot stays bad";
  auto third = bad;
  // The rule named no mask, and the default inverts the whole byte. Its offset counts from the
  // start of the transfer, not from a block.
  third[0] ^= 0xFF;
  EXPECT_EQ(drive.Read(10, 12).data, third) << "the third read also has its first byte flipped";
  EXPECT_EQ(drive.Read(0, 10).data, Pattern(0, 10));
  EXPECT_EQ(drive.Read(16, 1).data[5], clean[6 * 2048 + 5] ^ 0x01);
  writer.Clear_Faults();
  EXPECT_EQ(drive.Read(10, 12).data, clean) << "the image itself is untouched";
}

// Rules are split by semicolons or line breaks, and a comma between fields is accepted. Opcodes
// are hexadecimal with or without 0x, while counts and times are decimal.
TEST(FaultText, ParsesEveryKind) {
  std::string error;
  const auto rules = Parse_Fault_Rules(
      "fail op=2A n=3 key=3 code=0C deferred;busy count=2\n"
      "hold op=0xE9 ms=1500, n=2 ; power blocks=500;flip block=16 offset=40 xor=1;flip n=2 offset=7",
      &error);
  ASSERT_TRUE(rules) << error;
  ASSERT_EQ(rules->size(), 6u);
  const auto& f = (*rules)[0];
  EXPECT_EQ(f.kind, FaultRule::Kind::Fail);
  EXPECT_EQ(f.opcode, 0x2A);
  EXPECT_EQ(f.first, 3u);
  EXPECT_EQ(f.key, 3);
  EXPECT_EQ(f.code, 0x0C);
  EXPECT_TRUE(f.deferred);
  EXPECT_EQ((*rules)[1].kind, FaultRule::Kind::Busy);
  EXPECT_EQ((*rules)[1].opcode, FaultRule::Any_Opcode);
  EXPECT_EQ((*rules)[1].count, 2u);
  EXPECT_EQ((*rules)[2].opcode, 0xE9);
  EXPECT_EQ((*rules)[2].hold_ms, 1500u);
  EXPECT_EQ((*rules)[2].first, 2u);
  EXPECT_EQ((*rules)[3].blocks, 500u);
  EXPECT_EQ((*rules)[4].block, 16);
  EXPECT_EQ((*rules)[4].offset, 40u);
  EXPECT_EQ((*rules)[4].mask, 1);
  EXPECT_EQ((*rules)[4].count, 0u) << "a block flip hits every read of it";
  // Without a block, a flip is bound to the nth read and happens once.
  EXPECT_EQ((*rules)[5].block, FaultRule::Any_Block);
  EXPECT_EQ((*rules)[5].first, 2u);
  EXPECT_EQ((*rules)[5].count, 1u);
  // A text with separators alone is a valid empty list, which differs from the empty result of a
  // refused text.
  EXPECT_TRUE(Parse_Fault_Rules(" ; \n", &error)->empty());
}

// Covers missing fields, an unknown kind, values out of range (a key above 15, an opcode above FF,
// an offset beyond the 2048 bytes of a block), a mask that would change nothing, a count of 0
// where counting starts at 1, and fields the kind does not take. The message must contain a quote
// character.
TEST(FaultText, RejectsBadRules) {
  for (const char* text : {"fail key=3 code=0C", "fail op=2A key=3", "fail op=2A key=16 code=1", "fial op=2A",
                           "busy count=x", "hold op=E9", "power", "power blocks=5 n=2", "flip offset=4096 block=1",
                           "busy op=100", "flip xor=0", "busy deferred", "fail op=2A key=3 code=0C n=0"}) {
    std::string error;
    EXPECT_FALSE(Parse_Fault_Rules(text, &error)) << text;
    EXPECT_NE(error.find('\''), std::string::npos) << text << ": " << error;
  }
}

TEST(FaultText, RulesFromTheConfigurationApply) {
  TempDir dir;
  auto config = Test_Config(dir);
  config.faults = "fail op=E2 key=5 code=AA";
  {
    // The inner scope ends this writer before the next one is made for the same disc path.
    VirtualWriter writer(config);
    DriveClient drive(writer);
    EXPECT_EQ(Sense_Of(drive.Next_Writable()), "5/AA");
    EXPECT_TRUE(drive.Next_Writable().Good());
  }
  config.faults = "busy count=1; nonsense";
  // Had the valid first half been kept, the command below would be answered busy.
  VirtualWriter ignoring(config);  // a bad list is refused whole
  EXPECT_TRUE(DriveClient(ignoring).Test_Unit_Ready().Good());
}

TEST(CommandLog, IsBoundedAndClearable) {
  TempDir dir;
  VirtualWriter writer(Test_Config(dir));
  DriveClient drive(writer);
  writer.Set_Log_Limit(3);
  // With room for three entries, the commands for tracks 1 and 2 drop out and 3, 4 and 5 stay.
  // Refused commands are logged too, as the code of the last entry shows.
  for (uint8_t t = 1; t <= 5; ++t) drive.Track_Information(t);
  const auto log = writer.Command_Log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].Bytes(), std::vector<uint8_t>({Op::Track_Information, 0, 0, 0, 0, 3, 0, 0, 0x13, 0}));
  EXPECT_EQ(log[2].code, 0x81);
  EXPECT_LT(log[0].sequence, log[2].sequence);
  writer.Clear_Log();
  EXPECT_TRUE(writer.Command_Log().empty());
}

// The log a whole program's test reads: one line per command as it arrives, busy answers and
// failures included, appended to what the file held, with the blocks of a READ or WRITE.
TEST(CommandLog, GoesToTheFileOfTheSetting) {
  TempDir dir;
  const std::string path = (dir / "commands.log").string();
  std::FILE* earlier = std::fopen(path.c_str(), "w");
  ASSERT_TRUE(earlier);
  std::fputs("earlier line\n", earlier);
  std::fclose(earlier);
  auto config = Test_Config(dir);
  config.log_path = path;
  // A busy rule without a count applies once, so the second unit-ready command succeeds.
  config.faults = "busy op=00; fail op=E5 key=5 code=24";
  {
    VirtualWriter writer(config);
    DriveClient drive(writer);
    EXPECT_EQ(drive.Test_Unit_Ready().scsi.outcome, ScsiOutcome::Busy);
    EXPECT_TRUE(drive.Test_Unit_Ready().Good());
    EXPECT_EQ(Sense_Of(drive.Track_Information(1)), "5/24");
    ASSERT_TRUE(drive.Start_Write().Good());
    ASSERT_TRUE(drive.Write(0, 3).Good());
    EXPECT_TRUE(drive.Read(1, 2).Good());
    // Each line is in the file as soon as its command came.
    EXPECT_EQ(Read_File(path), "earlier line\n#1 op=00\n#2 op=00\n#3 op=E5\n#4 op=E6\n#5 op=2A block=0 blocks=3\n"
                               "#6 op=28 block=1 blocks=2\n");
  }
}

// The folder does not exist, so the file cannot be created; the log in memory still records the
// command.
TEST(CommandLog, AFileThatCannotBeOpenedLeavesTheDriveWorking) {
  TempDir dir;
  auto config = Test_Config(dir);
  config.log_path = (dir / "no such folder" / "commands.log").string();
  VirtualWriter writer(config);
  DriveClient drive(writer);
  EXPECT_TRUE(drive.Test_Unit_Ready().Good());
  EXPECT_EQ(writer.Command_Log().size(), 1u);
}

TEST(Speed, WritesAreThrottledAndReadsAreNot) {
  TempDir dir;
  auto config = Test_Config(dir);
  config.speed = 4;  // 300 blocks a second
  VirtualWriter writer(config);
  DriveClient drive(writer);
  ASSERT_TRUE(drive.Start_Write().Good());
  const auto begin = steady_clock::now();
  drive.Write_Blocks(60, 30);
  // 60 blocks at 300 a second take 200 ms; the limit is 10 ms lower to leave room for timing
  // error.
  EXPECT_GE(steady_clock::now() - begin, milliseconds(190));
  const auto read_begin = steady_clock::now();
  EXPECT_TRUE(drive.Read(0, 60).Good());
  // At the write rate these 60 blocks would also need 200 ms, twice the limit.
  EXPECT_LT(steady_clock::now() - read_begin, milliseconds(100));
}

}  // namespace
