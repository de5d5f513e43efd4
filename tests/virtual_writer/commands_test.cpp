// Each command's answers and sense codes, on one drive at a time.
#include <gtest/gtest.h>

#include <cstring>

#include "scsi/opcodes.h"
#include "virtual_writer/drive_client.h"
#include "scsi/sense_codes.h"

namespace Op = scsi::op;

namespace {

// The order of the members matters: the writer's files lie in dir and the client refers to the
// writer, so each is built after what it needs and destroyed before it.
class Commands : public ::testing::Test {
protected:
  TempDir dir;
  VirtualWriter writer{Test_Config(dir)};
  DriveClient drive{writer};
};

// Checks for a refusal with the given sense key and additional sense code. A failed ASSERT_EQ
// leaves just this helper, so the sense bytes are not examined when there is no check condition,
// and the calling test goes on.
void Expect_Check(const Reply& r, uint8_t key, uint8_t code) {
  ASSERT_EQ(r.scsi.outcome, ScsiOutcome::Check_Condition) << Sense_Of(r);
  EXPECT_EQ(r.scsi.sense[0], Sense::Current_Error);
  EXPECT_EQ(r.scsi.sense[7], 10) << "additional sense length of the 18-byte fixed format";
  EXPECT_EQ(r.Key(), key) << Sense_Of(r);
  EXPECT_EQ(r.Code(), code) << Sense_Of(r);
}

TEST_F(Commands, InquiryNamesTheWriter) {
  const Reply r = drive.Send({Op::Inquiry, 0, 0, 0, 100, 0}, 100);
  ASSERT_TRUE(r.Good());
  // The command allows 100 bytes but the drive has 36 to give. Bytes 8 to 31 hold the vendor and
  // product names padded with spaces, and the revision starts at byte 32.
  EXPECT_EQ(r.scsi.transferred, 36u);
  EXPECT_EQ(r.data[0], 4);
  EXPECT_EQ(writer.Device_Type(), 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r.data[8]), 24), "STARLOOMVIRTUAL CD-R    ");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r.data[32]), 3), "2.2");

  const Reply short_one = drive.Send({Op::Inquiry, 0, 0, 0, 5, 0}, 100);
  EXPECT_EQ(short_one.scsi.transferred, 5u) << "allocation length bounds the answer";
  // The buffer has room for 100 bytes, but nothing past the fifth may be filled in.
  EXPECT_EQ(short_one.data[8], 0);
}

TEST_F(Commands, BlankDiscAnswers) {
  Expect_Check(drive.Toc_Session(1), 5, 0xB1);
  Expect_Check(drive.Toc_Lead_Out(), 5, 0xB1);
  // Track 1 can be asked about before it exists and describes the empty disc, with all 333000
  // blocks unwritten; tracks 0 and 2 are refused.
  const TrackInfo t = drive.Track(1);
  EXPECT_EQ(t.last_track, 0);
  EXPECT_EQ(t.start, 0u);
  EXPECT_EQ(t.length, 0u);
  EXPECT_EQ(t.unwritten, 333000u);
  Expect_Check(drive.Track_Information(2), 5, 0x81);
  Expect_Check(drive.Track_Information(0), 5, 0x81);
  EXPECT_EQ(drive.Next_Address(), 0u);
  Expect_Check(drive.Read(0, 1), 8, 0xB2);
  // Code 0x2C is a matter of sequence: no track has been opened with Start_Write, so there is
  // nothing to write to or to fixate.
  Expect_Check(drive.Write(0, 1), 5, 0x2C);
  Expect_Check(drive.Fixate(false), 5, 0x2C);
  Expect_Check(drive.Bar_Code(), 5, 0xC0);
  EXPECT_EQ(std::filesystem::file_size(dir / "disc.img"), 0u) << "nothing is written before the first block";
  EXPECT_FALSE(std::filesystem::exists(dir / "disc.img.toc"));
}

TEST_F(Commands, UnknownCommandsAndShortBlocks) {
  for (uint8_t op : {0x04, 0x25, 0x2B, 0x55, 0xE0, 0xEB, 0xFF}) {
    SCOPED_TRACE(int(op));
    Expect_Check(drive.Send({op, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 5, 0x20);
  }
  Expect_Check(drive.Send({Op::Write_10, 0, 0, 0, 0, 0}), 5, 0x24);  // a 10-byte command in 6 bytes
  // With the tray out, an unknown opcode must still be refused as unknown, which means the opcode
  // is checked before readiness.
  ASSERT_TRUE(drive.Tray(true).Good());
  Expect_Check(drive.Send({0xE0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 5, 0x20);  // not "not ready"
}

TEST_F(Commands, ModeSelectTakesOnly2048ByteBlocks) {
  // Builds a 4-byte header that announces an 8-byte block descriptor, then the descriptor, whose
  // last three bytes are the block length with the high byte first: 2048 becomes 0, 8, 0.
  auto list = [](uint32_t block) {
    return std::vector<uint8_t>{0, 0, 0, 8, 0, 0, 0, 0, 0, uint8_t(block >> 16), uint8_t(block >> 8), uint8_t(block)};
  };
  const std::vector<uint8_t> select = {0x15, 0, 0, 0, 12, 0};
  EXPECT_TRUE(drive.Send(select, 0, list(2048)).Good());
  Expect_Check(drive.Send(select, 0, list(512)), 5, 0xA6);
  Expect_Check(drive.Send(select, 0, list(2352)), 5, 0xA6);
  // A list length of 8 covers the header and just half of the descriptor, although all 12 bytes
  // are supplied.
  Expect_Check(drive.Send({Op::Mode_Select_6, 0, 0, 0, 8, 0}, 0, list(2048)), 5, 0x1A);  // descriptor cut off

  const Reply sense = drive.Send({Op::Mode_Sense_6, 0, 0, 0, 12, 0}, 12);
  ASSERT_TRUE(sense.Good());
  EXPECT_EQ(sense.data, std::vector<uint8_t>({0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 8, 0}));
}

TEST_F(Commands, TrayLockAndReadiness) {
  VirtualWriter::Clock::result_type now = 1000;
  // The drive reads the time through this reference, so adding to now is what lets a settle run
  // out.
  writer.Set_Clock([&] { return now; });
  writer.Set_Settle_Ms(1000);
  EXPECT_TRUE(drive.Test_Unit_Ready().Good());

  ASSERT_TRUE(drive.Lock(true).Good());
  Expect_Check(drive.Tray(true), 5, 0x83);
  EXPECT_TRUE(drive.Test_Unit_Ready().Good()) << "a refused open leaves the disc in";
  ASSERT_TRUE(drive.Lock(false).Good());

  ASSERT_TRUE(drive.Tray(true).Good());
  EXPECT_TRUE(drive.Tray(true).Good()) << "opening an open tray is no error";
  Expect_Check(drive.Test_Unit_Ready(), 2, 0x03);
  {
    // Nothing to wait for with the tray out: REQUEST SENSE answers, and its data says why.
    const auto sense = drive.Send({Op::Request_Sense, 0, 0, 0, 18, 0}, 18);
    ASSERT_TRUE(sense.Good());
    EXPECT_EQ(sense.data[2] & 0x0F, 2);
    EXPECT_EQ(sense.data[12], 0x03);
  }
  Expect_Check(drive.Track_Information(1), 2, 0x03);
  EXPECT_TRUE(drive.Send({Op::Rezero_Unit, 0, 0, 0, 0, 0}).Good()) << "rezero is accepted with the tray out";
  EXPECT_TRUE(drive.Send({Op::Start_Stop_Unit, 0, 0, 0, 1, 0}).Good());
  // The start command is accepted but does not bring the tray in, so the drive stays not ready.
  Expect_Check(drive.Test_Unit_Ready(), 2, 0x03);

  ASSERT_TRUE(drive.Tray(false).Good());
  // Closing the tray starts the 1000 ms settle, and the code changes from 0x03, no disc, to 0x04,
  // not ready yet.
  Expect_Check(drive.Test_Unit_Ready(), 2, 0x04);
  // While the disc settles REQUEST SENSE itself fails, unlike with the tray out, where it succeeds
  // and carries the reason in its data.
  Expect_Check(drive.Request_Sense(), 2, 0x04);
  Expect_Check(drive.Next_Writable(), 2, 0x04);
  EXPECT_TRUE(drive.Send({Op::Inquiry, 0, 0, 0, 36, 0}, 36).Good()) << "inquiry needs no disc";
  // The limit is exact: still not ready after 999 ms, ready at 1000.
  now += 999;
  Expect_Check(drive.Test_Unit_Ready(), 2, 0x04);
  now += 1;
  EXPECT_TRUE(drive.Test_Unit_Ready().Good());
  EXPECT_TRUE(drive.Request_Sense().Good());
  ASSERT_TRUE(drive.Tray(false).Good());
  EXPECT_TRUE(drive.Test_Unit_Ready().Good()) << "closing a closed tray starts no settle";

  Expect_Check(drive.Send({Op::Tray, 0, 0, 0, 0, 0, 0, 0, 2, 0}), 5, 0x24);
}

TEST_F(Commands, FixationStartsASettle) {
  int64_t now = 0;
  writer.Set_Clock([&] { return now; });
  writer.Set_Settle_Ms(500);
  // The settle begins when the session is fixated, with no tray movement involved.
  drive.Write_Session(10, false);
  Expect_Check(drive.Test_Unit_Ready(), 2, 0x04);
  now += 500;
  EXPECT_TRUE(drive.Test_Unit_Ready().Good());
}

TEST_F(Commands, WritesGoOnlyToTheOpenTracksNextBlock) {
  ASSERT_TRUE(drive.Start_Write().Good());
  ASSERT_TRUE(drive.Write(0, 10).Good());
  ASSERT_TRUE(drive.Write(10, 10).Good()) << "the next block by its address";
  // The track holds blocks 0 to 19 here, so these five land at 20 to 24 and the next address
  // becomes 25.
  ASSERT_TRUE(drive.Write(0, 5).Good()) << "address 0: the next block";
  // None of these is 25: 24 is the last block written, 26 would leave a gap, 1000 lies far ahead
  // and 5 is already written.
  for (uint32_t lba : {24u, 26u, 1000u, 5u}) {
    SCOPED_TRACE(lba);
    Expect_Check(drive.Write(lba, 1), 5, 0x21);
  }
  EXPECT_EQ(drive.Next_Address(), 25u) << "refused writes leave the track as it was";
  EXPECT_EQ(drive.Read(0, 25).data, Pattern(0, 25));
  // Two blocks announced, one sent.
  Expect_Check(drive.Send({Op::Write_10, 0, 0, 0, 0, 0, 0, 0, 2, 0}, 0, std::vector<uint8_t>(2048)), 5, 0x24);
  Expect_Check(drive.Send({Op::Start_Write, 0, 0, 0, 0, 0, 2, 0, 0, 0}), 5, 0xAE);
}

TEST(CommandsSmallDisc, WritesAndReadsStopAtTheCapacity) {
  TempDir dir;
  auto config = Test_Config(dir);
  config.blocks = 1000;
  VirtualWriter writer(config);
  DriveClient drive(writer);
  ASSERT_TRUE(drive.Start_Write().Good());
  drive.Write_Blocks(990);
  // 990 blocks are written, so 11 more would end at 1001 of 1000. The whole command is refused
  // with key 13, volume overflow, and none of it is written, or the ten blocks that follow would
  // not fit.
  Expect_Check(drive.Write(0, 11), 13, 0x21);
  EXPECT_TRUE(drive.Write(0, 10).Good()) << "the last ten blocks still fit";
  Expect_Check(drive.Write(0, 1), 13, 0x21);
  // Block 999 is the last one and can be read alone, but a range that runs past the end is refused
  // as a whole.
  Expect_Check(drive.Read(999, 2), 5, 0x21);
  Expect_Check(drive.Read(5000, 1), 5, 0x21);
  EXPECT_TRUE(drive.Read(999, 1).Good());
}

TEST_F(Commands, ReadsOnlyWrittenDataBlocks) {
  // The second session starts 11400 blocks after the end of the first: 400 + 11400 = 11800.
  drive.Write_Session(400, false);  // blocks 0-399; session 2 starts at 11800
  ASSERT_TRUE(drive.Start_Write(true).Good());
  drive.Write_Blocks(20);  // audio, 11800-11819, left open

  Reply r = drive.Read(100, 12);
  ASSERT_TRUE(r.Good());
  EXPECT_EQ(r.scsi.transferred, 12u * 2048);
  EXPECT_EQ(r.data, Pattern(100, 12));
  // Block 399 is written and 400 is not, so the read fails and the sense data says where: 0x0190
  // is 400, high byte first.
  r = drive.Read(399, 2);
  Expect_Check(r, 8, 0xB2);  // the block behind the session
  EXPECT_EQ(std::vector<uint8_t>(r.scsi.sense + 3, r.scsi.sense + 7), std::vector<uint8_t>({0, 0, 0x01, 0x90}))
      << "the information field names the first unwritten block, 400";
  Expect_Check(drive.Read(5000, 1), 8, 0xB2);  // between the sessions
  Expect_Check(drive.Read(11800, 1), 5, 0xA0);
  Expect_Check(drive.Read(11830, 1), 5, 0xA0);  // the unwritten rest of an audio track is still audio
  // Blocks count from 0, so 333000 is the first address past the disc, which is an invalid address
  // and not a blank block.
  Expect_Check(drive.Read(333000, 1), 5, 0x21);
}

TEST_F(Commands, BarCodeInPackedDigits) {
  TempDir other;
  auto config = Test_Config(other);
  config.barcode = "012345678905";
  VirtualWriter coded(config);
  DriveClient d(coded);
  const Reply r = d.Bar_Code();
  ASSERT_TRUE(r.Good());
  // Twelve digits pack into six bytes, two to a byte with the first in the high half: "01" becomes
  // 0x01 and "23" becomes 0x23. They follow six leading bytes in the answer.
  EXPECT_EQ(std::vector<uint8_t>(r.data.begin() + 6, r.data.end()),
            std::vector<uint8_t>({0x01, 0x23, 0x45, 0x67, 0x89, 0x05}));
  Expect_Check(d.Send({Op::Read_Sub_Channel, 0, 0, 0x01, 0, 0, 0, 0, 0x0C, 0}, 12), 5, 0x24);  // another data format
}

TEST_F(Commands, ClosedDiscTakesNothingMore) {
  const uint32_t start = drive.Write_Session(500, true);
  EXPECT_EQ(start, 0u);
  // Asking for the next address or opening a track fails with 0xAA because the disc is closed,
  // while writing and fixating fail with 0x2C because no track is open.
  Expect_Check(drive.Next_Writable(), 5, 0xAA);
  Expect_Check(drive.Start_Write(), 5, 0xAA);
  Expect_Check(drive.Write(0, 1), 5, 0x2C);
  Expect_Check(drive.Fixate(true), 5, 0x2C);
  EXPECT_EQ(drive.Lead_Out(), 500u) << "a closed disc ends with its last session";
  EXPECT_TRUE(drive.Send({Op::Recover, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Good());
  // Recover succeeds on a closed disc but does not open it again.
  EXPECT_EQ(writer.Inspect().disc.State(), DiscState::Closed);
}

TEST_F(Commands, FixationNeedsWrittenBlocksAndAKnownForm) {
  ASSERT_TRUE(drive.Start_Write().Good());
  Expect_Check(drive.Fixate(false), 5, 0x2C);  // a track opened, nothing written
  ASSERT_TRUE(drive.Write(0, 1).Good());
  // An unknown form is refused without touching the open track, which is why the proper fixation
  // after it still succeeds.
  Expect_Check(drive.Send({Op::Fixate, 1, 0, 0, 0, 0, 0, 0, 0x05, 0}), 5, 0x24);
  EXPECT_TRUE(drive.Fixate(false).Good());
}

}  // namespace
