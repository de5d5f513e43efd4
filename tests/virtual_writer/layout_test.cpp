// Where sessions and tracks land over several sessions, and how READ TOC and the track information
// describe them - read back the way the disc query and the repair read them.
#include <gtest/gtest.h>

#include "scsi/opcodes.h"
#include "virtual_writer/drive_client.h"

namespace Op = scsi::op;

namespace {

class Layout : public ::testing::Test {
protected:
  struct SessionInfo {
    uint8_t last_session;
    uint8_t first_track;
    uint32_t start;
  };
  SessionInfo Session(uint8_t s) {
    const Reply r = drive.Toc_Session(s);
    EXPECT_TRUE(r.Good()) << "session " << int(s) << ": " << Sense_Of(r);
    return {r.data[2], r.data[6], r.BE32(8)};
  }

  TempDir dir;
  VirtualWriter writer{Test_Config(dir)};
  DriveClient drive{writer};
};

TEST_F(Layout, SessionsStartAfterTheirGaps) {
  struct Step {
    uint32_t blocks;
    uint32_t start;   // where the session must begin
    uint32_t length;  // what its track reports after fixation
  };
  const Step steps[] = {
      {1000, 0, 1000},
      {200, 1000 + 11400, 300},          // second session: 11400 after the first; padded to 300
      {5000, 12400 + 300 + 6900, 5000},  // later ones: 6900 after the previous
      {300, 19600 + 5000 + 6900, 300},
  };
  uint8_t track = 0;
  for (const Step& step : steps) {
    ++track;
    SCOPED_TRACE(track);
    ASSERT_EQ(drive.Next_Address(), step.start);
    EXPECT_EQ(drive.Write_Session(step.blocks, false), step.start);
    const TrackInfo t = drive.Track(track);
    EXPECT_EQ(t.last_track, track);
    EXPECT_EQ(t.start, step.start);
    EXPECT_EQ(t.length, step.length);
    EXPECT_EQ(t.unwritten, 0u);
    EXPECT_EQ(drive.Lead_Out(), 333000u) << "an appendable disc's lead-out is its capacity";
  }
  for (uint8_t s = 1; s <= 4; ++s) {
    const SessionInfo info = Session(s);
    EXPECT_EQ(info.last_session, 4);
    EXPECT_EQ(info.first_track, s);
    EXPECT_EQ(info.start, steps[s - 1].start);
  }
  const Reply padded = drive.Read(12400 + 200, 100);
  ASSERT_TRUE(padded.Good()) << "padding blocks are written blocks";
  EXPECT_EQ(padded.data, std::vector<uint8_t>(100 * 2048, 0));
  EXPECT_EQ(drive.Read(12400, 200).data, Pattern(12400, 200));

  // Space left as the program works it out: lead-out less the next writable address.
  EXPECT_EQ(drive.Lead_Out() - drive.Next_Address(), 333000u - (steps[3].start + 300 + 6900));
}

TEST_F(Layout, TracksOfOneSessionFollowWithoutGap) {
  drive.Write_Session(400, false);  // track 1
  ASSERT_TRUE(drive.Start_Write().Good());
  ASSERT_TRUE(drive.Start_Write().Good()) << "a second open with nothing written keeps the same track";
  const uint32_t start = drive.Next_Address();
  EXPECT_EQ(start, 400u + 11400);
  drive.Write_Blocks(120);
  ASSERT_TRUE(drive.Synchronize_Cache().Good());
  ASSERT_TRUE(drive.Start_Write().Good());  // the engine restarting after an underrun
  EXPECT_EQ(drive.Next_Address(), start + 120);
  drive.Write_Blocks(50);
  ASSERT_TRUE(drive.Start_Write(true).Good());
  drive.Write_Blocks(10);
  ASSERT_TRUE(drive.Fixate(false).Good());

  const TrackInfo t2 = drive.Track(2), t3 = drive.Track(3), t4 = drive.Track(4);
  EXPECT_EQ(t4.last_track, 4);
  EXPECT_EQ(t2.start, start);
  EXPECT_EQ(t2.length, 120u) << "only the last track is padded";
  EXPECT_EQ(t3.start, start + 120);
  EXPECT_EQ(t3.length, 50u);
  EXPECT_EQ(t4.start, start + 170);
  EXPECT_EQ(t4.length, 300u);
  const SessionInfo s2 = Session(2);
  EXPECT_EQ(s2.first_track, 2);
  EXPECT_EQ(s2.last_session, 2);
  EXPECT_EQ(drive.Next_Address(), start + 470 + 6900);

  // The standard form from track 1: every track, then the lead-out.
  const Reply toc = drive.Send({Op::Read_Toc, 0, 0, 0, 0, 0, 1, 0, 100, 0}, 100);
  ASSERT_TRUE(toc.Good());
  EXPECT_EQ(toc.scsi.transferred, 4u + 5 * 8);
  EXPECT_EQ(toc.data[3], 4);
  EXPECT_EQ(toc.data[4 + 3 * 8 + 1], 0x10) << "track 4 is audio";
  EXPECT_EQ(toc.data[4 + 4 * 8 + 2], 0xAA);
  EXPECT_EQ(drive.Track_Information(5).Code(), 0x81);
}

TEST_F(Layout, ASessionLeftWritingIsTheLastSession) {
  drive.Write_Session(1000, false);
  ASSERT_TRUE(drive.Start_Write().Good());
  drive.Write_Blocks(120);  // no fixation: the program stopped

  EXPECT_EQ(Session(1).last_session, 2);
  EXPECT_EQ(Session(2).first_track, 2);
  const TrackInfo open = drive.Track(2);
  EXPECT_EQ(open.last_track, 2);
  EXPECT_EQ(open.start, 12400u);
  EXPECT_EQ(open.length, 300u);
  EXPECT_EQ(open.unwritten, 180u);
  EXPECT_EQ(drive.Next_Address(), 12520u);
  EXPECT_EQ(drive.Lead_Out(), 333000u);
  EXPECT_EQ(writer.Inspect().disc.State(), DiscState::Writing);

  // The repair: recover, then one block at a time over the unwritten end, then fixate.
  ASSERT_TRUE(drive.Send({Op::Recover, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Good());
  for (uint32_t b = open.start + open.length - open.unwritten; b < open.start + open.length; ++b)
    ASSERT_TRUE(drive.Write(b, 1).Good()) << b;
  EXPECT_EQ(drive.Track(2).unwritten, 0u);
  ASSERT_TRUE(drive.Fixate(false).Good());
  const TrackInfo fixed = drive.Track(2);
  EXPECT_EQ(fixed.length, 300u);
  EXPECT_EQ(fixed.unwritten, 0u);
  EXPECT_EQ(writer.Inspect().disc.State(), DiscState::Appendable);
  EXPECT_EQ(drive.Next_Address(), 12700u + 6900);
}

TEST_F(Layout, LongOpenTrackReportsItsWrittenLength) {
  ASSERT_TRUE(drive.Start_Write().Good());
  drive.Write_Blocks(450, 30);
  const TrackInfo t = drive.Track(1);
  EXPECT_EQ(t.length, 450u);
  EXPECT_EQ(t.unwritten, 0u);
  ASSERT_TRUE(drive.Fixate(true).Good());
  EXPECT_EQ(drive.Lead_Out(), 450u);
}

}  // namespace
