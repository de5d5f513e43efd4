/*
 * Runs 6-byte and 10-byte commands against the virtual writer and checks the request block, the
 * commands that reached the drive, and the messages queued for the user. Several tests add a fault
 * to the writer, run a command, then compare Sent and Messages with the expected lists. Others
 * cover the status texts, the big-endian helpers, and the two cases where a command cannot be
 * handed over and the program ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "device/aspi_transport.h"
#include "device/scsi_cmd.h"
#include "device/writer_fixture.h"
#include "scsi/opcodes.h"
#include "scsi/srb.h"
#include "support/message_pump.h"
#include "virtual_writer/fault_rules.h"

namespace Op = scsi::op;

namespace {
// The pump hook is a plain function, so its count lives at file scope and SetUp has to clear it
// for each test.
int pumped = 0;
void Count_Pump() { ++pumped; }

// The top byte is widened first: shifted by 24 as an int, a value from 0x80 up would reach the
// sign bit.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

class Transport : public WriterTest {
protected:
  void SetUp() override {
    WriterTest::SetUp();
    pumped = 0;
    Set_Message_Pump(Count_Pump);
  }
  // Undoes SetUp in reverse order, so the counting hook is gone before the base class cleans up.
  void TearDown() override {
    Set_Message_Pump(nullptr);
    WriterTest::TearDown();
  }
};

TEST_F(Transport, RequestBlockCarriesTheCommandAsTheManagerExpectsIt) {
  device.Lun = 0;
  uint8_t inquiry[100] = {};
  // 0x112 does not fit in a byte; its low byte, 0x12, is the INQUIRY code that the check of the
  // command bytes expects.
  SCSICmd6_C six(device, 0x112, 0x00, 0x00, 0x00, 0x64, 0x00, inquiry, sizeof inquiry);
  six.Wait();
  ASSERT_EQ(six.Failed, 0);
  EXPECT_EQ(six.Done, 1);
  const uint8_t* srb = six.Srb;
  EXPECT_EQ(srb[0], 2);
  EXPECT_EQ(srb[1], 1);
  EXPECT_EQ(srb[2], 0);
  EXPECT_EQ(srb[3], 0);
  EXPECT_EQ(srb[8], 4);
  EXPECT_EQ(srb[9], 0);
  EXPECT_EQ(Le32(srb + 10), 100u);
  EXPECT_EQ(srb[14], 18);
  // The data address is a real-mode far pointer, with the offset word first and the segment word
  // after it.
  EXPECT_EQ(Le16(srb + 15), six.Data_Memory.Real_Offset);
  EXPECT_EQ(Le16(srb + 17), six.Data_Memory.Real_Segment);
  EXPECT_EQ(srb[23], 6);
  EXPECT_EQ(Bytes(srb + 64, srb + 70), Cdb({Op::Inquiry, 0, 0, 0, 0x64, 0})) << "only the low byte of each value";
  EXPECT_EQ(std::memcmp(inquiry + 8, "STARLOOMVIRTUAL CD-R", 20), 0) << "data copied back to the caller";

  SCSICmd10_C ten(device, Op::Synchronize_Cache, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, 0);
  ten.Wait();
  EXPECT_EQ(ten.Srb[23], 10);
  EXPECT_EQ(Le32(ten.Srb + 10), 0u);
  // These four bytes cover both offset and segment, so one zero shows that neither was set.
  EXPECT_EQ(Le32(ten.Srb + 15), 0u) << "no data, no data address";
  EXPECT_EQ(ten.Data_Memory.Allocated, 0);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{Cdb({Op::Inquiry, 0, 0, 0, 0x64, 0}),
                                        Cdb({Op::Synchronize_Cache, 0, 0, 0, 0, 0, 0, 0, 0, 0})}));
  EXPECT_TRUE(Messages().empty());
}

TEST_F(Transport, DataToBeSentIsInLowMemoryBeforeTheHandOver) {
  // MODE SELECT is refused unless the drive receives a block length of 2048.
  uint8_t good[12] = {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x08, 0};
  // Bytes 9 to 11 hold the block length, high byte first: 00 08 00 is 2048 here, and 00 02 00
  // below is 512. The drive can only tell the two apart if the caller's bytes were copied down
  // before the request went out.
  SCSICmd6_C select(device, Op::Mode_Select_6, 0, 0, 0, 12, 0, good, sizeof good);
  select.Wait();
  EXPECT_EQ(select.Failed, 0);
  uint8_t bad[12] = {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x02, 0};
  SCSICmd6_C refused(device, Op::Mode_Select_6, 0, 0, 0, 12, 0, bad, sizeof bad);
  refused.Wait();
  EXPECT_EQ(refused.Failed, 1);
  EXPECT_EQ(Messages(), User_Messages({"SCSI command has completed with an error.", "Bad command sent to device",
                                       "Illegal block size for command."}));
}

TEST_F(Transport, BusyAnswersAreResentAfterPumpingWithoutAMessage) {
  writer->Add_Fault(FaultRule::Busy(3, Op::Test_Unit_Ready));
  SCSICmd6_C cmd(device, Op::Test_Unit_Ready, 0, 0, 0, 0, 0, nullptr, 0);
  cmd.Wait();
  EXPECT_EQ(cmd.Failed, 0);
  EXPECT_EQ(cmd.Status(), 1);
  // Three busy answers and the one that succeeds make four identical commands.
  EXPECT_EQ(Sent(), std::vector<Bytes>(4, Cdb({0, 0, 0, 0, 0, 0})));
  // A lower bound, as the pump may also run while a request is pending.
  EXPECT_GE(pumped, 3);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(Transport, QuietFailureQueuesNothingAndLeavesFailedClear) {
  // The last argument makes the error a deferred one, the kind for which Wait sends a REQUEST
  // SENSE.
  writer->Add_Fault(FaultRule::Fail(Op::Test_Unit_Ready, 1, 2, 0x04, true));
  SCSICmd6_C cmd(device, Op::Test_Unit_Ready, 0, 0, 0, 0, 0, nullptr, 0);
  cmd.Wait_Quiet();
  EXPECT_EQ(cmd.Failed, 0);
  EXPECT_EQ(cmd.Quiet, 1);
  // Failed stays 0 after a quiet wait, so only Status tells the caller that the command went
  // wrong.
  EXPECT_EQ(cmd.Status(), scsi::srb::Status_Error);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(Sent().size(), 1u) << "no REQUEST SENSE for a quiet command, even for a deferred error";
}

TEST_F(Transport, CurrentErrorIsReportedWithoutRequestSense) {
  writer->Add_Fault(FaultRule::Fail(Op::Start_Stop_Unit, 1, 2, 0x3A));
  SCSICmd6_C cmd(device, Op::Start_Stop_Unit, 0, 0, 0, 1, 0, nullptr, 0);
  cmd.Wait();
  EXPECT_EQ(cmd.Failed, 1);
  EXPECT_EQ(Messages(), User_Messages({"SCSI command has completed with an error.", "Disk could not be accessed",
                                       "There is not a disk in the drive"}));
  // The sense data that came with the command is enough for a current error, so nothing follows it
  // to the drive.
  EXPECT_EQ(Sent(), std::vector<Bytes>{Cdb({Op::Start_Stop_Unit, 0, 0, 0, 1, 0})});
}

TEST_F(Transport, DeferredErrorSendsOneRequestSenseWhoseOwnFailureIsReportedToo) {
  // The 10-byte command's deferred error; then the drive refuses the REQUEST SENSE (tray out) too.
  writer->Add_Fault(FaultRule::Fail(Op::Synchronize_Cache, 1, 3, 0x33, true));
  writer->Add_Fault(FaultRule::Fail(Op::Request_Sense, 1, 2, 0x03));
  SCSICmd10_C cmd(device, Op::Synchronize_Cache, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, 0);
  cmd.Wait();
  EXPECT_EQ(cmd.Failed, 1);
  // Three messages for the command, one announcing the sense command, and three for the failure of
  // that command itself.
  EXPECT_EQ(Messages(),
            User_Messages({"SCSI command has completed with an error.", "Error from dust on disk or bad data on disk",
                           "Error in write, most likely from dust on disk", "Executing the sense command",
                           "SCSI command has completed with an error.", "Disk could not be accessed",
                           "Drive tray is out"}));
  EXPECT_EQ(Sent(), (std::vector<Bytes>{Cdb({Op::Synchronize_Cache, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                                        Cdb({Op::Request_Sense, 0, 0, 0, 0, 0})}));
}

// If a deferred error on REQUEST SENSE led to another REQUEST SENSE, a drive that keeps answering
// this way would hold the program in an endless chain. The list of sent commands shows that it
// stops after one.
TEST_F(Transport, RequestSenseAnsweredWithAnotherDeferredErrorIsNotRepeated) {
  writer->Add_Fault(FaultRule::Fail(Op::Rezero_Unit, 1, 4, 0x44, true));
  FaultRule every_sense = FaultRule::Fail(Op::Request_Sense, 1, 4, 0x44, true);
  every_sense.count = 0;
  writer->Add_Fault(every_sense);
  SCSICmd6_C cmd(device, Op::Rezero_Unit, 0, 0, 0, 0, 0, nullptr, 0);
  cmd.Wait();
  EXPECT_EQ(cmd.Failed, 1);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{Cdb({Op::Rezero_Unit, 0, 0, 0, 0, 0}), Cdb({Op::Request_Sense, 0, 0, 0, 0, 0})}));
  const std::vector<std::string> texts = Messages();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "User Message|Executing the sense command"), 1);
  EXPECT_EQ(texts.back(), "User Message|Device controller detected a hardware error");
}

TEST(StatusText, EachStatusHasItsTextAndAnyOtherTheUnknownOne) {
  const struct {
    uint8_t status;
    const char* text;
  } cases[] = {
      {0x00, "SCSI request is in progress."},
      {0x01, "SCSI/ASPI request has completed without error."},
      {0x04, "SCSI command has completed with an error."},
      {0x82, "SCSI device not installed."},
      {0xE1, "There is an ASPI manager which doesn't support Windows."},
      {0xE5, "ASPI manager is busy, try later"},
      {0xE6, "ASPI manager can handle 64 KByte transfers at maximum."},
      {0x03, "Unknown error code"},
      {0xFF, "Unknown error code"},
  };
  for (const auto& c : cases) EXPECT_STREQ(ASPI_Status_Text(c.status), c.text) << int(c.status);
  // Compares the pointers, not the texts: the second call overwrites what the first returned, so a
  // caller must use or copy a text before asking for the next.
  EXPECT_EQ(ASPI_Status_Text(0x02), ASPI_Status_Text(0x80)) << "one shared buffer";
}

TEST(BigEndian, RoundTripsMostSignificantFirst) {
  uint8_t b[4];
  // A3 and F4 have their top bit set, so a sign extension while the bytes are put together would
  // change the value read back.
  Put_BE32(0x0102A3F4u, b);
  EXPECT_EQ(Bytes(b, b + 4), Cdb({0x01, 0x02, 0xA3, 0xF4}));
  EXPECT_EQ(Get_BE32(b), 0x0102A3F4u);
}

// A command that cannot be handed over stops the program after showing what was queued.
using TransportDeathTest = Transport;

TEST_F(TransportDeathTest, ExhaustedLowMemoryEndsTheProgram) {
  // This style starts the test program anew for the child instead of only forking, so threads
  // already running in the parent do not matter.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in the child, so the parent keeps its display and low memory. The pattern is
  // matched against the child's standard error, hence the recording display is taken off first.
  // With 61440 bytes held, the command's 4096 find no room.
  EXPECT_EXIT(
      {
        Set_Error_Display(nullptr);
        LowMemory_C large;
        large.Allocate(61440);
        uint8_t buffer[4096];
        SCSICmd10_C cmd(device, Op::Read_10, 0, 0, 0, 0, 0, 0, 0, 2, 0, buffer, sizeof buffer);
        cmd.Wait();
      },
      ::testing::ExitedWithCode(255), "Did not allocate enough memory at program startup");
}

TEST_F(TransportDeathTest, RefusedRequestEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Set outside the block, yet the child sees it too, because it runs the test from its start.
  device.Adapter = 3;  // no such adapter
  EXPECT_EXIT(
      {
        Set_Error_Display(nullptr);
        SCSICmd6_C cmd(device, Op::Test_Unit_Ready, 0, 0, 0, 0, 0, nullptr, 0);
        cmd.Wait();
      },
      ::testing::ExitedWithCode(255), "Unable to execute requested command");
}
}  // namespace
