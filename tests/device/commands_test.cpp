/*
 * Runs the CD writer operations against a virtual writer and checks three things: the return
 * value, the exact command blocks that reached the drive, and the message texts that were queued.
 * The constants at the top are the expected command blocks, which the tests string together into
 * whole sequences. Sent() and Messages() hand over what has gathered since they were last called
 * and empty it, so a bare call to either discards the output of the setup steps before the part
 * under test. Faults are planted on `writer` to reach the failure paths, while `writer->Inspect()`
 * shows the state of the drive and disc. The last fixture replaces real time with a counter, so
 * that time limits are tested without waiting.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "device/writer_commands.h"
#include "device/writer_fixture.h"
#include "scsi/opcodes.h"
#include "support/low_memory.h"
#include "virtual_writer/fault_rules.h"

namespace Op = scsi::op;

namespace {
const Bytes Tur = Cdb({Op::Test_Unit_Ready, 0, 0, 0, 0, 0});
const Bytes Rezero = Cdb({Op::Rezero_Unit, 0, 0, 0, 0, 0});
const Bytes Sense = Cdb({Op::Request_Sense, 0, 0, 0, 0, 0});
// Byte 4 is the length of the parameter list, 12 bytes here. Mode_Sense asks for the same length
// back.
const Bytes Mode_Select = Cdb({Op::Mode_Select_6, 0, 0, 0, 0x0C, 0});
const Bytes Mode_Sense = Cdb({Op::Mode_Sense_6, 0, 0, 0, 0x0C, 0});
const Bytes Spin_Up = Cdb({Op::Start_Stop_Unit, 0, 0, 0, 1, 0});
const Bytes Spin_Down = Cdb({Op::Start_Stop_Unit, 0, 0, 0, 0, 0});
const Bytes Prevent = Cdb({Op::Prevent_Allow_Medium_Removal, 0, 0, 0, 1, 0});
const Bytes Allow = Cdb({Op::Prevent_Allow_Medium_Removal, 0, 0, 0, 0, 0});
// Opening and closing share one opcode and differ only in byte 8: 1 opens, 0 closes.
const Bytes Tray_Open = Cdb({Op::Tray, 0, 0, 0, 0, 0, 0, 0, 1, 0});
const Bytes Tray_Close = Cdb({Op::Tray, 0, 0, 0, 0, 0, 0, 0, 0, 0});
// Byte 5 carries the track number and byte 8 the room for the answer, 0x13 = 19 bytes. The
// requests for tracks 2 and 3 further down differ from this one only in byte 5.
const Bytes Track1 = Cdb({Op::Track_Information, 0, 0, 0, 0, 1, 0, 0, 0x13, 0});
// The track mode is in byte 3 here but in byte 6 of Start_Write. In both, 1 stands for data and 5
// for audio.
const Bytes Next_Data = Cdb({Op::Next_Writable_Address, 0, 0, 1, 0, 0, 0, 0, 6, 0});
const Bytes Next_Audio = Cdb({Op::Next_Writable_Address, 0, 0, 5, 0, 0, 0, 0, 6, 0});
const Bytes Write_Data = Cdb({Op::Start_Write, 0, 0, 0, 0, 0, 1, 0, 0, 0});
const Bytes Write_Audio = Cdb({Op::Start_Write, 0, 0, 0, 0, 0, 5, 0, 0, 0});
const Bytes Flush = Cdb({Op::Synchronize_Cache, 0, 0, 0, 0, 0, 0, 0, 0, 0});
const Bytes Fix_Open = Cdb({Op::Fixate, 1, 0, 0, 0, 0, 0, 0, 0x09, 0});
const Bytes Fix_Closed = Cdb({Op::Fixate, 1, 0, 0, 0, 0, 0, 0, 0x01, 0});

using Blocks = std::vector<Bytes>;

class Commands : public WriterTest {
protected:
  // Writes one fixated session of `count` blocks (block i filled with its address's low byte + tag)
  // and returns where it starts.
  int32_t Write_Session(int32_t count, uint8_t tag, uint8_t last = 0) {
    // Starts at -1 so that a preparation which sets no address is not mistaken for a session at
    // block 0. The checks in this helper are EXPECT because gtest's ASSERT macros return without a
    // value and do not compile in a function returning int32_t.
    int32_t start = -1;
    EXPECT_EQ(Prepare_Writer(device, start, 0), 0);
    std::vector<uint8_t> block(Sector_Size);
    for (int32_t i = 0; i < count; ++i) {
      // The sum wraps at 256: block 11715 with tag 3 is filled with 11718 mod 256 = 198. A reader
      // can therefore work out the content from the address alone.
      std::memset(block.data(), uint8_t(start + i + tag), block.size());
      EXPECT_EQ(Write_Blocks(device, block.data(), start + i, 1), 0);
    }
    EXPECT_EQ(Finish_CD(device, last), 0);
    EXPECT_TRUE(Messages().empty());
    // Drops the session's own commands, so the caller's next Sent() holds only what the caller
    // does afterwards.
    Sent();
    return start;
  }
};

TEST_F(Commands, EachOperationSendsItsCommandBlocks) {
  // One row: the operation to run, what it must return, and the complete list of commands it may
  // send, in order.
  struct Case {
    const char* name;
    std::function<int(const DeviceInfo_C&)> run;
    int result;
    Blocks sent;
  };
  // Results differ in meaning: Test_Unit_Ready returns 1 for a ready drive, most others 0 for
  // success, and Space_Left a number of blocks. Stop_And_Rezero's row supplies its own 0 through
  // the comma operator, so only its commands are tested there. Some operations send more than
  // their name says: Close_Tray sends its command twice, and Allow_Removal also spins the disc
  // down.
  const Case cases[] = {
      {"Test_Unit_Ready", [](auto& d) { return Test_Unit_Ready(d); }, 1, {Tur}},
      {"Rezero_Unit", [](auto& d) { return Rezero_Unit(d); }, 0, {Rezero}},
      {"Start_Unit", [](auto& d) { return Start_Unit(d); }, 0, {Spin_Up}},
      {"Stop_Unit", [](auto& d) { return Stop_Unit(d); }, 0, {Spin_Down}},
      {"Stop_And_Rezero", [](auto& d) { return Stop_And_Rezero(d), 0; }, 0, {Spin_Down, Rezero}},
      {"Open_Tray", [](auto& d) { return Open_Tray(d); }, 0, {Tray_Open}},
      {"Close_Tray", [](auto& d) { return Close_Tray(d); }, 0, {Tray_Close, Tray_Close}},
      {"Prevent_Removal", [](auto& d) { return Prevent_Removal(d); }, 0, {Prevent}},
      {"Allow_Removal", [](auto& d) { return Allow_Removal(d); }, 0, {Allow, Spin_Down}},
      {"Wait_Ready", [](auto& d) { return Wait_Ready(d, 20); }, 0, {Sense}},
      {"Session_Count blank", [](auto& d) { return Session_Count(d); }, 0, {Track1}},
      {"Space_Left blank", [](auto& d) { return Space_Left(d); }, 333000, {Track1}},
      {"First_Writable_Address", [](auto& d) { return First_Writable_Address(d); }, 0, {Mode_Select, Next_Data}},
      {"Track_Info",
       [](auto& d) {
         // Left unset because this row looks only at the return value and the command; the three
         // answers are checked in the disc query test.
         int32_t s, l, u;
         return Track_Info(d, 1, s, l, u);
       },
       0,
       {Track1}},
      {"Start_Write data", [](auto& d) { return Start_Write(d, 0); }, 0, {Write_Data}},
      {"Start_Write audio", [](auto& d) { return Start_Write(d, 1); }, 0, {Write_Audio}},
      {"Flush_Cache", [](auto& d) { return Flush_Cache(d); }, 0, {Flush}},
      {"Recover_Disc", [](auto& d) { return Recover_Disc(d); }, 0, {Cdb({Op::Recover, 0, 0, 0, 0, 0, 0, 0, 0, 0})}},
      {"Read_Bar_Code", [](auto& d) { return int(std::strlen(Read_Bar_Code(d))); }, 0,
       {Cdb({Op::Read_Sub_Channel, 0, 0, 0xF1, 0, 0, 0, 0, 0x0C, 0})}},
      {"Prepare_Writer data",
       [](auto& d) {
         int32_t a = -1;
         // Folds the return value and the address into one number. Success on a blank disc gives 0
         // + 0 = 0, while an address left untouched would give 0 + -1 = -1.
         return Prepare_Writer(d, a, 0) + a;
       },
       0,
       {Rezero, Tur, Mode_Select, Mode_Sense, Spin_Up, Write_Data, Next_Data}},
      {"Prepare_Writer audio",
       [](auto& d) {
         int32_t a = -1;
         return Prepare_Writer(d, a, 1) + a;
       },
       0,
       {Rezero, Tur, Mode_Select, Mode_Sense, Spin_Up, Write_Audio, Next_Audio}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(Default_Config());
    EXPECT_EQ(c.run(device), c.result);
    // The whole list is compared, so an extra, missing or reordered command fails the row, not
    // just a wrong byte.
    EXPECT_EQ(Sent(), c.sent);
    EXPECT_TRUE(Messages().empty());
  }
}

TEST_F(Commands, BlockTransfersCarryAddressAndCountAndSplitAboveTheLargestBlock) {
  int32_t start = -1;
  ASSERT_EQ(Prepare_Writer(device, start, 0), 0);
  // The command blocks expected below have literal addresses in them, which are right only if the
  // track starts at block 0.
  ASSERT_EQ(start, 0);
  Sent();
  std::vector<uint8_t> out(40 * Sector_Size);
  // i * 7 alone repeats every 256 bytes and would make blocks of a multiple of that size
  // identical. Adding the block number makes neighbouring blocks differ, so swapped or repeated
  // blocks show up in the comparison.
  for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(i * 7 + i / Sector_Size);
  ASSERT_EQ(Write_Blocks(device, out.data(), 0, 40), 0);
  // A transfer carries at most 30 blocks, so 40 become 30 at address 0 and 10 at address 30. The
  // second command must move on both the address and the position in the buffer.
  EXPECT_EQ(Sent(), (Blocks{Cdb({Op::Write_10, 0, 0, 0, 0, 0, 0, 0, 30, 0}), Cdb({Op::Write_10, 0, 0, 0, 0, 30, 0, 0, 10, 0})}));
  ASSERT_EQ(Finish_CD(device, 0), 0);
  Sent();

  // The 0xEE filling makes bytes the read never reached stand out from data and from zero padding.
  std::vector<uint8_t> in(40 * Sector_Size, 0xEE);
  ASSERT_EQ(Read_Blocks(device, in.data(), 0, 40), 0);
  EXPECT_EQ(in, out);
  EXPECT_EQ(Sent(), (Blocks{Cdb({Op::Read_10, 0, 0, 0, 0, 0, 0, 0, 30, 0}), Cdb({Op::Read_10, 0, 0, 0, 0, 30, 0, 0, 10, 0})}));

  std::vector<uint8_t> one(Sector_Size);
  // The address lies far past the end of the disc, so the read fails, but the command is still
  // sent and its four address bytes can be seen in the log.
  EXPECT_EQ(Read_Blocks(device, one.data(), 0x01020304, 1), -1);
  EXPECT_EQ(Sent(), Blocks{Cdb({Op::Read_10, 0, 1, 2, 3, 4, 0, 0, 1, 0})}) << "address most significant byte first";
  // Discards the texts of the failed read, because the next check compares the complete message
  // list.
  Messages();

  // The count is refused before anything is sent or stored, which is why a null buffer will do
  // here. 255 is the largest count accepted.
  EXPECT_EQ(Read_Blocks(device, nullptr, 0, 256), -1);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Program Error|Can only read 255 blocks at a time from device"});
  EXPECT_TRUE(Sent().empty());
  std::vector<uint8_t> many(255 * size_t(Sector_Size), 0xEE);
  EXPECT_EQ(Read_Blocks(device, many.data(), 0, 255), 0) << "the session was padded to 300 blocks";
  // 255 = 8 * 30 + 15, so eight full commands and one of 15 blocks.
  EXPECT_EQ(Sent().size(), 9u);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), many.begin()));
  // Only blocks 0 to 39 were written, so block 254 lies in the padding. A zero here also shows
  // that the read reached the end of the buffer, which was filled with 0xEE.
  EXPECT_EQ(many.back(), 0) << "padding";
}

TEST_F(Commands, DiscQueriesReadTheAnswersOfABlankAndOfAMultiSessionDisc) {
  VirtualWriterConfig config = Default_Config();
  // A size other than the default 333000 shows that Space_Left takes its answer from the disc.
  config.blocks = 100000;
  config.barcode = "012345678905";
  Start(config);
  EXPECT_EQ(Session_Count(device), 0);
  EXPECT_EQ(Space_Left(device), 100000);
  EXPECT_EQ(First_Writable_Address(device), 0);
  EXPECT_STREQ(Read_Bar_Code(device), "012345678905");
  Sent();

  // Session 1 with two tracks (10 blocks, then 20 padded to 300), session 2 with one of 400.
  int32_t first = -1;
  ASSERT_EQ(Prepare_Writer(device, first, 0), 0);
  std::vector<uint8_t> block(Sector_Size, 0x11);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Write_Blocks(device, block.data(), first + i, 1), 0);
  // Flushing ends track 1, and the Start_Write after it opens track 2 in the same session. The new
  // track follows directly at block 10, with no padding between them.
  ASSERT_EQ(Flush_Cache(device), 0);
  ASSERT_EQ(Start_Write(device, 0), 0);
  const int32_t second = First_Writable_Address(device);
  ASSERT_EQ(second, 10);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Write_Blocks(device, block.data(), second + i, 1), 0);
  ASSERT_EQ(Finish_CD(device, 0), 0);
  ASSERT_TRUE(Messages().empty());
  const int32_t session2 = Write_Session(400, 3);
  // The first session takes 10 + 300 = 310 blocks and is followed by a gap of 11400, so session 2
  // starts at 11710.
  EXPECT_EQ(session2, 310 + 11400);

  EXPECT_EQ(Session_Count(device), 2);
  // On a blank disc the count ends after the track 1 request, as the table test shows. Here a
  // track exists, so the session data is read as well.
  EXPECT_EQ(Sent(), (Blocks{Track1, Cdb({Op::Read_Toc, 0, 0, 0, 0, 0, 0, 0, 4, 0x40})}));

  int16_t first_track = 0, tracks = 0;
  int32_t start = -1, total = -1;
  // The number of tracks comes from the next session's first track: session 2 starts with track 3,
  // so session 1 holds 3 - 1 = 2. The total adds up the track lengths, 10 + 300 = 310, which is
  // why both tracks are asked for.
  ASSERT_EQ(Session_Info(device, 1, first_track, start, tracks, total), 0);
  EXPECT_EQ(first_track, 1);
  EXPECT_EQ(tracks, 2) << "an earlier session ends before the next session's first track";
  EXPECT_EQ(start, 0);
  EXPECT_EQ(total, 310);
  EXPECT_EQ(Sent(), (Blocks{Cdb({Op::Read_Toc, 0, 0, 0, 0, 0, 1, 0, 0x0C, 0x40}),
                            Cdb({Op::Read_Toc, 0, 0, 0, 0, 0, 2, 0, 0x0C, 0x40}), Track1, Cdb({Op::Track_Information, 0, 0, 0, 0, 2, 0, 0, 0x13, 0})}));

  ASSERT_EQ(Session_Info(device, 2, first_track, start, tracks, total), 0);
  EXPECT_EQ(first_track, 3);
  EXPECT_EQ(tracks, 1) << "the last session ends at the disc's last track";
  EXPECT_EQ(start, session2);
  EXPECT_EQ(total, 400);
  const Bytes track3 = Cdb({Op::Track_Information, 0, 0, 0, 0, 3, 0, 0, 0x13, 0});
  EXPECT_EQ(Sent(), (Blocks{Cdb({Op::Read_Toc, 0, 0, 0, 0, 0, 2, 0, 0x0C, 0x40}), track3, track3}));

  int32_t length = -1, unwritten = -1;
  ASSERT_EQ(Track_Info(device, 2, start, length, unwritten), 0);
  EXPECT_EQ(start, 10);
  // The length on the disc includes the padding: 20 blocks were written, 300 are reported.
  EXPECT_EQ(length, 300);
  EXPECT_EQ(unwritten, 0);

  // The gap after a later session is smaller, 6900 blocks against 11400 after the first: 11710 +
  // 400 + 6900 = 19010.
  const int32_t next = session2 + 400 + 6900;
  EXPECT_EQ(First_Writable_Address(device), next);
  Sent();
  // 100000 - 19010 = 80990 blocks.
  EXPECT_EQ(Space_Left(device), 100000 - next) << "lead-out minus the next writable address";
  // Track number 0xAA asks the table of contents for the lead-out. A blank disc needs only the
  // track 1 request.
  EXPECT_EQ(Sent(), (Blocks{Track1, Cdb({Op::Read_Toc, 0, 0, 0, 0, 0, 0xAA, 0, 0x0C, 0}), Mode_Select, Next_Data}));

  std::vector<uint8_t> back(2 * Sector_Size);
  ASSERT_EQ(Read_Blocks(device, back.data(), session2 + 5, 2), 0);
  // Write_Session filled this session with tag 3, so block 11715 holds 198 and the next one 199.
  EXPECT_EQ(back[0], uint8_t(session2 + 5 + 3));
  EXPECT_EQ(back[Sector_Size], uint8_t(session2 + 6 + 3));
  EXPECT_TRUE(Messages().empty());
}

TEST_F(Commands, FixationClosesTheDiscOnlyForTheLastSession) {
  Write_Session(5, 0, 0);
  EXPECT_EQ(writer->Inspect().disc.State(), DiscState::Appendable);
  int32_t a = -1;
  ASSERT_EQ(Prepare_Writer(device, a, 0), 0);
  std::vector<uint8_t> block(Sector_Size);
  ASSERT_EQ(Write_Blocks(device, block.data(), a, 1), 0);
  Sent();
  // Fixate is called directly because Finish_CD flushes the cache first, and the fixation would
  // then not be the first command in the log.
  ASSERT_EQ(Fixate(device, 1), 0);
  const Blocks sent = Sent();
  // Must stop the test on failure, since sent[0] is read next. The number of polls is left open;
  // only their kind is checked.
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0], Fix_Closed);
  for (size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(sent[i], Sense) << "then polled until ready";
  EXPECT_EQ(writer->Inspect().disc.State(), DiscState::Closed);
  EXPECT_TRUE(Messages().empty());

  Start(Default_Config());  // the same disc files, reloaded
  // The session count shows that both sessions were kept over the restart.
  EXPECT_EQ(Session_Count(device), 2);
  EXPECT_EQ(First_Writable_Address(device), -1) << "a closed disc has no writable address";
  Messages();
}

TEST_F(Commands, FailuresQueueTheDeviceTextsThenTheOperationsOwn) {
  struct Case {
    const char* name;
    FaultRule fault;
    std::function<int(const DeviceInfo_C&)> run;
    int result;
    std::string last;  // the operation's own message, or the last device text
  };
  // Prepare_Writer has an output parameter, so it is wrapped to fit the table's one-argument
  // signature.
  const auto prepare = [](const DeviceInfo_C& d) {
    int32_t a = -1;
    return Prepare_Writer(d, a, 0);
  };
  // The fault arguments after the 1 are the sense key (2 not ready, 4 hardware error, 5 illegal
  // request) and the additional sense code. The open track row expects 0: a failed Start_Write
  // leaves its message, but Prepare_Writer carries on and still gets an address. The
  // Allow_Removal, Session_Count and Space_Left rows add no text of their own, so the last text
  // there is the device's.
  const Case cases[] = {
      {"Prepare_Writer reset", FaultRule::Fail(Op::Rezero_Unit, 1, 4, 0x40), prepare, -1, "Error, not able to reset device"},
      {"Prepare_Writer ready", FaultRule::Fail(Op::Test_Unit_Ready, 1, 2, 0x04), prepare, -1, "Error, device not ready"},
      {"Prepare_Writer mode", FaultRule::Fail(Op::Mode_Select_6, 1, 5, 0x1A), prepare, -1, "Unable to set the mode"},
      {"Prepare_Writer sense", FaultRule::Fail(Op::Mode_Sense_6, 1, 5, 0x24), prepare, -1, "Unable to get mode data"},
      {"Prepare_Writer spin", FaultRule::Fail(Op::Start_Stop_Unit, 1, 4, 0x09), prepare, -1, "Unable to spin up the unit"},
      {"Prepare_Writer open track", FaultRule::Fail(Op::Start_Write, 1, 5, 0xAE), prepare, 0,
       "Failure starting the write operation"},
      {"Prepare_Writer address", FaultRule::Fail(Op::Next_Writable_Address, 1, 5, 0xAA), prepare, -1,
       "Failure getting the first writable address"},
      {"Start_Write", FaultRule::Fail(Op::Start_Write, 1, 5, 0xAE), [](auto& d) { return Start_Write(d, 0); }, -1,
       "Failure starting the write operation"},
      {"Flush_Cache", FaultRule::Fail(Op::Synchronize_Cache, 1, 4, 0x44), [](auto& d) { return Flush_Cache(d); }, -1,
       "Failure flushing the cd writer cache"},
      {"Fixate", FaultRule::Fail(Op::Fixate, 1, 5, 0xA9), [](auto& d) { return Fixate(d, 0); }, -1, "Failure in fixation"},
      {"Finish_CD", FaultRule::Fail(Op::Fixate, 1, 5, 0xA9), [](auto& d) { return Finish_CD(d, 0); }, -1,
       "Failure in fixation"},
      {"Allow_Removal", FaultRule::Fail(Op::Prevent_Allow_Medium_Removal, 1, 5, 0x24), [](auto& d) { return Allow_Removal(d); }, -1,
       "Option not supported by device"},
      {"Allow_Removal stop", FaultRule::Fail(Op::Start_Stop_Unit, 1, 4, 0x44), [](auto& d) { return Allow_Removal(d); }, -1,
       "Device controller detected a hardware error"},
      {"Session_Count", FaultRule::Fail(Op::Track_Information, 1, 5, 0x81), [](auto& d) { return Session_Count(d); }, -1,
       "Track accessed does not exist."},
      {"Space_Left", FaultRule::Fail(Op::Track_Information, 1, 5, 0x81), [](auto& d) { return Space_Left(d); }, -1,
       "Track accessed does not exist."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(Default_Config());
    writer->Add_Fault(c.fault);
    EXPECT_EQ(c.run(device), c.result);
    const std::vector<std::string> texts = Messages();
    // The general error line comes first, with at least two more after it. Stopping here also
    // keeps front() and back() off an empty list.
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts.front(), "User Message|SCSI command has completed with an error.");
    EXPECT_EQ(texts.back(), "User Message|" + c.last);
  }
}

// A recovered error (sense key 1) reports a command the drive carried out with retries or correction:
// the operation succeeds, says nothing, and what was written or read is there. A deferred one reports
// on an earlier command, and the one it ends was not carried out.
TEST_F(Commands, ARecoveredErrorIsACommandDoneButADeferredOneIsNot) {
  // One rule for each command in the write and read sequence below, with sense key 1.
  for (uint8_t opcode : {Op::Rezero_Unit, Op::Test_Unit_Ready, Op::Mode_Select_6, Op::Mode_Sense_6, Op::Start_Stop_Unit,
                         Op::Start_Write, Op::Next_Writable_Address, Op::Write_10, Op::Synchronize_Cache, Op::Fixate,
                         Op::Read_10})
    writer->Add_Fault(FaultRule::Fail(opcode, 1, 1, 0x17));
  int32_t start = -1;
  ASSERT_EQ(Prepare_Writer(device, start, 0), 0);
  std::vector<uint8_t> out(3 * Sector_Size);
  for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(i * 5 + 1);
  ASSERT_EQ(Write_Blocks(device, out.data(), start, 3), 0);
  ASSERT_EQ(Finish_CD(device, 0), 0);
  std::vector<uint8_t> in(out.size());
  ASSERT_EQ(Read_Blocks(device, in.data(), start, 3), 0);
  EXPECT_EQ(in, out);
  EXPECT_EQ(Messages(), std::vector<std::string>{});
  size_t recovered = 0;
  for (const VirtualWriter::LoggedCommand& c : writer->Command_Log()) recovered += c.key == 1;
  // Seven commands from Prepare_Writer, one write, the flush and fixation of Finish_CD, and one
  // read make 11. A smaller number would mean that part of the sequence ran without its fault and
  // proved nothing.
  EXPECT_EQ(recovered, 11u) << "each command ended with the recovered error";
  EXPECT_EQ(writer->Inspect().disc.sessions.size(), 1u);

  writer->Add_Fault(FaultRule::Fail(Op::Read_10, 1, 1, 0x17, true));
  // The sense key is 1 again, yet this read must fail: the key alone does not decide whether the
  // command was carried out.
  EXPECT_EQ(Read_Blocks(device, in.data(), start, 1), -1);
  const std::vector<std::string> texts = Messages();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), "User Message|SCSI command has completed with an error.");
}

TEST_F(Commands, QuietOperationsQueueNothing) {
  FaultRule all = FaultRule::Fail(Op::Test_Unit_Ready, 1, 2, 0x3A);
  for (int opcode : {Op::Test_Unit_Ready, Op::Rezero_Unit, Op::Start_Stop_Unit, Op::Recover, Op::Read_Sub_Channel}) {
    all.opcode = opcode;
    // A count of 0 makes the rule apply every time, so a retry inside an operation meets the fault
    // too.
    all.count = 0;
    writer->Add_Fault(all);
  }
  // A drive that is not ready is an ordinary answer, 0, and not an error to report.
  EXPECT_EQ(Test_Unit_Ready(device), 0);
  Stop_And_Rezero(device);
  EXPECT_EQ(Recover_Disc(device), 0);
  EXPECT_STREQ(Read_Bar_Code(device), "") << "a drive without the bar code format";
  EXPECT_TRUE(Messages().empty());
  writer->Clear_Faults();
  Start(Default_Config());
  EXPECT_STREQ(Read_Bar_Code(device), "") << "a disc without a bar code";
  EXPECT_TRUE(Messages().empty());
}

TEST_F(Commands, PreparationReleasesEachCommandSoAFailuresSenseCommandStillFindsLowMemory) {
  // What the write engine holds while it prepares the writer: the large block and one small one.
  LowMemory_C ring, srb;
  ASSERT_EQ(ring.Allocate(61440), 0);
  ASSERT_EQ(srb.Allocate(92), 0);
  writer->Add_Fault(FaultRule::Fail(Op::Next_Writable_Address, 1, 5, 0xAA, true));
  int32_t a = -1;
  EXPECT_EQ(Prepare_Writer(device, a, 0), -1);
  const std::vector<std::string> texts = Messages();
  EXPECT_EQ(texts.back(), "User Message|Failure getting the first writable address");
  // This text and the last command sent together show that the sense command got its memory and
  // ran.
  EXPECT_NE(std::find(texts.begin(), texts.end(), "User Message|Executing the sense command"), texts.end());
  EXPECT_EQ(Sent().back(), Sense);
}

TEST_F(Commands, PreventRemovalRetriesOnceAfterATrayCycle) {
  // The tray does not open (it would leave the drive not ready for the whole wait), so each wait
  // ends at once.
  const Blocks retry = {Prevent, Tray_Open, Sense, Tray_Close, Tray_Close, Sense, Spin_Down, Rezero, Prevent};
  writer->Add_Fault(FaultRule::Fail(Op::Prevent_Allow_Medium_Removal, 1, 5, 0x24));
  // Hits only the first tray command, the opening; the two closing commands after it go through.
  writer->Add_Fault(FaultRule::Fail(Op::Tray, 1, 5, 0x83));
  EXPECT_EQ(Prevent_Removal(device), 0);
  EXPECT_EQ(Sent(), retry);
  EXPECT_TRUE(writer->Inspect().locked);
  EXPECT_EQ(Messages(), User_Messages({"SCSI command has completed with an error.", "Bad command sent to device",
                                       "Medium removal is prevented"}))
      << "only the tray opening reports; the lock attempts are quiet";

  // The restart also drops the lock taken above; otherwise the check that the drive is unlocked
  // would fail.
  Start(Default_Config());
  FaultRule refuse = FaultRule::Fail(Op::Prevent_Allow_Medium_Removal, 1, 5, 0x24);
  // Two refusals cover the first attempt and the single retry. A third attempt would succeed, and
  // so show up in the result, the log and the lock state.
  refuse.count = 2;
  writer->Add_Fault(refuse);
  writer->Add_Fault(FaultRule::Fail(Op::Tray, 1, 5, 0x83));
  EXPECT_EQ(Prevent_Removal(device), -1);
  EXPECT_EQ(Sent(), retry);
  EXPECT_FALSE(writer->Inspect().locked);
  Messages();
}

class WaitReady : public Commands {
protected:
  // One time line for both sides: Wait_Ready's whole seconds and the drive's milliseconds. Every look
  // at Wait_Ready's clock moves it on by `step_ms`.
  int64_t now_ms = 0;
  int64_t step_ms = 1000;
  int64_t looks = 0;
  // The counter moves before the time is returned, and the division drops the fraction. With a
  // step of 250 the first four looks give 0, 0, 0 and 1 second.
  SecondsClock clock = [this] {
    ++looks;
    now_ms += step_ms;
    return now_ms / 1000;
  };
  void SetUp() override {
    // The base class has to run first, because the writer that receives the clock is used on the
    // next line.
    Commands::SetUp();
    writer->Set_Clock([this] { return now_ms; });
  }
};

TEST_F(WaitReady, GivesUpAfterTheLimitWithExactlyOneMessage) {
  writer->Set_Settle_Ms(10 * 60 * 1000);  // a drive that stays not ready past the limit
  // Opening and closing the tray makes the drive not ready and starts the settling time.
  ASSERT_EQ(Open_Tray(device), 0);
  ASSERT_EQ(Close_Tray(device), 0);
  Sent();
  // Wait_Ready's first look at the clock adds a full step of 1000 ms, so its time starts one
  // second after the current value.
  const int64_t begin = now_ms / 1000 + 1;  // the first look
  EXPECT_EQ(Wait_Ready(device, 20, clock), -1);
  EXPECT_EQ(Messages(), User_Messages({"Time out waiting for device"}));
  EXPECT_GT(now_ms / 1000 - begin, 20);
  EXPECT_LE(now_ms / 1000 - begin, 20 + 4) << "no more than one round (a two-second back-off) past the limit";
  const Blocks polls = Sent();
  EXPECT_EQ(polls, Blocks(polls.size(), Sense));
  EXPECT_GE(polls.size(), 5u);
  // Polls two seconds apart from second 0 to second 20 make 11. The lower bound of 5 catches a
  // wait that hardly polls at all.
  EXPECT_LE(polls.size(), 11u) << "a refused poll waits two seconds before the next";
}

TEST_F(WaitReady, ReturnsWhenTheDriveHasSettled) {
  writer->Set_Settle_Ms(5000);
  ASSERT_EQ(Open_Tray(device), 0);
  ASSERT_EQ(Close_Tray(device), 0);
  Sent();
  // Quarter-second steps place the end of the wait more finely against the 5000 ms the drive
  // needs.
  step_ms = 250;
  EXPECT_EQ(Wait_Ready(device, 20, clock), 0);
  // Ending earlier would mean that the drive was reported ready while still settling. The upper
  // bound leaves three seconds for the pause between polls.
  EXPECT_GE(now_ms, 5000);
  EXPECT_LT(now_ms, 5000 + 3000);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(Test_Unit_Ready(device), 1);
}
}  // namespace
