// The device layer's MMC side against the virtual writer's MMC personality: the bus scan, a session
// as one TAO track, the disc query read in both command sets off the same disc, Fix CD after a
// power cut, BLANK, and the refusal of what cannot be written.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/inquiry_only_device.h"
#include "device/cd_info.h"
#include "device/disc_blank.h"
#include "device/disc_query.h"
#include "device/disc_repair.h"
#include "device/mmc_commands.h"
#include "device/mmc_disc.h"
#include "device/mmc_writer_fixture.h"
#include "device/scsi_cmd.h"
#include "device/writer_dialect.h"
#include "scsi/opcodes.h"
#include "support/status_report.h"

namespace Op = scsi::op;

namespace {
using Cdbs = std::vector<std::vector<uint8_t>>;

// Returns the logged command bytes in order and then empties the whole log, including the commands
// the filter left out. A test that needs two views of one run therefore takes everything once and
// searches the copy; a second call sees what was sent after the first.
Cdbs Sent(VirtualWriter& drive, std::optional<uint8_t> only = std::nullopt) {
  Cdbs out;
  for (const VirtualWriter::LoggedCommand& c : drive.Command_Log())
    if (!only || c.Opcode() == *only) out.push_back(c.Bytes());
  drive.Clear_Log();
  return out;
}

// Entry i is the first byte of cdbs[i], so a position found in this list is also the position of
// the full command in the other.
std::vector<uint8_t> Opcodes(const Cdbs& cdbs) {
  std::vector<uint8_t> out;
  for (const auto& c : cdbs) out.push_back(c[0]);
  return out;
}

// What the query tells of a disc, side by side for two command sets.
struct Figures {
  // The order of the members matters: Query and the expected values fill them by position, and
  // four neighbours share one type, so swapping two of them would still compile and compare the
  // wrong things.
  int16_t result, sessions, last_track, descriptor_session;
  int32_t blocks_left;
  uint32_t session_end;
  uint8_t complete;
  std::string volume_id, bar_code;
  bool operator==(const Figures&) const = default;
};

// gtest prints both sides of a failed comparison with this. The completeness byte is cast to int
// because a uint8_t would come out as a character.
std::ostream& operator<<(std::ostream& o, const Figures& f) {
  return o << "result " << f.result << " sessions " << f.sessions << " last track " << f.last_track << " left "
           << f.blocks_left << " end " << f.session_end << " complete " << int(f.complete) << " descriptor of "
           << f.descriptor_session << " '" << f.volume_id << "' bar code '" << f.bar_code << "'";
}

// Page 05h as the drive holds it now: write type and BUFE, multi-session and track mode, block type.
std::vector<uint8_t> Write_Page(const DeviceInfo_C& writer) {
  // The 08h bit asks for no block descriptors, so the page begins right after the 8-byte MODE
  // SENSE(10) header and page byte 2 is b[10]. The command lands in the drive's log like any
  // other, so a test that checks the log takes its copy before calling this.
  uint8_t b[72] = {};
  SCSICmd10_C cmd(writer, Op::Mode_Sense_10, 0x08, 0x05, 0, 0, 0, 0, 0, sizeof b, 0, b, sizeof b);
  cmd.Wait();
  return {b[8 + 2], b[8 + 3], b[8 + 4]};
}

// The result of the query is one of the figures, so a query that fails in one command set and
// succeeds in the other shows up as a difference. The texts are cut with strnlen because a field
// filled to its end carries no terminator.
Figures Query(const DeviceInfo_C& writer) {
  CDInfo_C info;
  const int16_t r = Query_CD(info, writer);
  return {r, info.Sessions, info.Last_Track, info.Descriptor_Session, info.Blocks_Left, info.Session_End,
          info.Last_Session_Complete, std::string(info.Volume_Id, strnlen(info.Volume_Id, 32)),
          std::string(info.Bar_Code, strnlen(info.Bar_Code, sizeof info.Bar_Code))};
}

// The virtual writer with some of its answers changed: another disc in it as GET CONFIGURATION
// tells (a pressed CD, a DVD), a page 2Ah without buffer underrun protection.
class Patched final : public ScsiTarget {
public:
  using Patch = std::function<void(const uint8_t* cdb, uint8_t* data, const ScsiReply& reply)>;
  // In the initialisers the name in parentheses is the parameter, which hides the member of the
  // same name. The wrapper shares the drive with the fixture, so commands that pass through it
  // still appear in the fixture's log.
  Patched(std::shared_ptr<VirtualWriter> inner, Patch patch) : inner(std::move(inner)), patch(std::move(patch)) {}
  uint8_t Device_Type() override { return inner->Device_Type(); }
  ScsiReply Execute(const uint8_t* cdb, uint8_t n, uint8_t* data, uint32_t length) override {
    ScsiReply r = inner->Execute(cdb, n, data, length);
    // The inner drive has filled the buffer by now, and the patch overwrites bytes in place. A
    // failed command goes through untouched, with its outcome as the drive gave it.
    if (r.outcome == ScsiOutcome::Good) patch(cdb, data, r);
    return r;
  }

private:
  std::shared_ptr<VirtualWriter> inner;
  Patch patch;
};

// The current profile is the big-endian pair in bytes 6 and 7 of the GET CONFIGURATION header:
// 0011h is written as 00h, 11h. A reply shorter than 8 bytes does not hold the pair and is left
// alone.
Patched::Patch Current_Profile(uint16_t profile) {
  return [profile](const uint8_t* cdb, uint8_t* data, const ScsiReply& r) {
    if (cdb[0] != Op::Get_Configuration || r.transferred < 8) return;
    data[6] = uint8_t(profile >> 8);
    data[7] = uint8_t(profile);
  };
}

// Page 2Ah (asked for alone, with no block descriptors) without the BUF bit.
void No_Underrun_Protection(const uint8_t* cdb, uint8_t* data, const ScsiReply& r) {
  // The mask drops the page control bits, so the page is recognised whichever set of values is
  // asked for. BUF is bit 7 of page byte 4, which is reply byte 12 behind the 8-byte header; hence
  // the check for more than 12 bytes.
  if (cdb[0] == Op::Mode_Sense_10 && (cdb[2] & 0x3F) == 0x2A && r.transferred > 12) data[8 + 4] &= 0x7F;
}

class MmcDialect : public MmcWriterTest {
protected:
  // The power back after a cut in the second session: the disc as the query finds it.
  CDInfo_C Powered_On_With_An_Open_Session() {
    // Loading again without a fault text gives a drive that no longer cuts the power, while the
    // disc written so far stays in place.
    Load(WriterDialect::Mmc);
    Messages();
    CDInfo_C info;
    // These are EXPECT and not ASSERT because the function returns a value, and gtest's ASSERT
    // macros need a function returning void.
    EXPECT_EQ(Query_CD(info, writer), 0) << Messages();
    EXPECT_EQ(info.Sessions, 2);
    EXPECT_EQ(info.Last_Session_Complete, 0);
    return info;
  }
};

TEST_F(MmcDialect, TheBusScanKnowsAnMmcWriterAndMarksItsLine) {
  EXPECT_EQ(writer.Dev_Type, Cd_Dvd_Device_Type);
  EXPECT_TRUE(Is_CD_Writer(writer));
  EXPECT_TRUE(Speaks_Mmc(writer));
  EXPECT_STREQ(writer.List_Line,
               "0            4             0       5            STARLOOM VIRTUAL CD-RW    (MMC)");

  // The same drive loaded with the vendor set, to show that the mark and the device type follow
  // the command set it speaks.
  Load(WriterDialect::Vendor);
  EXPECT_EQ(writer.Dev_Type, Write_Once_Device_Type);
  EXPECT_TRUE(Is_CD_Writer(writer));
  EXPECT_FALSE(Speaks_Mmc(writer));
  EXPECT_EQ(std::string(writer.List_Line).find("(MMC)"), std::string::npos) << writer.List_Line;
}

TEST_F(MmcDialect, ACdRomReaderIsNoWriterAndIsForgottenByTheNextScan) {
  Aspi::Shutdown();
  Aspi::AdapterSpec adapter;
  adapter.name = "TEST";
  adapter.targets = {{2, 0, std::make_shared<CdRomReader>()}, {4, 0, drive}};
  Aspi::Configure({adapter});
  ASSERT_EQ(Init_ASPI(), 0);
  // One slot more than the scan can fill, all null, so the list still ends with a null pointer
  // when it is full.
  DeviceInfo_C* list[Max_Devices + 1] = {};
  ASSERT_EQ(Scan_Bus(list), 0) << Messages();
  ASSERT_NE(list[0], nullptr);
  ASSERT_NE(list[1], nullptr);
  EXPECT_FALSE(Is_CD_Writer(*list[0])) << list[0]->List_Line;
  EXPECT_EQ(std::string(list[0]->List_Line).find("(MMC)"), std::string::npos);
  EXPECT_TRUE(Is_CD_Writer(*list[1]));
  // A copy, because the list's entries are released on the next line and the entry is needed again
  // after the second scan.
  const DeviceInfo_C mmc_writer = *list[1];
  Free_Device_List(list);
  EXPECT_EQ(Messages(), "") << "a device that does not know GET CONFIGURATION is no error";

  // The writer gone from the bus: its entry is no writer any more after the next scan.
  Aspi::Shutdown();
  adapter.targets = {{2, 0, std::make_shared<CdRomReader>()}};
  Aspi::Configure({adapter});
  ASSERT_EQ(Init_ASPI(), 0);
  ASSERT_EQ(Scan_Bus(list), 0);
  Free_Device_List(list);
  // The copied entry has not changed, yet the answer has: whether a device counts as a writer
  // depends on what the latest scan found, not just on the fields of the entry.
  EXPECT_FALSE(Is_CD_Writer(mmc_writer));
}

TEST_F(MmcDialect, ASessionIsOneTaoTrackClosedWithImmedAndWaitedFor) {
  // The return value is the address the session starts at, 0 on a blank disc; a failed session
  // gives -1.
  const int32_t start = Write_Session(400, "FIRST");
  EXPECT_EQ(start, 0);
  EXPECT_EQ(Messages(), "");
  const Cdbs sent = Sent(*drive);
  const std::vector<uint8_t> ops = Opcodes(sent);
  // Nothing of the vendor set goes to an MMC writer.
  for (uint8_t op : ops) EXPECT_TRUE(op < 0xE0) << std::hex << int(op);

  // Readying: the disc checked before the page is set, the speed, the next writable address.
  const std::vector<uint8_t> prepare(ops.begin(), ops.begin() + 10);
  // Ten commands are compared so that the first WRITE is included: nothing may slip in between
  // asking for the next writable address and writing to it.
  EXPECT_EQ(prepare, (std::vector<uint8_t>{Op::Test_Unit_Ready, Op::Get_Configuration, Op::Read_Disc_Information,
                                           Op::Mode_Sense_10, Op::Mode_Sense_10, Op::Mode_Select_10,
                                           Op::Set_Cd_Speed, Op::Start_Stop_Unit, Op::Read_Track_Information,
                                           Op::Write_10}));
  // The write parameters page: TAO with underrun protection (page 2Ah offers it), another session
  // allowed, track mode 4, Mode 1 blocks.
  const Cdbs selects = [&] {
    Cdbs s;
    for (const auto& c : sent)
      if (c[0] == Op::Mode_Select_10) s.push_back(c);
    return s;
  }();
  ASSERT_EQ(selects.size(), 2u) << "one before writing, one before closing";
  const auto speed = std::find_if(sent.begin(), sent.end(), [](const auto& c) { return c[0] == Op::Set_Cd_Speed; });
  ASSERT_NE(speed, sent.end());
  // Bytes 2-3 are the read speed and 4-5 the write speed; FFFFh in both asks for the fastest the
  // drive can do.
  EXPECT_EQ(std::vector<uint8_t>(speed->begin() + 2, speed->begin() + 6), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
  // Read back from the drive after the session, so it shows what the second MODE SELECT left. The
  // first byte is 41h, BUFE plus write type 1; the second is C4h, multi-session 3 in the top two
  // bits plus track mode 4.
  EXPECT_EQ(Write_Page(writer), (std::vector<uint8_t>{0x40 | 0x01, 0xC0 | 0x04, 0x08}));
  drive->Clear_Log();

  // The writes: from the next writable address, one after the other.
  uint32_t next = 0, written = 0;
  for (const auto& c : sent)
    if (c[0] == Op::Write_10) {
      // WRITE(10) carries its address big-endian in bytes 2 to 5 and its block count in bytes 7
      // and 8. Comparing with the running sum catches a gap, an overlap and a wrong order alike.
      EXPECT_EQ(uint32_t(c[2] << 24 | c[3] << 16 | c[4] << 8 | c[5]), next);
      const uint32_t n = uint32_t(c[7] << 8 | c[8]);
      // 30 blocks of 2048 bytes are 61440 bytes, which keeps a single transfer below 64 KiB.
      EXPECT_LE(n, 30u);
      next += n;
      written += n;
    }
  EXPECT_EQ(written, 400u);

  // Closing: the cache, the page again, then CLOSE TRACK and CLOSE SESSION, each with Immed and
  // followed by TEST UNIT READY.
  const auto sync = std::find(ops.begin(), ops.end(), Op::Synchronize_Cache);
  ASSERT_NE(sync, ops.end());
  std::vector<uint8_t> closing(sync, ops.end());
  // The list runs to the end of the log, so it also shows that nothing is sent after the last TEST
  // UNIT READY. One poll per close is enough here, as no settling time is set.
  EXPECT_EQ(closing, (std::vector<uint8_t>{Op::Synchronize_Cache, Op::Mode_Sense_10, Op::Mode_Sense_10,
                                           Op::Mode_Select_10, Op::Read_Disc_Information, Op::Close_Track_Session,
                                           Op::Test_Unit_Ready, Op::Close_Track_Session, Op::Test_Unit_Ready}));
  Cdbs closes;
  for (const auto& c : sent)
    if (c[0] == Op::Close_Track_Session) closes.push_back(c);
  ASSERT_EQ(closes.size(), 2u);
  EXPECT_EQ(closes[0][1], 0x01) << "Immed";
  EXPECT_EQ(closes[0][2], 0x01) << "close track";
  EXPECT_EQ(closes[0][5], 1) << "track 1";
  EXPECT_EQ(closes[1][1], 0x01) << "Immed";
  EXPECT_EQ(closes[1][2], 0x02) << "close session";

  const Figures f = Query(writer);
  // 321200 blocks are left: 333000 less the 400 written and the 11400 that the lead-out and the
  // next session's lead-in take.
  EXPECT_EQ(f, (Figures{0, 1, 1, 1, int32_t(333000 - 400 - 11400), 400, 1, "FIRST", "123456789012"})) << Messages();
}

TEST_F(MmcDialect, UnderrunProtectionIsAskedForOnlyWherePage2AHasIt) {
  Aspi::Shutdown();
  Aspi::AdapterSpec adapter;
  adapter.name = "TEST";
  // The wrapper sits at the address the plain drive had, so the fixture's writer entry still
  // reaches it without another scan.
  adapter.targets = {{4, 0, std::make_shared<Patched>(drive, No_Underrun_Protection)}};
  Aspi::Configure({adapter});
  ASSERT_EQ(Init_ASPI(), 0);
  int32_t start = -1;
  ASSERT_EQ(Prepare_Writer(writer, start, 0), 0) << Messages();
  EXPECT_EQ(start, 0);
  // The first byte is 01h where a protected writer gets 41h; the other two bytes are the same, so
  // only BUFE depends on page 2Ah.
  EXPECT_EQ(Write_Page(writer), (std::vector<uint8_t>{0x01, 0xC0 | 0x04, 0x08}));
}

// With Immed the drive closes behind the command; the next command goes only once it is ready.
TEST_F(MmcDialect, TheClosingIsWaitedForUntilTheDriveIsReady) {
  // The drive stays not ready for 150 ms after a close, so the first poll meets a drive that is
  // still busy.
  drive->Set_Settle_Ms(150);
  Write_Session(300, "WAITED");
  const std::vector<VirtualWriter::LoggedCommand> log = drive->Command_Log();
  int closes = 0;
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i].Opcode() != Op::Close_Track_Session) continue;
    ++closes;
    size_t j = i + 1;
    int not_ready = 0;
    // Skips the polls that failed and counts those with sense key 2, NOT READY. It stops at the
    // first command that is something else, which the checks below require to be a TEST UNIT READY
    // that succeeded; a command sent too early would stop it as well.
    for (; j < log.size() && log[j].Opcode() == Op::Test_Unit_Ready && log[j].outcome != ScsiOutcome::Good; ++j)
      not_ready += log[j].key == 0x02;
    ASSERT_LT(j, log.size());
    EXPECT_EQ(log[j].Opcode(), Op::Test_Unit_Ready) << "polled until good";
    EXPECT_EQ(log[j].outcome, ScsiOutcome::Good);
    EXPECT_GT(not_ready, 0) << "the drive was still closing";
  }
  EXPECT_EQ(closes, 2);
  EXPECT_EQ(Messages(), "");
}

TEST_F(MmcDialect, AShortTrackIsPaddedTo300BlocksByTheHost) {
  Write_Session(50, "SHORT");
  uint32_t written = 0;
  for (const auto& c : Sent(*drive, Op::Write_10)) written += uint32_t(c[7] << 8 | c[8]);
  // The 50 blocks of the session and 250 of padding. The padding is counted in the WRITE commands,
  // which shows that it came from the host and was not added by the drive.
  EXPECT_EQ(written, 300u);
  EXPECT_EQ(Query(writer).session_end, 300u) << Messages();
}

TEST_F(MmcDialect, TheLastSessionFinalizesTheDisc) {
  // The last argument marks the session as the final one of the disc.
  Write_Session(400, "LAST", 1);
  EXPECT_EQ(Write_Page(writer)[1] >> 6, 0x00) << "no next session";
  const Figures f = Query(writer);
  EXPECT_EQ(f.sessions, 1);
  // A finalized disc reports -1 rather than 0 blocks left.
  EXPECT_EQ(f.blocks_left, -1);
  EXPECT_EQ(f.volume_id, "LAST");
  // Drops what is queued so far, so the search below finds the text only if Prepare_Writer
  // reported it.
  Messages();
  drive->Clear_Log();
  int32_t start = 0;
  EXPECT_EQ(Prepare_Writer(writer, start, 0), -1);
  EXPECT_NE(Messages().find(mmc::Disc_Closed_Text), std::string::npos);
  EXPECT_TRUE(Sent(*drive, Op::Mode_Select_10).empty()) << "nothing is set up for a closed disc";
}

// Each case leaves a disc; the query must tell the same of it through either command set.
struct DiscCase {
  const char* name;
  // A plain function pointer, which the lambdas below convert to because they capture nothing.
  // They call the fixture from outside the class, so Load and Write_Session have to be public in
  // it.
  void (*make)(MmcWriterTest& t);
};

class QueryAgreement : public MmcWriterTest, public ::testing::WithParamInterface<DiscCase> {};

TEST_P(QueryAgreement, BothCommandSetsTellTheSameOfOneDisc) {
  GetParam().make(*this);
  Load(WriterDialect::Mmc);
  const Figures mmc = Query(writer);
  // Taken before the vendor query runs, as the two share one queue and a failure should show which
  // command set said what.
  const std::string mmc_messages = Messages();
  Load(WriterDialect::Vendor);
  const Figures vendor = Query(writer);
  EXPECT_EQ(mmc, vendor) << "MMC messages:\n" << mmc_messages << "vendor messages:\n" << Messages();
}

// The case names become part of the test names, so they may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Discs, QueryAgreement,
    ::testing::Values(
        DiscCase{"Blank", [](MmcWriterTest&) {}},
        DiscCase{"OneMmcSession", [](MmcWriterTest& t) { t.Write_Session(400, "ONE"); }},
        DiscCase{"VendorThenMmc",
                 [](MmcWriterTest& t) {
                   t.Load(WriterDialect::Vendor);
                   t.Write_Session(500, "VENDOR");
                   t.Load(WriterDialect::Mmc);
                   t.Write_Session(320, "MMC");
                 }},
        DiscCase{"ShortVendorSession",
                 [](MmcWriterTest& t) {
                   t.Load(WriterDialect::Vendor);
                   // 40 blocks are less than the 300 a track must have, so the two queries also
                   // have to agree on the end of a padded track.
                   t.Write_Session(40, "SHORT");
                 }},
        DiscCase{"Finalized", [](MmcWriterTest& t) { t.Write_Session(400, "CLOSED", 1); }},
        DiscCase{"PowerCutMidWrite",
                 [](MmcWriterTest& t) {
                   t.Write_Session(400, "FIRST");
                   t.Load(WriterDialect::Mmc, MediumKind::Cdr, "power blocks=200");
                   // The power goes after 200 of the 600 blocks, which leaves a complete first
                   // session and an open second one on the disc.
                   t.Write_Session(600, "CUT");
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// READ TOC format 2 with the complete sessions (each A0, A1, A2, its tracks and B0) as the
// personality answers it, against the same disc read track by track.
TEST_F(MmcDialect, TheFullTocAgreesWithTheTrackInformation) {
  Write_Session(400, "FIRST");
  Write_Session(320, "SECOND");
  mmc::FullToc toc;
  ASSERT_EQ(mmc::Read_Full_Toc(writer, toc), 0) << Messages();
  ASSERT_EQ(toc.sessions.size(), 2u);
  for (const mmc::TocSession& s : toc.sessions) {
    SCOPED_TRACE(s.number);
    mmc::TrackInformation t;
    ASSERT_EQ(mmc::Read_Track_Information(writer, mmc::TrackBy::Session, s.number, t), 0) << Messages();
    EXPECT_EQ(s.first_track, t.number);
    EXPECT_EQ(s.last_track, t.number) << "one track a session";
    EXPECT_EQ(s.first_track_start, t.start);
    // The lead-out begins at the first block after the track: for the first session 0 + 400.
    EXPECT_EQ(s.lead_out, t.start + t.Length());
    EXPECT_TRUE(s.next_allowed);
  }
  EXPECT_EQ(toc.sessions[0].next_program_area, toc.sessions[1].first_track_start);
  EXPECT_EQ(toc.sessions[1].first_track_start, 400u + 11400u) << "the first session's lead-out and lead-in";
  mmc::TrackInformation next;
  // The invisible track is the unwritten space behind the last session. Its next writable address
  // is where another session would begin, so it must match the pointer in the last session's B0
  // entry.
  ASSERT_EQ(mmc::Read_Track_Information(writer, mmc::TrackBy::Number, mmc::Invisible_Track, next), 0);
  ASSERT_TRUE(next.nwa_valid);
  EXPECT_EQ(toc.sessions[1].next_program_area, next.next_writable);
  const Cdbs tocs = Sent(*drive, Op::Read_Toc);
  // One READ TOC for the whole table; the track-by-track reads above use another command and do
  // not count here.
  ASSERT_EQ(tocs.size(), 1u);
  EXPECT_EQ(tocs[0][1] & 0x02, 0x02) << "MSF";
  EXPECT_EQ(tocs[0][2] & 0x0F, 0x02) << "the full TOC";

  Write_Session(300, "LAST", 1);
  ASSERT_EQ(mmc::Read_Full_Toc(writer, toc), 0) << Messages();
  // The object still held two sessions from the first read. Three, and not five, shows that a read
  // replaces the old content.
  ASSERT_EQ(toc.sessions.size(), 3u);
  EXPECT_TRUE(toc.sessions[1].next_allowed);
  EXPECT_FALSE(toc.sessions[2].next_allowed) << "a finalized disc takes no next session";
}

// The query reads the complete sessions from the table of contents and the open one, which the
// table does not hold yet, from the track information; a blank disc has no table to read.
TEST_F(MmcDialect, TheQueryReadsTheTocOfTheCompleteSessionsOnly) {
  EXPECT_EQ(Query(writer).sessions, 0) << Messages();
  EXPECT_TRUE(Sent(*drive, Op::Read_Toc).empty());

  Write_Session(400, "FIRST");
  // Throws away the commands of the writing, so that what is looked at next comes from the query
  // alone.
  Sent(*drive);
  EXPECT_EQ(Query(writer).sessions, 1) << Messages();
  const Cdbs sent = Sent(*drive);
  const std::vector<uint8_t> ops = Opcodes(sent);
  EXPECT_NE(std::find(ops.begin(), ops.end(), Op::Read_Toc), ops.end());
  for (const auto& c : sent)
    if (c[0] == Op::Read_Track_Information) {
      // The low two bits of byte 1 say how the track is named: 1 by track number, 2 by session
      // number. A complete session asked for here by its session number would mean the table was
      // not relied on.
      EXPECT_EQ(c[1] & 0x03, 1) << "by number only: the invisible track";
    }

  Load(WriterDialect::Mmc, MediumKind::Cdr, "power blocks=200");
  EXPECT_EQ(Write_Session(600, "CUT"), -1);
  Powered_On_With_An_Open_Session();
  bool open_session_by_track_information = false;
  for (const auto& c : Sent(*drive)) {
    if (c[0] == Op::Read_Toc) {
      EXPECT_EQ(c[2] & 0x0F, 0x02);
    }
    // Address type 2 with number 2: session 2, the one left open by the cut.
    if (c[0] == Op::Read_Track_Information && (c[1] & 0x03) == 2 && c[5] == 2) open_session_by_track_information = true;
  }
  EXPECT_TRUE(open_session_by_track_information);
}

// A table of contents that cannot be read, or that tells another disc than the disc information
// does, is a failed query, as burning programs take it: nothing is guessed from the half that
// answered, and the disc is not written on that ground.
struct TocCase {
  const char* name;
  const char* faults;
  Patched::Patch patch;
  const char* message;
};
// gtest shows the parameter of a failed test through this; the default would be a dump of the
// struct's bytes.
void PrintTo(const TocCase& c, std::ostream* o) { *o << c.name; }

void Each_Full_Toc_Entry(const uint8_t* cdb, uint8_t* data, const ScsiReply& r,
                         const std::function<void(uint8_t* header, uint8_t* entry)>& f) {
  // Only the full TOC, format 2, has the 11-byte entries walked below; other replies pass
  // unchanged.
  if (cdb[0] != Op::Read_Toc || (cdb[2] & 0x0F) != 2 || r.transferred < 4) return;
  // The length field does not count its own two bytes, hence the + 2. Two sessions of five entries
  // give 4 + 10 * 11 = 114 bytes and a field of 112. Taking the smaller of this and what was
  // transferred keeps the walk inside the reply, and an entry cut off at the end is skipped.
  const uint32_t total = std::min<uint32_t>(uint32_t(data[0] << 8 | data[1]) + 2, r.transferred);
  for (uint32_t at = 4; at + 11 <= total; at += 11) f(data, data + at);
}

class TocDisagrees : public MmcWriterTest, public ::testing::WithParamInterface<TocCase> {};

TEST_P(TocDisagrees, TheQueryFailsWithAClearMessage) {
  Write_Session(400, "FIRST");
  Write_Session(320, "SECOND");
  Load(WriterDialect::Mmc, MediumKind::Cdr, GetParam().faults);
  // The case without a patch relies on the drive's own fault; the others need the wrapper in front
  // of the drive.
  if (GetParam().patch) {
    Aspi::Shutdown();
    Aspi::AdapterSpec adapter;
    adapter.name = "TEST";
    adapter.targets = {{4, 0, std::make_shared<Patched>(drive, GetParam().patch)}};
    Aspi::Configure({adapter});
    ASSERT_EQ(Init_ASPI(), 0);
  }
  Messages();
  CDInfo_C info;
  EXPECT_EQ(Query_CD(info, writer), -1);
  const std::string messages = Messages();
  EXPECT_NE(messages.find(GetParam().message), std::string::npos) << messages;
  EXPECT_NE(messages.find("Unable to get session count in query"), std::string::npos) << messages;
  int32_t start = 0;
  // The figures of the failed query are handed on as they are, and the session lookup must refuse
  // them rather than return a start address.
  EXPECT_EQ(mmc::Session_Info(writer, 2, info.Last_Track, start, info.Sessions, info.Blocks_Left), -1);
  EXPECT_GT(Write_Session(300, "THIRD"), 0) << "the writing itself goes by the next writable address";
}

INSTANTIATE_TEST_SUITE_P(
    Tables, TocDisagrees,
    ::testing::Values(
        TocCase{"ReadTocFails", "fail op=43 key=5 code=24 count=0", nullptr, "Option not supported by device"},
        TocCase{"OneSessionFewer", "",
                [](const uint8_t* cdb, uint8_t* data, const ScsiReply& r) {
                  // Counts the bytes that remain without the last session: with two sessions of
                  // five entries, 4 + 55 = 59. Byte 3 of the header is the last session's number
                  // and byte 0 of an entry its own. Shortening the table works because the last
                  // session's entries stand at the end.
                  uint32_t kept = 4;
                  Each_Full_Toc_Entry(cdb, data, r, [&](uint8_t* header, uint8_t* e) {
                    if (e[0] != header[3]) kept += 11;
                  });
                  // Nothing was counted: either the reply is not a full TOC or no earlier session
                  // would remain, so it stays as it is.
                  if (kept == 4) return;
                  // The field leaves out its own two bytes, so 59 bytes are told as 57. The
                  // session number in byte 3 is lowered after the walk, since the walk compares
                  // against it.
                  data[0] = uint8_t((kept - 2) >> 8), data[1] = uint8_t(kept - 2);
                  data[3] = uint8_t(data[3] - 1);
                },
                mmc::Toc_Mismatch_Text},
        TocCase{"ATrackMissing", "",
                [](const uint8_t* cdb, uint8_t* data, const ScsiReply& r) {
                  Each_Full_Toc_Entry(cdb, data, r, [](uint8_t*, uint8_t* e) {
                    // The A1 entry names the session's last track in byte 8. Session 2 now claims
                    // track 3 while its entries, and the disc information, stop at track 2.
                    if (e[3] == 0xA1 && e[0] == 2) ++e[8];
                  });
                },
                mmc::Toc_Mismatch_Text},
        TocCase{"NoNextSessionOnAnAppendableDisc", "",
                [](const uint8_t* cdb, uint8_t* data, const ScsiReply& r) {
                  Each_Full_Toc_Entry(cdb, data, r, [](uint8_t*, uint8_t* e) {
                    // The B0 entry holds the start of the next program area in bytes 4 to 6, and
                    // FFh in all three means that no session may follow. The disc information
                    // still calls the disc appendable, so the two contradict each other.
                    if (e[3] == 0xB0 && e[0] == 2) e[4] = e[5] = e[6] = 0xFF;
                  });
                },
                mmc::Toc_Mismatch_Text}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MmcDialect, FixCdClosesASessionAPowerCutLeftAndTheDiscTakesAnother) {
  Write_Session(400, "FIRST");
  Load(WriterDialect::Mmc, MediumKind::Cdr, "power blocks=200");
  EXPECT_EQ(Write_Session(600, "CUT"), -1) << "the power went in the middle of the session";
  CDInfo_C info = Powered_On_With_An_Open_Session();
  EXPECT_EQ(First_Writable_Address(writer), -1) << "a damaged track has no next writable address";
  Messages();
  drive->Clear_Log();

  RecordingList lines;
  Report_C report(&lines);
  EXPECT_EQ(Fix_CD(writer, info, &report), 0) << Messages();
  // The list shows the order of the repair: the sound track is checked and left, the damaged one
  // is treated, and the session is closed last.
  EXPECT_EQ(lines.lines, (std::vector<std::string>{"Track 1 ok", "Trying to repair track 2",
                                                   "Attempting to fixate the CD", "Finished trying to fix CD"}));
  const Cdbs sent = Sent(*drive);
  for (const auto& c : sent) EXPECT_NE(c[0], Op::Write_10) << "a damaged track takes no writes";
  // Fix_CD updates the caller's figures, so these describe the disc after the repair without
  // another query.
  EXPECT_EQ(info.Sessions, 2);
  EXPECT_EQ(info.Last_Session_Complete, 1);
  EXPECT_EQ(info.Descriptor_Session, 1) << "the cut session lists files that never landed";
  EXPECT_GT(info.Blocks_Left, 0) << "another session allowed, not a finalized disc";

  const int32_t third = Write_Session(300, "THIRD");
  // The new session starts beyond the end of the repaired one, as a lead-out and a lead-in lie
  // between them.
  EXPECT_GT(third, int32_t(info.Session_End));
  const Figures f = Query(writer);
  EXPECT_EQ(f.sessions, 3);
  EXPECT_EQ(f.descriptor_session, 3);
  EXPECT_EQ(f.volume_id, "THIRD");
  EXPECT_EQ(f.complete, 1);
}

// A drive cannot write into a damaged track, so the closing pads it with the drive's zeros, not
// with the repair's filler: a session cut before its descriptor must still not pass for whole.
TEST_F(MmcDialect, ASessionCutBeforeItsDescriptorIsPassedOverAfterTheRepair) {
  Write_Session(400, "FIRST");
  // Ten blocks, then the power goes in the middle of the WRITE that holds block 16.
  Load(WriterDialect::Mmc, MediumKind::Cdr, "power blocks=15");
  int32_t start = 0;
  ASSERT_EQ(Prepare_Writer(writer, start, 0), 0) << Messages();
  // Zeros, so the blocks hold no volume descriptor even if block 16 were to land.
  std::vector<uint8_t> data(30 * 2048, 0x00);
  EXPECT_EQ(Write_Blocks(writer, data.data(), start, 10), 0);
  // Covers blocks 10 to 39 of the session and so crosses both the cut after 15 blocks and block
  // 16, where the volume descriptor belongs. The first write ends at block 9 and succeeds.
  EXPECT_EQ(Write_Blocks(writer, data.data(), start + 10, 30), -1);
  CDInfo_C info = Powered_On_With_An_Open_Session();
  RecordingList lines;
  Report_C report(&lines);
  EXPECT_EQ(Fix_CD(writer, info, &report), 0) << Messages();
  EXPECT_EQ(info.Sessions, 2);
  EXPECT_EQ(info.Last_Session_Complete, 1);
  // Two sessions are counted, but the descriptor comes from the first: a closed session without a
  // valid descriptor must not hide the one before it.
  EXPECT_EQ(info.Descriptor_Session, 1);
  EXPECT_EQ(std::string(info.Volume_Id, strnlen(info.Volume_Id, 32)), "FIRST");
}

TEST_F(MmcDialect, FixCdLeavesACompleteDiscAsItIs) {
  Write_Session(400, "FIRST");
  CDInfo_C info;
  ASSERT_EQ(Query_CD(info, writer), 0);
  drive->Clear_Log();
  RecordingList lines;
  Report_C report(&lines);
  EXPECT_EQ(Fix_CD(writer, info, &report), 0) << Messages();
  EXPECT_EQ(lines.lines, (std::vector<std::string>{"Track 1 ok", "Finished trying to fix CD"}));
  EXPECT_TRUE(Sent(*drive, Op::Close_Track_Session).empty());
}

struct BlankCase {
  bool full;
  // The blanking type as it stands in the low bits of BLANK's byte 1: 0 blanks the whole disc, 1
  // the minimum needed to make it look blank.
  uint8_t type;
};

class BlankTest : public MmcWriterTest, public ::testing::WithParamInterface<BlankCase> {};

TEST_P(BlankTest, ACdRwIsBlankAgainAndTakesAFirstSession) {
  Load(WriterDialect::Mmc, MediumKind::Cdrw);
  Write_Session(400, "OLD");
  Sent(*drive);
  ASSERT_EQ(Blank_CD(writer, GetParam().full), 0) << Messages();
  const Cdbs blanks = Sent(*drive, Op::Blank);
  ASSERT_EQ(blanks.size(), 1u);
  // Immed is bit 4, so the byte is 11h for the fast case and 10h for the full one.
  EXPECT_EQ(blanks[0][1], 0x10 | GetParam().type) << "Immed and the blanking type";
  EXPECT_EQ(Query(writer).sessions, 0) << Messages();
  // Address 0 again: the new session starts where the old one did, not behind it.
  EXPECT_EQ(Write_Session(300, "NEW"), 0);
  EXPECT_EQ(Query(writer).volume_id, "NEW");
}

INSTANTIATE_TEST_SUITE_P(Types, BlankTest, ::testing::Values(BlankCase{false, 0x01}, BlankCase{true, 0x00}),
                         [](const auto& info) { return std::string(info.param.full ? "Full" : "Fast"); });

TEST_F(MmcDialect, BlankRefusesACdRAndAVendorWriterBeforeSendingIt) {
  Write_Session(400, "KEPT");
  Messages();
  EXPECT_EQ(Blank_CD(writer, false), -1);
  EXPECT_EQ(Messages(), std::string("User Message|") + mmc::Not_Rewritable_Medium_Text + "\n");
  EXPECT_TRUE(Sent(*drive, Op::Blank).empty());

  Load(WriterDialect::Vendor);
  EXPECT_EQ(Blank_CD(writer, true), -1);
  EXPECT_EQ(Messages(), std::string("User Message|") + Cannot_Blank_Text + "\n");
  EXPECT_TRUE(Sent(*drive, Op::Blank).empty());
  // The disc still reads as before, so neither refusal touched it.
  EXPECT_EQ(Query(writer).volume_id, "KEPT");
}

TEST_F(MmcDialect, APressedCdOrADvdIsRefusedBeforeAnythingThatWrites) {
  // A pressed CD-ROM, a DVD-R, and 0000h, which a drive reports when no profile is current.
  for (const uint16_t profile : {uint16_t(0x0008), uint16_t(0x0011), uint16_t(0x0000)}) {
    SCOPED_TRACE(profile);
    Aspi::Shutdown();
    Aspi::AdapterSpec adapter;
    adapter.name = "TEST";
    adapter.targets = {{4, 0, std::make_shared<Patched>(drive, Current_Profile(profile))}};
    Aspi::Configure({adapter});
    ASSERT_EQ(Init_ASPI(), 0);
    drive->Clear_Log();
    int32_t start = 0;
    EXPECT_EQ(Prepare_Writer(writer, start, 0), -1);
    EXPECT_EQ(Messages(), std::string("User Message|") + mmc::Not_Writable_Medium_Text + "\n");
    // The refusal comes right after the profile is known, before the disc information is read and
    // before any mode page is set.
    EXPECT_EQ(Opcodes(Sent(*drive)), (std::vector<uint8_t>{Op::Test_Unit_Ready, Op::Get_Configuration}));
  }
}

TEST_F(MmcDialect, TrayAndLockAreTheScsi2Commands) {
  EXPECT_EQ(Open_Tray(writer), 0) << Messages();
  EXPECT_TRUE(drive->Inspect().tray_open);
  EXPECT_EQ(Close_Tray(writer), 0) << Messages();
  EXPECT_FALSE(drive->Inspect().tray_open);
  EXPECT_EQ(Prevent_Removal(writer), 0) << Messages();
  EXPECT_TRUE(drive->Inspect().locked);
  EXPECT_EQ(Allow_Removal(writer), 0) << Messages();
  EXPECT_FALSE(drive->Inspect().locked);
  const std::vector<uint8_t> ops = Opcodes(Sent(*drive));
  // Four calls make five commands: unlocking is followed by one more START STOP UNIT.
  EXPECT_EQ(ops, (std::vector<uint8_t>{Op::Start_Stop_Unit, Op::Start_Stop_Unit, Op::Prevent_Allow_Medium_Removal,
                                       Op::Prevent_Allow_Medium_Removal, Op::Start_Stop_Unit}));
}

TEST_F(MmcDialect, AudioIsRefusedWithAPlainReason) {
  int32_t start = 0;
  EXPECT_EQ(Prepare_Writer(writer, start, 1), -1);
  EXPECT_EQ(Messages(), std::string("User Message|") + mmc::Data_Only_Text + "\n");
  // Not even TEST UNIT READY is sent: the audio flag alone decides, before the drive is asked
  // anything.
  EXPECT_TRUE(Sent(*drive).empty());
}
}  // namespace
