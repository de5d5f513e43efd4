/*
 * Drives a SCSI manager through its single entry function and checks what it writes back into
 * request blocks in low memory. The fixture shuts down whatever manager is set up, prepares the
 * memory pool, configures adapters with fake devices and opens the manager. A test then builds a
 * request block, hands its far pointer to the entry and polls the status byte, because a worker of
 * the adapter may finish the command after the call has returned. The fake devices record the
 * command blocks they receive and can be held, released or made busy, which fixes the order of
 * events between test and worker. The last tests leave out the manager and hand jobs over plain
 * arrays straight to an adapter.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <memory>
#include <string>
#include <thread>

#include "common/recording.h"
#include "common/temp_dir.h"
#include "fake_target.h"
#include "platform/aspi/aspi_adapter.h"
#include "platform/aspi/aspi_manager.h"
#include "scsi/opcodes.h"
#include "scsi/srb.h"
#include "srb_builder.h"
#include "support/low_memory.h"

namespace Op = scsi::op;

using namespace std::chrono_literals;

namespace {

// The last two parameters shape what a call returns. Within the admission wait a command's result
// comes back from the call itself, after it the caller gets "pending" and must poll; 0ms makes a
// held command pending at once. The depth counts the running command too: with depth 2 and one
// command held in the device, one more is accepted and the third is refused.
Aspi::AdapterSpec One_Target(const std::string& name, uint8_t target, std::shared_ptr<ScsiTarget> device,
                             std::chrono::milliseconds admission = Aspi::Default_Admission_Wait, size_t depth = 16) {
  // The 0 between target and device is the LUN, so a request for LUN 1 of the same target finds
  // nothing.
  Aspi::AdapterSpec adapter{name, {Aspi::TargetSpec{target, 0, std::move(device)}}};
  adapter.admission_wait = admission;
  adapter.queue_depth = depth;
  return adapter;
}

class AspiManager : public ::testing::Test, public ReportingFixture {
protected:
  void SetUp() override {
    // An open keeps adapters that are already set up, so leftovers would stand in for the defaults
    // in a test that opens without configuring.
    Aspi::Shutdown();
    ASSERT_EQ(Low_Memory_Pool.Init(), 0);
  }
  // Runs after a failed assertion as well, so the adapters of one test do not reach the next.
  void TearDown() override { Aspi::Shutdown(); }

  // Configures the adapters and opens the manager as Init_ASPI does.
  void Start(std::vector<Aspi::AdapterSpec> adapters) {
    // Must come before the open: with nothing configured, the open builds its default adapters
    // from the environment instead.
    Aspi::Configure(std::move(adapters));
    ASSERT_EQ(Aspi_Open(&entry), 0);
    ASSERT_NE(entry, nullptr);
  }

  // Takes a far pointer to the request block, the real-mode segment in the upper 16 bits and the
  // offset in the lower 16.
  AspiEntryFn entry = nullptr;
};

TEST_F(AspiManager, DataMovesBothWaysThroughThePoolBlocks) {
  auto fake = std::make_shared<FakeTarget>();
  Start({One_Target("fake", 4, fake)});

  // Byte 1 of the command block, here 0x05, selects the pattern the fake device returns, so the
  // data proves which command produced it.
  ExecSrb in(0, 4, {Op::Inquiry, 0x05, 0, 0, 100, 0}, 100);  // INQUIRY: data in
  in.Call(entry);
  ASSERT_EQ(in.Wait(), scsi::srb::Status_Done);
  for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(in.data.Address[i], FakeTarget::Pattern(0x05, i)) << i;
  EXPECT_EQ(in.Sense()[0], 0xFF) << "a good command leaves the sense area alone";

  // Two blocks of 2048 bytes make the 4096 bytes of data.
  ExecSrb out(0, 4, {Op::Write_10, 0, 0, 0, 0, 0, 0, 0, 2, 0}, 4096);  // WRITE(10) of two blocks: data out
  // The cast keeps the low byte: offset 0 holds 0x5A, offset 1 holds 0x5B, and the sequence
  // repeats every 256 bytes.
  for (int i = 0; i < 4096; ++i) out.data.Address[i] = uint8_t(i ^ 0x5A);
  out.Call(entry);
  ASSERT_EQ(out.Wait(), scsi::srb::Status_Done);
  const std::vector<uint8_t> sent(out.data.Address, out.data.Address + 4096);
  EXPECT_EQ(fake->Received(), sent);

  ExecSrb none(0, 4, {Op::Test_Unit_Ready, 0, 0, 0, 0, 0}, 0);  // TEST UNIT READY: no data, no data block
  none.Call(entry);
  EXPECT_EQ(none.Wait(), scsi::srb::Status_Done);
  const auto cdbs = fake->Commands();
  ASSERT_EQ(cdbs.size(), 3u);
  EXPECT_EQ(cdbs[1], (std::vector<uint8_t>{Op::Write_10, 0, 0, 0, 0, 0, 0, 0, 2, 0}));
}

// An outcome does one of three things to the sense area: copies the device's bytes, clears it to
// 0, or leaves the 0xFF it held before the call. Busy and a missing device belong to the third
// kind, so a caller must not read sense after them.
TEST_F(AspiManager, OutcomesBecomeStatusesAndSenseLandsBehindTheCommandBlock) {
  struct Case {
    const char* name;
    ScsiOutcome outcome;
    uint8_t status;
    bool sense_copied;
    bool sense_cleared;
  };
  const Case cases[] = {
      {"check condition", ScsiOutcome::Check_Condition, scsi::srb::Status_Error, true, false},
      {"timeout", ScsiOutcome::Timeout, scsi::srb::Status_Error, false, true},
      {"busy", ScsiOutcome::Busy, scsi::srb::Status_Busy, false, false},
      {"gone", ScsiOutcome::Not_Present, scsi::srb::Status_No_Device, false, false},
      {"aborted", ScsiOutcome::Aborted, scsi::srb::Status_Aborted, false, true},
  };
  auto fake = std::make_shared<FakeTarget>();
  Start({One_Target("fake", 4, fake)});
  for (const Case& c : cases) {
    // The sense area starts right behind the command block, so its place moves with the block's
    // length: byte 70 for 6 bytes, byte 74 for 10. One length alone would not show a wrongly fixed
    // offset.
    for (const std::vector<uint8_t>& cdb : {std::vector<uint8_t>(6, 0), std::vector<uint8_t>(10, 0)}) {
      SCOPED_TRACE(std::string(c.name) + ", command block of " + std::to_string(cdb.size()));
      ScsiReply reply;
      reply.outcome = c.outcome;
      // Gives 0x70 to 0x81, values that differ from both 0 and 0xFF, so copied, cleared and
      // untouched sense cannot be mistaken for each other.
      for (int i = 0; i < 18; ++i) reply.sense[i] = uint8_t(0x70 + i);
      fake->Set_Reply(reply);
      ExecSrb srb(0, 4, cdb, 0);
      // A guard byte directly after the 18 sense bytes, set before the call to catch a copy that
      // runs too far.
      uint8_t* behind = srb.Sense() + 18;
      *behind = 0xAB;
      srb.Call(entry);
      ASSERT_EQ(srb.Wait(), c.status);
      for (int i = 0; i < 18; ++i) {
        const uint8_t expected = c.sense_copied ? uint8_t(0x70 + i) : c.sense_cleared ? 0 : 0xFF;
        ASSERT_EQ(srb.Sense()[i], expected) << "sense byte " << i;
      }
      EXPECT_EQ(*behind, 0xAB) << "nothing written past the sense";
    }
  }
}

TEST_F(AspiManager, StatusIsWrittenLastSoEverythingBeforeItIsVisible) {
  auto fake = std::make_shared<FakeTarget>();
  ScsiReply reply;
  reply.outcome = ScsiOutcome::Check_Condition;
  for (int i = 0; i < 18; ++i) reply.sense[i] = uint8_t(i + 1);
  fake->Set_Reply(reply);
  // No admission wait: the caller polls while the worker runs, as it does for a long command.
  Start({One_Target("fake", 4, fake, 0ms)});
  // The round number goes into byte 1 of the command and so changes the expected data, which keeps
  // bytes left from an earlier round from passing.
  for (int round = 0; round < 200; ++round) {
    ExecSrb srb(0, 4, {Op::Read_10, uint8_t(round), 0, 0, 0, 0, 0, 0, 1, 0}, 2048);
    srb.Call(entry);
    // The status is polled first and the rest read without further waiting. If the worker set the
    // status before copying sense or data, the checks below could see old bytes.
    ASSERT_EQ(srb.Wait(), scsi::srb::Status_Error);
    for (int i = 0; i < 18; ++i) ASSERT_EQ(srb.Sense()[i], i + 1);
    // Data arrives even though the command ends in an error. The step of 97 samples 22 offsets,
    // from 0 to 2037.
    for (uint32_t i = 0; i < 2048; i += 97) ASSERT_EQ(srb.data.Address[i], FakeTarget::Pattern(uint8_t(round), i));
  }
}

TEST_F(AspiManager, LongCommandIsPendingUntilTheDeviceEndsIt) {
  auto fake = std::make_shared<FakeTarget>();
  Start({One_Target("fake", 4, fake, 10ms)});
  fake->Hold();
  ExecSrb srb(0, 4, {Op::Fixate, 1, 0, 0, 0, 0, 0, 0, 9, 0}, 0);
  // The device is held, so the call gives up after its 10 ms admission wait and leaves the command
  // with the worker.
  EXPECT_EQ(srb.Call(entry), scsi::srb::Status_Pending);
  ASSERT_TRUE(fake->Wait_Entered(1));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(srb.Status(), scsi::srb::Status_Pending);
  // A pending command's sense area is still untouched; it is filled only when the command ends.
  EXPECT_EQ(srb.Sense()[0], 0xFF);
  fake->Release();
  EXPECT_EQ(srb.Wait(), scsi::srb::Status_Done);
}

TEST_F(AspiManager, ShortCommandAndBusyDeviceAreAnsweredInsideTheCall) {
  auto fake = std::make_shared<FakeTarget>();
  Start({One_Target("fake", 4, fake)});
  ExecSrb quick(0, 4, {Op::Test_Unit_Ready, 0, 0, 0, 0, 0}, 0);
  EXPECT_EQ(quick.Call(entry), scsi::srb::Status_Done);
  // The next two commands to reach the device are answered busy, the third is carried out.
  fake->Busy_Times(2);
  ExecSrb refused(0, 4, {Op::Test_Unit_Ready, 0, 0, 0, 0, 0}, 0);
  EXPECT_EQ(refused.Call(entry), scsi::srb::Status_Busy) << "so the caller hands it over again";
  EXPECT_EQ(refused.Call(entry), scsi::srb::Status_Busy);
  EXPECT_EQ(refused.Call(entry), scsi::srb::Status_Done);
  // One for the quick command and three for the refused one. While the caller is still inside its
  // call, a busy answer goes straight back to it and the adapter does not ask again.
  EXPECT_EQ(fake->Commands().size(), 4u);
}

TEST_F(AspiManager, DeviceBusyAfterTheCallerLeftIsAskedAgainByTheAdapter) {
  auto fake = std::make_shared<FakeTarget>();
  Start({One_Target("fake", 4, fake, 0ms)});
  // Holding the device first makes sure the caller has left with "pending" before the first busy
  // answer arrives; otherwise that answer could go back to the caller.
  fake->Hold();
  fake->Busy_Times(3);
  ExecSrb srb(0, 4, {Op::Write_10, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2048);
  EXPECT_EQ(srb.Call(entry), scsi::srb::Status_Pending);
  fake->Release();
  EXPECT_EQ(srb.Wait(), scsi::srb::Status_Done) << "never busy once the caller holds pending";
  // Three busy answers and the one that succeeds, all from a single call.
  EXPECT_EQ(fake->Commands().size(), 4u);
  EXPECT_EQ(fake->Received().size(), 2048u);
}

TEST_F(AspiManager, FullQueueAnswersBusyAndQueuesNothing) {
  auto fake = std::make_shared<FakeTarget>();
  Start({One_Target("fake", 4, fake, 0ms, 2)});
  fake->Hold();
  ExecSrb first(0, 4, {Op::Test_Unit_Ready, 1, 0, 0, 0, 0}, 0), second(0, 4, {0x00, 2, 0, 0, 0, 0}, 0);
  ExecSrb third(0, 4, {Op::Test_Unit_Ready, 3, 0, 0, 0, 0}, 0);
  EXPECT_EQ(first.Call(entry), scsi::srb::Status_Pending);
  EXPECT_EQ(second.Call(entry), scsi::srb::Status_Pending);
  EXPECT_EQ(third.Call(entry), scsi::srb::Status_Busy);
  fake->Release();
  EXPECT_EQ(first.Wait(), scsi::srb::Status_Done);
  EXPECT_EQ(second.Wait(), scsi::srb::Status_Done);
  const auto cdbs = fake->Commands();
  ASSERT_EQ(cdbs.size(), 2u) << "the refused command never reached the device";
  EXPECT_EQ(cdbs[0][1], 1);
  EXPECT_EQ(cdbs[1][1], 2);
  // With room again the same block is taken.
  third.Call(entry);
  EXPECT_EQ(third.Wait(), scsi::srb::Status_Done);
}

TEST_F(AspiManager, OneCommandAtATimePerAdapterAndAdaptersRunApart) {
  auto slow = std::make_shared<FakeTarget>(), other = std::make_shared<FakeTarget>(5);
  Start({One_Target("slow", 4, slow, 0ms), One_Target("other", 2, other, 0ms)});
  slow->Hold();
  std::vector<std::unique_ptr<ExecSrb>> queued;
  for (uint8_t i = 0; i < 4; ++i) {
    // Byte 1 numbers the commands for the order check at the end. Holding them through pointers
    // keeps each object in place while the vector grows and the adapter still has its block.
    queued.push_back(std::make_unique<ExecSrb>(0, 4, std::vector<uint8_t>{Op::Test_Unit_Ready, i, 0, 0, 0, 0}, 0));
    EXPECT_EQ(queued.back()->Call(entry), scsi::srb::Status_Pending);
  }
  // Adapter 1 is not held up by adapter 0's stuck command.
  ExecSrb elsewhere(1, 2, {Op::Test_Unit_Ready, 0, 0, 0, 0, 0}, 0);
  elsewhere.Call(entry);
  EXPECT_EQ(elsewhere.Wait(), scsi::srb::Status_Done);
  // Shows that adapter 0 was still stuck when adapter 1 finished, so the two really ran apart.
  EXPECT_EQ(queued[0]->Status(), scsi::srb::Status_Pending);
  slow->Release();
  for (auto& q : queued) EXPECT_EQ(q->Wait(), scsi::srb::Status_Done);
  EXPECT_EQ(slow->Max_Running(), 1);
  const auto cdbs = slow->Commands();
  ASSERT_EQ(cdbs.size(), 4u);
  for (uint8_t i = 0; i < 4; ++i) EXPECT_EQ(cdbs[i][1], i) << "in the order handed over";
}

TEST_F(AspiManager, MalformedRequestsAreRefusedAtOnce) {
  auto fake = std::make_shared<FakeTarget>();
  Start({One_Target("fake", 4, fake)});
  struct Case {
    const char* name;
    uint8_t adapter, target;
    std::vector<uint8_t> cdb;
    uint32_t length;
    // Damages a well-formed request after it is built; null where the adapter, target or length
    // given above is already wrong.
    void (*spoil)(ExecSrb&);
    uint8_t status;
  };
  // A row breaks one thing, so the status tells which check refused it. The sizes sit just past
  // their limits: 65537 is one byte over 64 KB and needs 33 blocks of 2048, and 17 is one byte
  // over the longest command block.
  const Case cases[] = {
      {"unknown command code", 0, 4, {0, 0, 0, 0, 0, 0}, 0, [](ExecSrb& s) { s.srb.Address[0] = 7; },
       scsi::srb::Status_Invalid_Command},
      {"no such adapter", 1, 4, {0, 0, 0, 0, 0, 0}, 0, nullptr, scsi::srb::Status_Invalid_Adapter},
      {"no device at the target", 0, 3, {0, 0, 0, 0, 0, 0}, 0, nullptr, scsi::srb::Status_No_Device},
      {"no device at the LUN", 0, 4, {0, 0, 0, 0, 0, 0}, 0, [](ExecSrb& s) { s.srb.Address[scsi::srb::Lun] = 1; },
       scsi::srb::Status_No_Device},
      {"transfer above 64 KB", 0, 4, {Op::Read_10, 0, 0, 0, 0, 0, 0, 0, 33, 0}, 65537, nullptr, scsi::srb::Status_Too_Large},
      {"transfer longer than its block", 0, 4, {Op::Read_10, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2048,
       [](ExecSrb& s) {
         // Stores 2049 little-endian, as 0x01, 0x08, 0, 0: one byte more than the 2048 that were
         // allocated.
         for (int i = 0; i < 4; ++i) s.srb.Address[scsi::srb::Data_Length + i] = uint8_t(2049 >> (8 * i));
       },
       scsi::srb::Status_Bad_Parameters},
      {"data offset past its block", 0, 4, {Op::Read_10, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2048,
       [](ExecSrb& s) { s.Point_Data_At(s.data.Real_Segment, 1); }, scsi::srb::Status_Bad_Parameters},
      {"data segment of no block", 0, 4, {Op::Read_10, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2048,
       [](ExecSrb& s) { s.Point_Data_At(11, 0); }, scsi::srb::Status_Bad_Parameters},
      {"empty command block", 0, 4, {0, 0, 0, 0, 0, 0}, 0,
       [](ExecSrb& s) { s.srb.Address[scsi::srb::Cdb_Length] = 0; }, scsi::srb::Status_Bad_Parameters},
      {"command block too long", 0, 4, {0, 0, 0, 0, 0, 0}, 0,
       [](ExecSrb& s) { s.srb.Address[scsi::srb::Cdb_Length] = 17; }, scsi::srb::Status_Bad_Parameters},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExecSrb srb(c.adapter, c.target, c.cdb, c.length);
    if (c.spoil) c.spoil(srb);
    // The status comes from the call itself, without a wait: a refused request is never queued.
    EXPECT_EQ(srb.Call(entry), c.status);
  }
  EXPECT_TRUE(fake->Commands().empty()) << "none of them reached the device";
}

TEST_F(AspiManager, SrbOutsideThePoolIsIgnored) {
  Start({One_Target("fake", 4, std::make_shared<FakeTarget>())});
  entry(uint32_t(12) << 16);  // segment of no block
  LowMemory_C block;
  ASSERT_EQ(block.Allocate(16), 0);
  // The status is the second byte of a request, so for a block starting at 2047 it would lie
  // outside.
  entry((uint32_t(block.Real_Segment) << 16) | 2047);  // one byte left: no room for the status either
  entry((uint32_t(block.Real_Segment) << 16) | 2048);
  EXPECT_EQ(block.Address[1], 0);
}

TEST_F(AspiManager, HostAdapterInquiryAndDeviceTypeAnswerWhatTheBusScanReads) {
  Start({One_Target("first", 0, std::make_shared<FakeTarget>(0)),
         One_Target("second adapter name", 4, std::make_shared<FakeTarget>(4))});
  LowMemory_C inquiry;
  ASSERT_EQ(inquiry.Allocate(58), 0);
  uint8_t* q = inquiry.Address;
  // The command byte stays 0, which is the host adapter inquiry; only the adapter number has to be
  // filled in.
  q[scsi::srb::Adapter] = 1;
  entry(Far_Pointer(inquiry));
  ASSERT_EQ(Srb_Status(q), scsi::srb::Status_Done);
  EXPECT_EQ(q[scsi::srb::Adapter_Count], 2);
  EXPECT_EQ(q[scsi::srb::Adapter_Id], Aspi::Adapter_Scsi_Id);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(q + scsi::srb::Manager_Name), 13), "STARLOOM ASPI");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(q + scsi::srb::Adapter_Name), 16), "second adapter n")
      << "cut to its 16 bytes";
  EXPECT_EQ(q[scsi::srb::Adapter_Unique + 3], 8) << "targets per adapter";
  // The maximum transfer is a little-endian number starting at byte 4 of this field: 65536 is 0,
  // 0, 1, 0, so the 1 stands in byte 6.
  EXPECT_EQ(q[scsi::srb::Adapter_Unique + 6], 1) << "65536-byte transfers";

  // Wipes the first answer, so that its "done" cannot be taken for the second one.
  std::memset(q, 0, 58);
  // Two adapters are numbered 0 and 1, which makes 2 the first invalid number.
  q[scsi::srb::Adapter] = 2;
  entry(Far_Pointer(inquiry));
  EXPECT_EQ(Srb_Status(q), scsi::srb::Status_Invalid_Adapter);

  struct Case {
    uint8_t adapter, target, status, type;
  };
  for (const Case& c : {Case{0, 0, scsi::srb::Status_Done, 0}, Case{1, 4, scsi::srb::Status_Done, 4},
                        Case{1, 0, scsi::srb::Status_No_Device, 0}, Case{0, 7, scsi::srb::Status_No_Device, 0},
                        Case{2, 0, scsi::srb::Status_Invalid_Adapter, 0}}) {
    SCOPED_TRACE(std::to_string(c.adapter) + ":" + std::to_string(c.target));
    uint8_t type = 0;
    EXPECT_EQ(Ask_Device_Type(entry, c.adapter, c.target, &type), c.status);
    if (c.status == scsi::srb::Status_Done) {
      EXPECT_EQ(type, c.type);
    }
  }
}

TEST_F(AspiManager, WithNoAdaptersTheInquiryAnswersACountOfZero) {
  Start({});
  LowMemory_C inquiry;
  ASSERT_EQ(inquiry.Allocate(58), 0);
  // A value the manager has to overwrite; a count that was merely left alone would show as 9.
  inquiry.Address[scsi::srb::Adapter_Count] = 9;
  entry(Far_Pointer(inquiry));
  // Adapter 0 does not exist here, yet the inquiry succeeds, so a caller can learn that the count
  // is zero.
  EXPECT_EQ(Srb_Status(inquiry.Address), scsi::srb::Status_Done);
  EXPECT_EQ(inquiry.Address[scsi::srb::Adapter_Count], 0);
}

TEST_F(AspiManager, SettingsOffLeaveNoAdapters) {
  // No Start here: with nothing configured the open reads these variables. The two spellings show
  // that "off" counts in either case.
  setenv("STARLOOM_SG", "off", 1);
  setenv("STARLOOM_VIRTUAL", "OFF", 1);
  ASSERT_EQ(Aspi_Open(&entry), 0);
  EXPECT_EQ(Aspi::Adapter_Count(), 0);
  // The environment belongs to the whole process, so the variables would otherwise change the
  // defaults of later tests.
  unsetenv("STARLOOM_SG");
  unsetenv("STARLOOM_VIRTUAL");
}

TEST_F(AspiManager, DefaultsEndWithTheVirtualWriterAtTarget4) {
  TempDir dir;
  setenv("STARLOOM_SG", "off", 1);
  setenv("STARLOOM_VIRTUAL_DISC", (dir / "disc.img").c_str(), 1);
  setenv("STARLOOM_VIRTUAL_SETTLE", "0", 1);
  ASSERT_EQ(Aspi_Open(&entry), 0);
  ASSERT_EQ(Aspi::Adapter_Count(), 1);
  LowMemory_C inquiry;
  ASSERT_EQ(inquiry.Allocate(58), 0);
  entry(Far_Pointer(inquiry));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry.Address + scsi::srb::Adapter_Name)), "STARLOOM virtual");

  for (uint8_t target = 0; target < 8; ++target) {
    uint8_t type = 0;
    EXPECT_EQ(Ask_Device_Type(entry, 0, target, &type), target == 4 ? scsi::srb::Status_Done : scsi::srb::Status_No_Device)
        << int(target);
    if (target == 4) {
      EXPECT_EQ(type, 4);
    }
  }
  ExecSrb inq(0, 4, {Op::Inquiry, 0, 0, 0, 100, 0}, 100);
  inq.Call(entry);
  ASSERT_EQ(inq.Wait(), scsi::srb::Status_Done);
  // In INQUIRY data the vendor takes bytes 8 to 15 and the product follows at 16. "STARLOOM" fills
  // its 8 bytes, so the two run together without a space.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(inq.data.Address + 8), 20), "STARLOOMVIRTUAL CD-R");
  unsetenv("STARLOOM_SG");
  unsetenv("STARLOOM_VIRTUAL_DISC");
  unsetenv("STARLOOM_VIRTUAL_SETTLE");
}

TEST_F(AspiManager, ReconfiguringKeepsTheTestsAdaptersUntilShutdown) {
  Start({One_Target("fake", 4, std::make_shared<FakeTarget>())});
  ASSERT_EQ(Aspi_Open(&entry), 0) << "a second open keeps what is set up";
  EXPECT_EQ(Aspi::Adapter_Count(), 1);
  EXPECT_NE(Aspi::Find_Target(0, 4, 0), nullptr);
  EXPECT_EQ(Aspi::Find_Target(0, 4, 1), nullptr);
  EXPECT_EQ(Aspi::Find_Target(1, 4, 0), nullptr);
}

// The device layer ends the program when a command cannot be handed over; its tests check that in a
// forked child, which has none of the workers the manager would otherwise wait for at exit.
TEST_F(AspiManager, ExitInAForkedChildDoesNotWaitForTheParentsWorkers) {
  Start({One_Target("fake", 4, std::make_shared<FakeTarget>())});
  // The statement runs in the child process. An exit status keeps only its low 8 bits, so -1
  // arrives as 255.
  EXPECT_EXIT(std::exit(-1), ::testing::ExitedWithCode(255), "");
}

// A device whose TEST UNIT READY only waits, and can stop waiting when the command is aborted.
class WaitingTarget final : public ScsiTarget {
public:
  uint8_t Device_Type() override { return 5; }
  // Commands other than 0x00 return the default reply at once, which lets a test check that an
  // abort does not spill over to the next command.
  ScsiReply Execute(const uint8_t* cdb, uint8_t, uint8_t*, uint32_t) override {
    ScsiReply r;
    if (cdb[0] != 0x00) return r;
    // Set before the wait begins, so a test that sees it knows the command has left the queue and
    // is with the device.
    entered = true;
    // True means the wait was cut short by an abort. The hour only has to outlast the test.
    if (Wait_Unless_Aborted(std::chrono::hours(1))) r.outcome = ScsiOutcome::Aborted;
    return r;
  }
  // Atomic because the adapter's worker sets it while the test thread polls it.
  std::atomic<bool> entered{false};
};

// The abort SRB (command 3) for the execute SRB `target` on adapter; its own status.
uint8_t Abort(AspiEntryFn entry, uint8_t adapter, const ExecSrb& target, bool outside_the_pool = false) {
  LowMemory_C srb;
  // EXPECT rather than ASSERT, since a fatal assertion needs a function that returns void.
  EXPECT_EQ(srb.Allocate(scsi::srb::Abort_Size), 0);
  uint8_t* p = srb.Address;
  p[scsi::srb::Command] = scsi::srb::Abort_Srb;
  p[scsi::srb::Adapter] = adapter;
  const uint32_t far_pointer = outside_the_pool ? 0x7FFF0000u : Far_Pointer(target.srb);
  // Little-endian, so the offset comes first and the segment behind it.
  for (int i = 0; i < 4; ++i) p[scsi::srb::Abort_Target + i] = uint8_t(far_pointer >> (8 * i));
  entry(Far_Pointer(srb));
  // This is the status of the abort request, answered within the call; the aborted command reports
  // its own in its own block.
  return Srb_Status(p);
}

TEST_F(AspiManager, AbortEndsAQueuedCommandAtOnceAndARunningOneOnlyWhereItsDeviceCanStop) {
  auto fake = std::make_shared<FakeTarget>();
  auto waiting = std::make_shared<WaitingTarget>();
  Start({One_Target("fake", 4, fake, 0ms), One_Target("waiting", 4, waiting, 0ms)});

  // The device runs the first command and cannot be stopped; the second waits in the queue.
  fake->Hold();
  ExecSrb running(0, 4, {Op::Write_10, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2048);
  ASSERT_EQ(running.Call(entry), scsi::srb::Status_Pending);
  // Without this wait the first command might still be queued, and aborting it would end it at
  // once instead of showing that a running one goes on.
  ASSERT_TRUE(fake->Wait_Entered(1));
  ExecSrb queued(0, 4, {Op::Read_10, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2048);
  ASSERT_EQ(queued.Call(entry), scsi::srb::Status_Pending);
  EXPECT_EQ(Abort(entry, 0, queued), scsi::srb::Status_Done);
  EXPECT_EQ(queued.Status(), scsi::srb::Status_Aborted) << "answered inside the abort call";
  // "Done" says only that the abort was accepted; the command itself keeps running.
  EXPECT_EQ(Abort(entry, 0, running), scsi::srb::Status_Done);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(running.Status(), scsi::srb::Status_Pending) << "still the device's: its memory must not be reused";
  fake->Release();
  EXPECT_EQ(running.Wait(), scsi::srb::Status_Done);
  EXPECT_EQ(fake->Commands().size(), 1u) << "the aborted command never reached the device";
  EXPECT_EQ(Abort(entry, 0, running), scsi::srb::Status_Done) << "a finished command is left as it is";
  EXPECT_EQ(running.Status(), scsi::srb::Status_Done);

  // A command that only waits ends as soon as it is aborted, and the abort does not reach the next.
  ExecSrb held(1, 4, {Op::Test_Unit_Ready, 0, 0, 0, 0, 0}, 0);
  ASSERT_EQ(held.Call(entry), scsi::srb::Status_Pending);
  while (!waiting->entered) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(Abort(entry, 1, held), scsi::srb::Status_Done);
  // The worker writes this status once the device returns, so it has to be polled, unlike that of
  // the queued command above.
  EXPECT_EQ(held.Wait(), scsi::srb::Status_Aborted);
  EXPECT_EQ(held.Sense()[0], 0) << "no sense for an aborted command";
  ExecSrb next(1, 4, {Op::Inquiry, 0, 0, 0, 36, 0}, 36);
  next.Call(entry);
  EXPECT_EQ(next.Wait(), scsi::srb::Status_Done);

  // A command the device keeps refusing after its caller left is asked again by the adapter, until
  // it is aborted.
  fake->Busy_Times(1 << 30);
  fake->Hold();
  const size_t before = fake->Commands().size();
  ExecSrb refused(0, 4, {Op::Test_Unit_Ready, 0, 0, 0, 0, 0}, 0);
  ASSERT_EQ(refused.Call(entry), scsi::srb::Status_Pending);
  fake->Release();
  // Three more entries into the device: the first attempt and two repeats, which only the adapter
  // can have made, as the caller made a single call.
  ASSERT_TRUE(fake->Wait_Entered(before + 3));
  EXPECT_EQ(Abort(entry, 0, refused), scsi::srb::Status_Done);
  EXPECT_EQ(refused.Wait(), scsi::srb::Status_Aborted);
  fake->Busy_Times(0);

  // Malformed abort requests.
  EXPECT_EQ(Abort(entry, 0, next, true), scsi::srb::Status_Bad_Parameters) << "naming no SRB";
  // Only adapters 0 and 1 are configured.
  EXPECT_EQ(Abort(entry, 7, next), scsi::srb::Status_Invalid_Adapter);
}

// The worker ends cleanly with commands still queued: the running one finishes, the rest are answered
// "aborted" so that nobody polls them forever.
TEST(AspiAdapterStop, QueuedCommandsAreAbortedAndTheRunningOneFinishes) {
  auto fake = std::make_shared<FakeTarget>();
  Aspi::AdapterSpec config{"fake", {Aspi::TargetSpec{4, 0, fake}}};
  config.admission_wait = 0ms;
  AspiAdapter adapter(std::move(config));
  // 64 bytes of request header, a 6-byte command block and 18 sense bytes. Plain arrays will do,
  // because the adapter gets direct pointers and the pool is not involved.
  uint8_t running[64 + 6 + 18] = {}, queued[64 + 6 + 18] = {}, late[64 + 6 + 18] = {};
  auto job = [&](uint8_t* srb) {
    AspiAdapter::Job j;
    j.device = fake.get();
    j.srb = srb;
    j.cdb_length = 6;
    j.sense_count = 18;
    return j;
  };
  fake->Hold();
  ASSERT_EQ(adapter.Hand_Over(job(running)), scsi::srb::Status_Pending);
  ASSERT_EQ(adapter.Hand_Over(job(queued)), scsi::srb::Status_Pending);
  ASSERT_TRUE(fake->Wait_Entered(1));
  // Stop waits for the running command, which is held, so it needs its own thread; called here, it
  // would keep the test from ever reaching Release.
  std::thread stopper([&] { adapter.Stop(); });
  // Once the adapter refuses new work, it has begun stopping: only then let the device finish.
  while (adapter.Hand_Over(job(late)) != scsi::srb::Status_Aborted) std::this_thread::sleep_for(1ms);
  fake->Release();
  stopper.join();
  EXPECT_EQ(Srb_Status(running), scsi::srb::Status_Done);
  EXPECT_EQ(Srb_Status(queued), scsi::srb::Status_Aborted);
  EXPECT_EQ(Srb_Status(late), scsi::srb::Status_Aborted);
  // Only the held command ran.
  EXPECT_EQ(fake->Commands().size(), 1u);
}

// A job as the manager makes it for a 6-byte command with room for all the sense bytes, straight to
// the adapter.
AspiAdapter::Job Six_Byte_Job(ScsiTarget* device, uint8_t* srb) {
  AspiAdapter::Job job;
  job.device = device;
  job.srb = srb;
  job.cdb_length = 6;
  job.sense_count = 18;
  return job;
}

// Callers on several threads hand commands to one adapter whose device is always busy. Each must hear
// "busy" from its own call, and every command must reach the device once: a caller taken for gone
// would get "pending" after the whole admission wait, and its command would be asked again.
TEST(AspiAdapterCallers, EachCallerOfABusyDeviceHearsBusyInItsOwnCall) {
  constexpr int Callers = 4, Calls = 200;
  auto fake = std::make_shared<FakeTarget>();
  // Far more than the 800 commands sent, so the device stays busy throughout.
  fake->Busy_Times(1 << 30);
  Aspi::AdapterSpec config{"fake", {Aspi::TargetSpec{4, 0, fake}}};
  // Very long beside an immediate busy answer, so a call returns "pending" only if the adapter
  // fails to pass the answer to its caller.
  config.admission_wait = 2s;
  AspiAdapter adapter(std::move(config));
  std::atomic<int> not_busy{0};
  std::latch start(Callers);  // all inside the loop together, not one after another
  std::vector<std::thread> callers;
  for (int c = 0; c < Callers; ++c)
    callers.emplace_back([&] {
      start.arrive_and_wait();
      // Each thread has its own block, so no caller can read a status meant for another.
      uint8_t srb[64 + 6 + 18] = {};
      const AspiAdapter::Job job = Six_Byte_Job(fake.get(), srb);
      for (int i = 0; i < Calls; ++i)
        if (adapter.Hand_Over(job) != scsi::srb::Status_Busy) ++not_busy;
    });
  for (auto& t : callers) t.join();
  adapter.Stop();
  EXPECT_EQ(not_busy.load(), 0);
  // 4 callers with 200 calls each make 800; a command asked again by the adapter would raise the
  // number.
  EXPECT_EQ(fake->Commands().size(), size_t(Callers * Calls));
}

// The host's abort comes from another thread while commands are handed over, run and finished: each
// command ends done or aborted, none is left pending, and an aborted one never reaches the device.
TEST(AspiAdapterCallers, AbortsFromAnotherThreadMeetCommandsInEveryState) {
  constexpr int Calls = 300;
  auto fake = std::make_shared<FakeTarget>();
  Aspi::AdapterSpec config{"fake", {Aspi::TargetSpec{4, 0, fake}}};
  config.admission_wait = 0ms;
  AspiAdapter adapter(std::move(config));
  // The block the other thread may abort, or null between two commands.
  std::atomic<uint8_t*> current{nullptr};
  std::atomic<bool> done{false};
  std::thread aborter([&] {
    while (!done.load()) {
      // The pointer may be out of date by now, so the abort can also meet a block that is not yet
      // handed over, already finished, or in use for the following command.
      if (uint8_t* srb = current.load()) adapter.Abort(srb);
      std::this_thread::yield();
    }
  });
  uint8_t srb[64 + 6 + 18] = {};
  // One job and one block serve all rounds, which works because a round waits for the final status
  // before the next begins.
  const AspiAdapter::Job job = Six_Byte_Job(fake.get(), srb);
  int aborted = 0, finished = 0;
  for (int i = 0; i < Calls; ++i) {
    // Published before the hand-over, so that an abort can arrive at any stage, the call itself
    // included.
    current.store(srb);
    adapter.Hand_Over(job);
    const uint8_t status = Wait_Status(srb);
    current.store(nullptr);
    ASSERT_TRUE(status == scsi::srb::Status_Done || status == scsi::srb::Status_Aborted) << int(status);
    // The conditional picks which of the two counters is incremented.
    ++(status == scsi::srb::Status_Done ? finished : aborted);
  }
  done.store(true);
  aborter.join();
  adapter.Stop();
  // The fake target cannot be stopped once it runs, so every command it saw finished.
  EXPECT_EQ(fake->Commands().size(), size_t(finished)) << aborted << " aborted";
}

}  // namespace
