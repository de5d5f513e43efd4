// The MMC personality: its answers per disc state, a TAO session written and closed and read back
// under the vendor set (and the other way round), BLANK on a CD-RW, the refusals, and a power cut.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "virtual_writer/drive_client.h"

namespace {

// Sends MMC command blocks to the virtual writer and checks the reply bytes, the sense codes and
// the layout of the disc. MmcClient builds the commands and decodes the replies, and DriveClient
// carries them to the VirtualWriter that the fixture keeps on files in a temporary directory. A
// session runs in a fixed order: write parameters, data from the next writable address, flush,
// close. The disc lives in its files, so Reopen can start another writer on them, in either
// dialect, and check that both see the same sessions.
constexpr uint32_t Capacity = 333000;

// The medium is part of the configuration, so a test that needs a CD-RW has to build its writer
// anew with it, as CdRwProfileAndBlank does through Reopen.
VirtualWriterConfig Mmc_Config(const TempDir& dir, MediumKind medium = MediumKind::Cdr) {
  VirtualWriterConfig c = Test_Config(dir);
  c.dialect = WriterDialect::Mmc;
  c.medium = medium;
  return c;
}

// Key, code and qualifier as "k/CC/QQ".
std::string Sense3(const Reply& r) {
  // Without a check condition there is no sense to format, so Sense_Of gives the text, "good" for
  // a command that succeeded. That lets one comparison cover success and refusal alike. Sense byte
  // 13 holds the qualifier in fixed format sense data.
  if (r.scsi.outcome != ScsiOutcome::Check_Condition) return Sense_Of(r);
  char text[16];
  std::snprintf(text, sizeof text, "%d/%02X/%02X", r.Key(), r.Code(), r.scsi.sense[13]);
  return text;
}

// Reads through at(), so a reply that is too short throws and fails the test instead of yielding
// bytes from beyond its end.
uint16_t BE16(const Reply& r, size_t at) { return uint16_t(r.data.at(at) << 8 | r.data.at(at + 1)); }

// READ TRACK INFORMATION, decoded.
struct MmcTrack {
  // The defaults are what Track hands back when the command was refused, so a test that goes on
  // after the failure compares against zeros and not against leftovers.
  uint8_t number = 0, session = 0;
  bool damage = false, blank = false, nwa_valid = false;
  uint32_t start = 0, next_writable = 0, free = 0, size = 0;
};

// The MMC commands burning programs send, through the drive client.
class MmcClient {
public:
  // Keeps a plain pointer and owns nothing: the DriveClient has to outlive this object, or the
  // object has to be assigned again, as Reopen does.
  explicit MmcClient(DriveClient& drive) : drive(&drive) {}

  Reply Inquiry() { return drive->Send({0x12, 0, 0, 0, 96, 0}, 96); }
  // `rt` selects which features come back: 0 asks for all of them, 2 for the one numbered `from`
  // alone. The allocation length 0x0400 matches the 1024 bytes expected.
  Reply Configuration(uint8_t rt = 0, uint16_t from = 0) {
    return drive->Send({0x46, rt, uint8_t(from >> 8), uint8_t(from), 0, 0, 0, 0x04, 0x00, 0}, 1024);
  }
  Reply Disc_Info() { return drive->Send({0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, 34); }
  // With type 1 `value` is a track number, and 0xFF asks for the invisible track, the one the next
  // write goes to. With type 0 it is a block address, and the answer is the track holding that
  // block.
  Reply Track_Info(uint32_t value, uint8_t type = 1) {
    return drive->Send({0x52, type, uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value),
                       0, 0, 36, 0},
                      36);
  }
  // A refused command fails the test here but does not stop it. Where a refusal is the expected
  // answer, call Track_Info and compare its sense instead.
  MmcTrack Track(uint32_t value, uint8_t type = 1) {
    const Reply r = Track_Info(value, type);
    EXPECT_TRUE(r.Good()) << "track " << value << ": " << Sense3(r);
    MmcTrack t;
    if (!r.Good()) return t;
    t.number = r.data[2];
    t.session = r.data[3];
    // Damage, blank and NWA valid are single bits in three neighbouring bytes. next_writable means
    // something only while nwa_valid is set, so check that flag first.
    t.damage = r.data[5] & 0x20;
    t.blank = r.data[6] & 0x40;
    t.nwa_valid = r.data[7] & 0x01;
    t.start = r.BE32(8);
    t.next_writable = r.BE32(12);
    t.free = r.BE32(16);
    t.size = r.BE32(24);
    return t;
  }
  Reply Toc(uint8_t format, uint8_t number = 0, bool msf = false) {
    return drive->Send({0x43, uint8_t(msf ? 2 : 0), format, 0, 0, 0, number, 0x10, 0x00, 0}, 4096);
  }
  // `control` goes into the top two bits of the page byte: 0 asks for the current values, 3 for
  // the saved ones, which this drive refuses.
  Reply Mode_Sense(uint8_t page, uint8_t control = 0) {
    return drive->Send({0x5A, 0, uint8_t(control << 6 | page), 0, 0, 0, 0, 0, 255, 0}, 255);
  }
  // Page 05h as read, changed by `edit`, selected back.
  Reply Set_Write_Parameters(const std::function<void(uint8_t* page)>& edit) {
    Reply sensed = Mode_Sense(0x05);
    EXPECT_TRUE(sensed.Good()) << Sense3(sensed);
    // The list is the 8-byte mode header followed by the 52 bytes of page 05h. `edit` gets a
    // pointer past the header, so its indexes are the page's own byte offsets: p[2] is the write
    // type, p[3] the multi-session and track mode, p[4] the data block type.
    std::vector<uint8_t> list(sensed.data.begin(), sensed.data.begin() + 8 + 52);
    list[0] = list[1] = 0;  // the mode data length is reserved in MODE SELECT
    edit(list.data() + 8);
    return drive->Send({0x55, 0x10, 0, 0, 0, 0, 0, 0, uint8_t(list.size()), 0}, 0, list);
  }
  // TAO data, next session allowed or not.
  void Tao(bool multi_session) {
    const Reply r = Set_Write_Parameters([&](uint8_t* p) {
      p[2] = 0x40 | 0x01;  // BUFE, TAO
      // The top two bits allow or forbid a next session, and 4 marks a data track: 0xC4 when
      // another session may follow, 0x04 when not. The drive goes by the value in force when the
      // session is closed, so Tao(false) after the data still finalizes the disc.
      p[3] = uint8_t((multi_session ? 0xC0 : 0x00) | 0x04);
      p[4] = 0x08;
    });
    EXPECT_TRUE(r.Good()) << Sense3(r);
  }
  // The pattern is made from the address as well as the seed, so reading back with the same three
  // values shows both that the data is right and that it lies where it should.
  Reply Write(uint32_t lba, uint32_t blocks, uint8_t seed = 0) { return drive->Write_Data(lba, Pattern(lba, blocks, seed)); }
  // From the next writable address on, in 30-block writes; returns the track's start.
  uint32_t Write_Track(uint32_t blocks, uint8_t seed = 0) {
    // The address is asked for once and then counted up here. The drive takes data at its next
    // writable address only, so a count that ran ahead or behind would be refused with 5/21/02.
    const MmcTrack t = Track(0xFF);
    EXPECT_TRUE(t.nwa_valid);
    for (uint32_t done = 0; done < blocks;) {
      // The last write carries the remainder: 231 blocks go out as seven writes of 30 and one of
      // 21.
      const uint32_t n = std::min(30u, blocks - done);
      const Reply r = Write(t.next_writable + done, n, seed);
      EXPECT_TRUE(r.Good()) << "write at " << t.next_writable + done << ": " << Sense3(r);
      // After a failed write the later addresses no longer fit the drive's own, so going on would
      // only pile up refusals that follow from the first.
      if (!r.Good()) break;
      done += n;
    }
    return t.next_writable;
  }
  Reply Synchronize() { return drive->Synchronize_Cache(); }
  // Function 1 closes the track given in `track`, function 2 the session. With `immediate` the
  // command may return before the work is done, and the caller polls with TEST UNIT READY.
  Reply Close(uint8_t function, bool immediate = true, uint16_t track = 0) {
    return drive->Send({0x5B, uint8_t(immediate ? 1 : 0), function, 0, uint8_t(track >> 8), uint8_t(track), 0, 0, 0, 0});
  }
  // The blanking type sits in the low bits, 0 for the whole disc and 1 for the fast form. Bit 4 is
  // Immed.
  Reply Blank(bool full, bool immediate = true) {
    return drive->Send({0xA1, uint8_t((immediate ? 0x10 : 0) | (full ? 0 : 1)), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  }
  // One TAO session: parameters, the track, flush, close the session; returns its start.
  uint32_t Write_Session(uint32_t blocks, bool multi_session, uint8_t seed = 0) {
    Tao(multi_session);
    // 0xFFFF for the read and the write speed asks for the fastest the drive has.
    EXPECT_TRUE(drive->Send({0xBB, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}).Good()) << "SET CD SPEED";
    const uint32_t start = Write_Track(blocks, seed);
    EXPECT_TRUE(Synchronize().Good());
    const Reply r = Close(0x02);
    EXPECT_TRUE(r.Good()) << Sense3(r);
    // Close was sent with Immed, so the session counts as closed only once the drive reports
    // ready. With no settle time set that is the case at the first poll.
    EXPECT_TRUE(drive->Test_Unit_Ready().Good());
    return start;
  }

private:
  DriveClient* drive;
};

// The members depend on one another in the order they stand: the writer opens its files in `dir`,
// the drive client refers to the writer, and `mmc` points to the drive client. Reordering them
// would initialize one from another that does not exist yet.
class Mmc : public ::testing::Test {
protected:
  TempDir dir;
  std::unique_ptr<VirtualWriter> writer = std::make_unique<VirtualWriter>(Mmc_Config(dir));
  std::unique_ptr<DriveClient> drive = std::make_unique<DriveClient>(*writer);
  MmcClient mmc{*drive};

  // Takes the drive away and starts another, as a program run again would. The client goes before
  // the writer it refers to, and the old writer goes before the new one is made, because a writer
  // holds a claim on its image. `mmc` is assigned last, since it still points to the deleted
  // client.
  void Reopen(VirtualWriterConfig config) {
    drive.reset();
    writer.reset();
    writer = std::make_unique<VirtualWriter>(std::move(config));
    drive = std::make_unique<DriveClient>(*writer);
    mmc = MmcClient(*drive);
  }
};

TEST_F(Mmc, IdentityAndFeatures) {
  const Reply inq = mmc.Inquiry();
  ASSERT_TRUE(inq.Good());
  EXPECT_EQ(inq.data[0], 5) << "a CD/DVD device";
  EXPECT_EQ(writer->Device_Type(), 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&inq.data[8]), 8), "STARLOOM");

  const Reply all = mmc.Configuration();
  ASSERT_TRUE(all.Good()) << Sense3(all);
  EXPECT_EQ(BE16(all, 6), 0x0009) << "CD-R is the current profile";
  // The length field does not count its own four bytes, so the end of the reply is that value plus
  // 4. The features start after the 8-byte header.
  const uint32_t total = all.BE32(0) + 4;
  bool tao = false, profile_current = false;
  // Each feature is a 4-byte header, whose last byte gives the length of what follows, and then
  // its data. The step uses that length, so features this loop does not know are passed over.
  for (uint32_t at = 8; at + 4 <= total; at += 4 + all.data[at + 3]) {
    const uint16_t code = BE16(all, at);
    // Feature 0 is the profile list, made of 4-byte entries: a profile number and a byte whose
    // lowest bit marks the current one.
    if (code == 0x0000)
      for (uint32_t p = at + 4; p < at + 4 + all.data[at + 3]; p += 4)
        if (BE16(all, p) == 0x0009) profile_current = all.data[p + 2] & 1;
    if (code == 0x002D) {
      tao = true;
      EXPECT_TRUE(all.data[at + 2] & 1) << "TAO is current with a disc in";
      EXPECT_TRUE(all.data[at + 4] & 0x40) << "buffer underrun protection";
      // One bit for each data block type: bit 8 and bit 10 give 0x0100 + 0x0400 = 0x0500. This has
      // to agree with what MODE SELECT accepts, or a program would pick a type that is then
      // refused.
      EXPECT_EQ(BE16(all, at + 6), 0x0500) << "data block types 8 and 10, as MODE SELECT takes them";
    }
  }
  EXPECT_TRUE(tao);
  EXPECT_TRUE(profile_current);

  const Reply one = mmc.Configuration(2, 0x002D);
  ASSERT_TRUE(one.Good());
  // 4 bytes of header after the length field, then a descriptor of 4 bytes with 4 bytes of data.
  EXPECT_EQ(one.BE32(0), 4u + 8u) << "RT 2: that one feature alone";
  EXPECT_EQ(BE16(one, 8), 0x002D);

  const Reply caps = mmc.Mode_Sense(0x2A);
  ASSERT_TRUE(caps.Good());
  EXPECT_EQ(caps.data[8] & 0x3F, 0x2A);
  EXPECT_TRUE(caps.data[8 + 3] & 0x01) << "writes CD-R";
  EXPECT_TRUE(caps.data[8 + 4] & 0x80) << "BUF: buffer underrun free recording";

  // 0x06E4 is 1764 kB/s, ten times the 176.4 kB/s of single speed.
  ASSERT_TRUE(drive->Send({0xBB, 0, 0xFF, 0xFF, 0x06, 0xE4, 0, 0, 0, 0, 0, 0}).Good()) << "SET CD SPEED 10x";
  EXPECT_EQ(BE16(mmc.Mode_Sense(0x2A), 8 + 28), 1764) << "the chosen write speed";
  const Reply buffer = drive->Send({0x5C, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 12);
  ASSERT_TRUE(buffer.Good());
  EXPECT_GT(buffer.BE32(4), 0u) << "READ BUFFER CAPACITY: the buffer's length";

  const Reply page5 = mmc.Mode_Sense(0x05);
  ASSERT_TRUE(page5.Good());
  // The mode data length leaves out its own two bytes: 8 of header and 52 of page make 60,
  // reported as 58.
  EXPECT_EQ(BE16(page5, 0), 6u + 52u);
  EXPECT_EQ(page5.data[8 + 1], 0x32);
  EXPECT_EQ(page5.data[8 + 2] & 0x0F, 0x01) << "TAO by default";
  EXPECT_EQ(page5.data[8 + 4], 0x08);
  EXPECT_EQ(Sense3(mmc.Mode_Sense(0x05, 3)), "5/39/00") << "no saved values";
  EXPECT_EQ(Sense3(mmc.Mode_Sense(0x0E)), "5/24/00");

  // In byte 4 the value 2 is LoEj without Start and opens the tray. The 3 sent below sets both
  // bits and loads the disc again.
  ASSERT_TRUE(drive->Send({0x1B, 0, 0, 0, 0x02, 0}).Good()) << "START STOP UNIT with LoEj ejects";
  EXPECT_EQ(Sense3(drive->Test_Unit_Ready()), "2/3A/02");
  EXPECT_EQ(BE16(mmc.Configuration(), 6), 0) << "no current profile without a disc";
  ASSERT_TRUE(drive->Send({0x1B, 0, 0, 0, 0x03, 0}).Good());
  EXPECT_TRUE(drive->Test_Unit_Ready().Good());
}

TEST_F(Mmc, CdRwProfileAndBlank) {
  Reopen(Mmc_Config(dir, MediumKind::Cdrw));
  EXPECT_EQ(BE16(mmc.Configuration(), 6), 0x000A);
  mmc.Write_Session(400, true, 3);
  // Bit 4 marks an erasable disc. The low two bits hold the disc status, 1 for appendable, and the
  // two above them the state of the last session, 0 for empty.
  EXPECT_EQ(mmc.Disc_Info().data[2], 0x10 | 0x01) << "erasable, appendable, next session empty";

  ASSERT_TRUE(mmc.Blank(false).Good());
  EXPECT_TRUE(drive->Test_Unit_Ready().Good());
  EXPECT_EQ(mmc.Disc_Info().data[2] & 0x0F, 0x00) << "blank after a fast blank";
  EXPECT_EQ(mmc.Track(0xFF).next_writable, 0u);
  EXPECT_EQ(Sense3(drive->Read(0, 1)), "5/21/00") << "what was there is gone";

  // Another seed than before the blank, so blocks left over from the first session could not pass
  // for the new ones.
  mmc.Write_Session(300, true, 4);
  EXPECT_EQ(drive->Read(0, 30).data, Pattern(0, 30, 4));
  ASSERT_TRUE(mmc.Blank(true, false).Good());
  EXPECT_EQ(std::filesystem::file_size(dir / "disc.img"), 0u) << "a full blank erases every block";
  EXPECT_EQ(writer->Inspect().disc.State(), DiscState::Blank);
  EXPECT_EQ(Sense3(mmc.Blank(false, true)), "good") << "a blank disc may be blanked again";
  EXPECT_EQ(Sense3(drive->Send({0xA1, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})), "5/24/00") << "blank a track: not here";
}

// What each disc state answers: disc information, the invisible track, the TOC.
TEST_F(Mmc, AnswersPerDiscState) {
  // One disc state and the answers expected for it. `make` brings a blank disc into the state, and
  // the counts include the empty session that a disc open for more always has at its end.
  struct Case {
    const char* name;
    std::function<void(MmcClient&)> make;
    uint8_t status_byte;  // disc information byte 2
    uint8_t sessions, first_in_last, last_in_last;
    bool nwa_valid;
    uint32_t nwa;
    uint8_t invisible_session;
    const char* toc;  // READ TOC format 1: "good" or the sense
  };
  // Two gaps show in the addresses: 11400 blocks after the first session and 6900 after a later
  // one. One session of 500 puts the next at 500 + 11400 = 11900, and 300 more blocks there put
  // the third at 11900 + 300 + 6900 = 19100. A finalized disc has no next address, so its last
  // values go unused. Status 0x05 is appendable with an incomplete session, 0x0E finalized with a
  // complete one.
  const Case cases[] = {
      {"blank", [](MmcClient&) {}, 0x00, 1, 1, 1, true, 0, 1, "5/24/00"},
      {"session incomplete",
       [](MmcClient& t) {
         t.Tao(true);
         t.Write_Track(60);
       },
       0x05, 1, 1, 1, true, 60, 1, "5/24/00"},
      {"appendable", [](MmcClient& t) { t.Write_Session(500, true); }, 0x01, 2, 2, 2, true, 500 + 11400, 2, "good"},
      {"two sessions",
       [](MmcClient& t) {
         t.Write_Session(500, true);
         t.Write_Session(300, true);
       },
       0x01, 3, 3, 3, true, 11900 + 300 + 6900, 3, "good"},
      {"finalized", [](MmcClient& t) { t.Write_Session(500, false); }, 0x0E, 1, 1, 1, false, 0, 0, "good"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir fresh;
    // Every case needs a disc of its own, since a state made by the case before could not be taken
    // back on a CD-R.
    Reopen(Mmc_Config(fresh));
    c.make(mmc);
    const Reply info = mmc.Disc_Info();
    ASSERT_TRUE(info.Good()) << Sense3(info);
    // The reply is 34 bytes long and its length field leaves out its own two.
    EXPECT_EQ(BE16(info, 0), 32);
    EXPECT_EQ(info.data[2], c.status_byte);
    EXPECT_EQ(info.data[4], c.sessions);
    EXPECT_EQ(info.data[5], c.first_in_last);
    EXPECT_EQ(info.data[6], c.last_in_last);
    if (c.status_byte == 0x0E) {
      EXPECT_EQ(info.BE32(16), 0xFFFFFFFFu) << "no next lead-in on a finalized disc";
      EXPECT_EQ(Sense3(mmc.Track_Info(0xFF)), "5/24/00") << "no invisible track";
    } else {
      // 74:02:00 is (74 * 60 + 2) * 75 = 333150 frames. Less the 150 frames before block 0 that is
      // Capacity, 333000.
      EXPECT_EQ(info.BE32(20), 0x004A0200u) << "last possible lead-out 74:02:00";
      const MmcTrack t = mmc.Track(0xFF);
      EXPECT_EQ(t.nwa_valid, c.nwa_valid);
      EXPECT_EQ(t.next_writable, c.nwa);
      EXPECT_EQ(t.session, c.invisible_session);
      // Free space counts from the next writable address, so the gaps between sessions are used up
      // along with the data.
      EXPECT_EQ(t.free, Capacity - c.nwa);
      EXPECT_FALSE(t.damage);
    }
    // Only complete sessions are in the table of contents. A blank disc and one whose first
    // session is still open have none, and the command is refused.
    EXPECT_EQ(Sense3(mmc.Toc(1)), c.toc);
    const Reply atip = mmc.Toc(4);
    ASSERT_TRUE(atip.Good()) << Sense3(atip);
    EXPECT_EQ(atip.data[12] << 16 | atip.data[13] << 8 | atip.data[14], 0x4A0200) << "capacity as MSF";
  }
}

TEST_F(Mmc, TocFormats) {
  mmc.Write_Session(500, true);
  mmc.Write_Session(300, true);
  const Reply tracks = mmc.Toc(0);
  ASSERT_TRUE(tracks.Good());
  // Two tracks and the lead-out, 8 bytes each from offset 4 on, and the 2 bytes that name the
  // first and the last track.
  EXPECT_EQ(BE16(tracks, 0), 2 + 3 * 8);
  EXPECT_EQ(tracks.data[3], 2) << "last track";
  EXPECT_EQ(tracks.data[5], 0x14) << "ADR 1, data track";
  EXPECT_EQ(tracks.BE32(8), 0u);
  EXPECT_EQ(tracks.data[14], 2);
  EXPECT_EQ(tracks.BE32(16), 11900u);
  EXPECT_EQ(tracks.data[22], 0xAA);
  EXPECT_EQ(tracks.BE32(24), 12200u) << "the lead-out of the last complete session";
  // Starting at track 2 leaves out track 1, so the first descriptor is already the one for the
  // second session.
  const Reply msf = mmc.Toc(0, 2, true);
  ASSERT_TRUE(msf.Good());
  EXPECT_EQ(msf.BE32(8), 0x00022832u) << "11900 + 150 = 2:40:50";

  const Reply last = mmc.Toc(1);
  ASSERT_TRUE(last.Good());
  EXPECT_EQ(last.data[3], 2) << "last complete session";
  EXPECT_EQ(last.data[6], 2);
  EXPECT_EQ(last.BE32(8), 11900u) << "what -msinfo prints first";

  const Reply full = mmc.Toc(2);
  ASSERT_TRUE(full.Good());
  const uint32_t size = BE16(full, 0) + 2u;
  std::vector<std::array<uint8_t, 11>> entries;
  // Entries of 11 bytes follow a 4-byte header. In each, byte 0 is the session, byte 1 ADR and
  // control, byte 3 the point, bytes 4 to 6 one time and bytes 8 to 10 another.
  for (uint32_t at = 4; at + 11 <= size; at += 11) {
    std::array<uint8_t, 11> e;
    std::copy_n(full.data.begin() + at, 11, e.begin());
    entries.push_back(e);
  }
  ASSERT_EQ(entries.size(), 2u * 5u) << "A0 A1 A2, the track, B0 per session";
  EXPECT_EQ(entries[0][3], 0xA0);
  EXPECT_EQ(entries[0][8], 1) << "first track";
  EXPECT_EQ(entries[2][3], 0xA2);
  EXPECT_EQ((std::array<uint8_t, 3>{entries[2][8], entries[2][9], entries[2][10]}), (std::array<uint8_t, 3>{0, 8, 50}))
      << "lead-out 500 + 150";
  EXPECT_EQ(entries[4][3], 0xB0);
  EXPECT_EQ(entries[4][1] >> 4, 5) << "ADR 5";
  EXPECT_EQ((std::array<uint8_t, 3>{entries[4][4], entries[4][5], entries[4][6]}), (std::array<uint8_t, 3>{2, 40, 50}))
      << "next program area: session 2";
  EXPECT_EQ(entries[9][0], 2);
  EXPECT_EQ(entries[9][3], 0xB0);
  // The second session ends at 12200, the gap after it is 6900, and times count from 150 frames
  // before block 0: 19250, or 4:16:50.
  const uint32_t next = 12200 + 6900 + 150;
  EXPECT_EQ(entries[9][4] * 4500 + entries[9][5] * 75 + entries[9][6], next);
}

// A TAO session as a burning program writes it, read back by a vendor-set drive on the same files.
TEST_F(Mmc, SessionsReadUnderTheOtherDialect) {
  EXPECT_EQ(mmc.Write_Session(600, true, 1), 0u);
  const MmcTrack second = mmc.Track(0xFF);
  EXPECT_EQ(second.start, 600u + 11400);
  EXPECT_EQ(second.number, 2);
  // The track takes up 300 blocks though only 100 were sent, so the next session starts from 12300
  // and not from 12100.
  EXPECT_EQ(mmc.Write_Session(100, true, 2), 12000u);  // shorter than 300 blocks: padded
  const MmcTrack two = mmc.Track(2);
  EXPECT_EQ(two.size, 300u);
  EXPECT_FALSE(two.nwa_valid);
  EXPECT_EQ(mmc.Track(0xFF).next_writable, 12300u + 6900);

  VirtualWriterConfig vendor = Test_Config(dir);
  Reopen(vendor);
  EXPECT_EQ(writer->Device_Type(), 4);
  const Reply toc = drive->Toc_Session(0);
  ASSERT_TRUE(toc.Good()) << Sense_Of(toc);
  EXPECT_EQ(toc.data[2], 2) << "two sessions";
  EXPECT_EQ(toc.BE32(8), 12000u);
  EXPECT_EQ(drive->Track(2).length, 300u);
  EXPECT_EQ(drive->Read(0, 30).data, Pattern(0, 30, 1));
  EXPECT_EQ(drive->Read(12000, 100).data, Pattern(12000, 100, 2));
  EXPECT_EQ(drive->Read(12100, 1).data, std::vector<uint8_t>(2048, 0)) << "the padding";
  EXPECT_EQ(drive->Next_Address(), 12300u + 6900);
  // Written with the vendor commands and left open for more, so that the MMC drive below has a
  // foreign session to read and to append to.
  const uint32_t third = drive->Write_Session(350, false, 1, 5);
  EXPECT_EQ(third, 19200u);

  Reopen(Mmc_Config(dir));
  EXPECT_EQ(mmc.Disc_Info().data[4], 4) << "three sessions and the empty one";
  EXPECT_EQ(mmc.Toc(1).BE32(8), 19200u);
  // Looks the track up by an address inside it, 10 blocks after its start, and not by its number.
  const MmcTrack t3 = mmc.Track(19200 + 10, 0);
  EXPECT_EQ(t3.number, 3);
  EXPECT_EQ(t3.size, 350u);
  EXPECT_EQ(drive->Read(19200, 50).data, Pattern(19200, 50, 5));
  // Forbids a next session, so this close finalizes the disc, and the vendor set has to see that
  // too.
  mmc.Write_Session(300, false, 6);
  Reopen(Test_Config(dir));
  EXPECT_EQ(writer->Inspect().disc.State(), DiscState::Closed);
  EXPECT_EQ(Sense_Of(drive->Next_Writable()), "5/AA");
}

// wodim -multi writes CD-ROM XA: data block type 10 (Mode 2 Form 1, 2048 bytes of user data) in
// session format 20h. The drive takes it, and the user data is what a Mode 1 session would hold.
TEST_F(Mmc, XaMode2Form1SessionAsWodimMultiWritesIt) {
  const Reply r = mmc.Set_Write_Parameters([](uint8_t* p) {
    p[2] = 0x40 | 0x01;  // BUFE, TAO
    p[3] = 0xC0 | 0x04;  // next session allowed, data track
    p[4] = 0x0A;         // Mode 2 Form 1
    p[8] = 0x20;         // CD-ROM XA
  });
  ASSERT_TRUE(r.Good()) << Sense3(r);
  const Reply page = mmc.Mode_Sense(0x05);
  ASSERT_TRUE(page.Good());
  EXPECT_EQ(page.data[8 + 4] & 0x0F, 0x0A);
  EXPECT_EQ(page.data[8 + 8], 0x20);
  // 231 blocks are fewer than the shortest track, so the close adds 69 to make 300. The read of
  // blocks 200 to 230 further down ends exactly at the last one sent.
  EXPECT_EQ(mmc.Write_Track(231, 3), 0u);
  ASSERT_TRUE(mmc.Synchronize().Good());
  ASSERT_TRUE(mmc.Close(0x02, false).Good());
  EXPECT_EQ(mmc.Track(1).size, 300u) << "padded to the shortest track";
  EXPECT_EQ(mmc.Track(0xFF).next_writable, 300u + 11400) << "a next session may follow";

  Reopen(Test_Config(dir));
  EXPECT_EQ(drive->Read(0, 30).data, Pattern(0, 30, 3));
  EXPECT_EQ(drive->Read(200, 31).data, Pattern(200, 31, 3));
  EXPECT_EQ(drive->Next_Address(), 300u + 11400);
}

TEST_F(Mmc, Refusals) {
  EXPECT_EQ(Sense3(mmc.Write(1, 10)), "5/21/02") << "a blank disc is written from 0";
  mmc.Tao(true);
  ASSERT_TRUE(mmc.Write(0, 30).Good());
  EXPECT_EQ(Sense3(mmc.Write(60, 30)), "5/21/02") << "not the next writable address";
  EXPECT_EQ(Sense3(mmc.Write(0, 30)), "5/21/02") << "nor the blocks again";
  // Compares the drive's own count after the refusals. Had one of them stored anything, the write
  // at 30 that follows would no longer be at the next address.
  EXPECT_EQ(writer->Inspect().disc.sessions.back().tracks.back().written, 30u) << "refused writes write nothing";
  ASSERT_TRUE(mmc.Write(30, 30).Good());

  EXPECT_EQ(Sense3(mmc.Blank(false)), "5/30/00") << "a CD-R is not erased";
  EXPECT_EQ(Sense3(mmc.Set_Write_Parameters([](uint8_t* p) { p[2] = 0x02; })), "5/26/00") << "SAO: not here";
  // 0x11 is TAO, a type the drive takes, with the test write bit added, so the refusal is for that
  // bit.
  EXPECT_EQ(Sense3(mmc.Set_Write_Parameters([](uint8_t* p) { p[2] = 0x11; })), "5/26/00") << "no test writes";
  // Block types other than 2048 bytes of user data: Mode 2 (2336), Form 2 (2324), Form 1 with subheader.
  for (uint8_t type : {0x09, 0x0B, 0x0C, 0x0D})
    EXPECT_EQ(Sense3(mmc.Set_Write_Parameters([&](uint8_t* p) { p[4] = type; })), "5/26/00")
        << "data block type " << int(type) << ": not here";
  EXPECT_EQ(Sense3(mmc.Set_Write_Parameters([](uint8_t* p) { p[8] = 0x10; })), "5/26/00") << "CD-I: not here";
  EXPECT_EQ(Sense3(drive->Send({0x5B, 0, 0x06, 0, 0, 0, 0, 0, 0, 0})), "5/24/00") << "unknown close function";
  EXPECT_EQ(Sense3(drive->Send({0xE6, 0, 0, 0, 0, 0, 1, 0, 0, 0})), "5/20/00") << "the vendor set is not spoken";

  ASSERT_TRUE(mmc.Synchronize().Good());
  // Changes only the next session setting, after the data is on the disc. The close that follows
  // reads it and finalizes.
  mmc.Tao(false);
  ASSERT_TRUE(mmc.Close(0x02, false).Good());
  // 60 blocks written and 240 of padding make the 300 of the track. With the gap of 11400 this is
  // where a second session would start if the disc were still open.
  EXPECT_EQ(Sense3(mmc.Write(60 + 240 + 11400, 10)), "5/21/02") << "a finalized disc takes nothing";
  EXPECT_EQ(Sense3(mmc.Close(0x02)), "5/2C/00");
}

TEST_F(Mmc, CloseWithImmedIsPolledUntilDone) {
  // The writer reads its time from this variable, so the 800 ms of the close pass only when the
  // test says so, and nothing here waits.
  int64_t now = 0;
  writer->Set_Clock([&] { return now; });
  writer->Set_Settle_Ms(800);
  mmc.Tao(true);
  mmc.Write_Track(300);
  ASSERT_TRUE(mmc.Synchronize().Good());
  ASSERT_TRUE(mmc.Close(0x02, true).Good());
  EXPECT_EQ(Sense3(drive->Test_Unit_Ready()), "2/04/07") << "in progress";
  const Reply sense = drive->Send({0x03, 0, 0, 0, 18, 0}, 18);
  // REQUEST SENSE has to get through while other commands are refused, because a program polls
  // with it. The key is in byte 2, code and qualifier are in bytes 12 and 13.
  ASSERT_TRUE(sense.Good()) << "REQUEST SENSE answers good with the state in its data";
  EXPECT_EQ(sense.data[2], 2);
  EXPECT_EQ(sense.data[12], 0x04);
  EXPECT_EQ(sense.data[13], 0x07);
  EXPECT_EQ(Sense3(mmc.Disc_Info()), "2/04/07");
  now += 800;
  EXPECT_TRUE(drive->Test_Unit_Ready().Good());
  EXPECT_EQ(mmc.Disc_Info().data[2], 0x01);

  mmc.Write_Track(300);
  ASSERT_TRUE(mmc.Close(0x02, false).Good());
  // The clock has not moved since the close, so ready at once means that no settle time was left
  // running.
  EXPECT_TRUE(drive->Test_Unit_Ready().Good()) << "without Immed the command ends when the close is done";
}

// A power cut leaves a damaged track; closing it and the session lets the disc take the next one.
TEST_F(Mmc, PowerCutLeavesADamagedTrackThatClosingRepairs) {
  mmc.Write_Session(400, true);
  mmc.Tao(true);
  // The 400 blocks already on the disc do not count towards the 100. Three writes bring the new
  // track to 90, and the fourth, which would take it to 120, is the one cut off.
  writer->Add_Fault(FaultRule::Power_Cut(100));
  const uint32_t start = 400 + 11400;
  ASSERT_TRUE(mmc.Write(start, 30).Good());
  ASSERT_TRUE(mmc.Write(start + 30, 30).Good());
  ASSERT_TRUE(mmc.Write(start + 60, 30).Good());
  EXPECT_EQ(mmc.Write(start + 90, 30).scsi.outcome, ScsiOutcome::Timeout);
  ASSERT_TRUE(drive->Test_Unit_Ready().Good());

  const MmcTrack damaged = mmc.Track(0xFF);
  EXPECT_EQ(damaged.number, 2);
  EXPECT_TRUE(damaged.damage);
  EXPECT_FALSE(damaged.nwa_valid);
  EXPECT_FALSE(damaged.blank);
  EXPECT_EQ(damaged.start, start);
  EXPECT_EQ(mmc.Disc_Info().data[2], 0x05) << "the last session is incomplete";
  // Taken from the drive's state, since how much of the cut write was kept is not fixed here. The
  // address tried next follows directly on those blocks, so it is refused for the damage and not
  // for its place.
  const uint32_t written = writer->Inspect().disc.sessions.back().tracks.back().written;
  EXPECT_EQ(Sense3(mmc.Write(start + written, 10)), "5/21/02") << "a damaged track takes no writes";
  EXPECT_EQ(Sense3(mmc.Toc(1)), "good");
  EXPECT_EQ(mmc.Toc(1).BE32(8), 0u) << "the table holds the complete session only";

  EXPECT_EQ(mmc.Mode_Sense(0x05).data[8 + 3] >> 6, 0) << "the write parameters went with the power";
  // The power cut reset the multi-session setting to 0. Closing without sending it again would
  // finalize the disc, and no further session could follow.
  mmc.Tao(true);
  ASSERT_TRUE(mmc.Close(0x01, true, 2).Good());
  ASSERT_TRUE(mmc.Close(0x02, true).Good());
  ASSERT_TRUE(drive->Test_Unit_Ready().Good());
  EXPECT_EQ(mmc.Track(2).size, 300u) << "closed at the shortest length";
  EXPECT_EQ(mmc.Disc_Info().data[2], 0x01);
  // The repaired track is 300 long from 11800, so the next session starts at 11800 + 300 + 6900 =
  // 19000.
  EXPECT_EQ(mmc.Write_Session(300, true, 9), start + 300 + 6900);
  EXPECT_EQ(drive->Read(start + 300 + 6900, 30).data, Pattern(start + 300 + 6900, 30, 9));
}

TEST_F(Mmc, ClosingTheSessionAloneRepairsADamagedTrack) {
  mmc.Tao(true);
  // The cut falls inside the second write, between blocks 30 and 59. The first 30 blocks are
  // complete, and only those are read back at the end.
  writer->Add_Fault(FaultRule::Power_Cut(40));
  ASSERT_TRUE(mmc.Write(0, 30).Good());
  EXPECT_EQ(mmc.Write(30, 30).scsi.outcome, ScsiOutcome::Timeout);
  ASSERT_TRUE(mmc.Track(0xFF).damage);
  mmc.Tao(true);  // as libburn closes a damaged CD: page 05h, then CLOSE SESSION
  ASSERT_TRUE(mmc.Close(0x02, false).Good());
  EXPECT_EQ(mmc.Disc_Info().data[2], 0x01);
  EXPECT_EQ(mmc.Track(1).size, 300u);
  EXPECT_EQ(mmc.Track(0xFF).next_writable, 300u + 11400);
  EXPECT_EQ(drive->Read(0, 30).data, Pattern(0, 30)) << "what was recorded before the cut";
}

TEST_F(Mmc, VendorSessionLeftWritingIsDamagedUnderMmc) {
  Reopen(Test_Config(dir));
  // No Fixate follows, so the vendor session stays open in the files. An MMC drive that loads them
  // treats such a track as one cut off: it gives no next writable address.
  ASSERT_TRUE(drive->Start_Write().Good());
  drive->Write_Blocks(50);
  ASSERT_TRUE(drive->Synchronize_Cache().Good());
  Reopen(Mmc_Config(dir));
  const MmcTrack t = mmc.Track(0xFF);
  EXPECT_TRUE(t.damage);
  EXPECT_FALSE(t.nwa_valid);
}

// Uses no disc, only the environment of the process. The variables are removed at the end, or
// tests that run later in the same process would see them.
TEST(MmcConfig, FromTheEnvironment) {
  ::setenv("STARLOOM_VIRTUAL_DIALECT", "mmc", 1);
  ::setenv("STARLOOM_VIRTUAL_MEDIUM", "cdrw", 1);
  VirtualWriterConfig c = VirtualWriterConfig::From_Environment();
  EXPECT_EQ(c.dialect, WriterDialect::Mmc);
  EXPECT_EQ(c.medium, MediumKind::Cdrw);
  ::setenv("STARLOOM_VIRTUAL_DIALECT", "scsi-3", 1);
  ::setenv("STARLOOM_VIRTUAL_MEDIUM", "dvd", 1);
  c = VirtualWriterConfig::From_Environment();
  EXPECT_EQ(c.dialect, WriterDialect::Vendor) << "a bad setting keeps the default";
  EXPECT_EQ(c.medium, MediumKind::Cdr);
  ::unsetenv("STARLOOM_VIRTUAL_DIALECT");
  ::unsetenv("STARLOOM_VIRTUAL_MEDIUM");
}

}  // namespace
