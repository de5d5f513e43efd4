/*
 * Turns an MMC writer's raw replies about its profiles, disc, tracks and full TOC into plain
 * structs. Each reader resets its output, sends one 10-byte command with a zeroed buffer, waits,
 * and decodes the big-endian fields only if the command succeeded, so a failed one leaves defaults
 * behind. The full TOC takes a further stage: its entries are collected per session, checked
 * against each other, and kept only if the whole table holds together. Counts of recorded sessions
 * and track lengths are derived from the decoded fields on request.
 */
#include "device/mmc_disc.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "device/scsi_cmd.h"
#include "scsi/opcodes.h"
#include "scsi/srb.h"
#include "support/byte_order.h"
#include "support/error_queue.h"

namespace mmc {
namespace {
namespace bo = byte_order;
constexpr uint16_t Configuration_Length = 64;  // the header and the profile list's feature
constexpr uint16_t Disc_Information_Length = 34;
constexpr uint16_t Track_Information_Length = 36;
constexpr uint16_t Feature_Profile_List = 0x0000;

// READ TOC format 2: a 4-byte header (data length, first and last complete session), then 11-byte
// entries: session, ADR and control, TNO, POINT, the entry's own time, a zero byte, PMIN PSEC PFRAME.
constexpr uint8_t Toc_Format_Full = 0x02;
constexpr uint8_t Toc_Msf = 0x02;
constexpr uint16_t Toc_Length = 8192;  // 99 tracks and the five pointers of 99 sessions fit
constexpr uint8_t Toc_Entry_Length = 11;
constexpr uint8_t Adr_Position = 1, Adr_Mode_5 = 5;
constexpr uint8_t Point_First_Track = 0xA0, Point_Last_Track = 0xA1, Point_Lead_Out = 0xA2;
constexpr uint8_t Point_Next_Program_Area = 0xB0;

// An absolute time as a block address; none for a time inside the lead-in (90 minutes on) or one
// that is no time.
bool Msf_Block(const uint8_t* msf, uint32_t& block) {
  if (msf[0] >= 90 || msf[1] >= 60 || msf[2] >= 75) return false;
  const uint32_t frames = (uint32_t(msf[0]) * 60 + msf[1]) * 75 + msf[2];
  // Block 0 lies at 00:02:00, which is 150 frames; an earlier time would wrap the unsigned
  // subtraction. 00:02:10 gives 160 frames, block 10.
  if (frames < 150) return false;
  block = frames - 150;
  return true;
}

// What a full TOC says of one session while its entries are read.
struct SessionEntries {
  TocSession s;
  bool first = false, last = false, lead_out = false;
  std::vector<std::pair<uint8_t, uint32_t>> tracks;  // point, start
};

// Checks one session once all entries are in, and fills in first_track_start from the first
// track's own entry. Tracks 3 to 5 need exactly three entries, each starting before the lead-out.
bool Complete(SessionEntries& e) {
  if (!e.first || !e.last || !e.lead_out || e.s.first_track < 1 || e.s.last_track < e.s.first_track ||
      e.s.last_track > 99 || e.tracks.size() != size_t(e.s.last_track - e.s.first_track + 1))
    return false;
  for (const auto& [point, start] : e.tracks) {
    if (point < e.s.first_track || point > e.s.last_track || start >= e.s.lead_out) return false;
    if (point == e.s.first_track) e.s.first_track_start = start;
  }
  return true;
}
}  // namespace

const char* const Toc_Mismatch_Text = "The disc's table of contents does not agree with its track information";

// Numbers count from 1, the vector from 0; the pointer is into sessions and lasts only until that
// vector changes.
const TocSession* FullToc::Session(uint16_t number) const {
  return number >= 1 && number <= sessions.size() ? &sessions[number - 1] : nullptr;
}

int16_t Read_Full_Toc(const DeviceInfo_C& device, FullToc& out) {
  out = FullToc{};
  std::vector<uint8_t> b(Toc_Length, 0);
  SCSICmd10_C cmd(device, scsi::op::Read_Toc, Toc_Msf, Toc_Format_Full, 0, 0, 0, 1 /* first session */,
                  uint8_t(Toc_Length >> 8), uint8_t(Toc_Length & 0xFF), 0, b.data(), Toc_Length);
  cmd.Wait();
  if (cmd.Failed) return -1;
  // The length field leaves out its own two bytes. A value of 46 makes 48 in total: the header and
  // four entries of 11.
  const uint32_t total = std::min<uint32_t>(bo::Get_BE16(b.data()) + 2u, Toc_Length);
  const uint8_t first_session = b[2], last_session = b[3];
  bool sound = total >= 4 && (total - 4) % Toc_Entry_Length == 0 && first_session == 1 &&
               last_session >= first_session;
  // Stays empty for a bad header; the loop below then never runs, so nothing indexes it.
  std::vector<SessionEntries> entries(sound ? last_session : 0);
  for (uint32_t at = 4; sound && at + Toc_Entry_Length <= total; at += Toc_Entry_Length) {
    const uint8_t* e = b.data() + at;
    // Keeps the index below inside entries.
    if (e[0] < first_session || e[0] > last_session) {
      sound = false;
      break;
    }
    SessionEntries& s = entries[e[0] - 1];
    const uint8_t adr = e[1] >> 4, point = e[3];
    uint32_t block = 0;
    if (adr == Adr_Position && point >= 1 && point <= 99) {
      sound = Msf_Block(e + 8, block);
      s.tracks.emplace_back(point, block);
    } else if (adr == Adr_Position && point == Point_First_Track) {
      // For A0 and A1 the PMIN byte holds a track number, not a minute.
      s.first = true, s.s.first_track = e[8];
    } else if (adr == Adr_Position && point == Point_Last_Track) {
      s.last = true, s.s.last_track = e[8];
    } else if (adr == Adr_Position && point == Point_Lead_Out) {
      s.lead_out = sound = Msf_Block(e + 8, s.s.lead_out);
    } else if (adr == Adr_Mode_5 && point == Point_Next_Program_Area) {
      // FF:FF:FF when no session may follow.
      s.s.next_allowed = Msf_Block(e + 4, s.s.next_program_area);
    }
  }
  // Track numbers run on across sessions: if session 1 ends with track 3, session 2 must begin
  // with 4. Complete runs before the copy because it sets first_track_start.
  for (size_t i = 0; sound && i < entries.size(); ++i) {
    entries[i].s.number = uint16_t(i + 1);
    sound = Complete(entries[i]) && (i == 0 || entries[i].s.first_track == entries[i - 1].s.last_track + 1);
    out.sessions.push_back(entries[i].s);
  }
  // Sessions that passed before the bad one are dropped too, so a caller never sees half a table.
  if (!sound) {
    out = FullToc{};
    User_Message(ErrQ, Toc_Mismatch_Text);
    return -1;
  }
  return 0;
}

int16_t Read_Profiles(const DeviceInfo_C& device, Profiles& out) {
  out = Profiles{};
  uint8_t b[Configuration_Length] = {};
  // RT 2: the profile list feature alone.
  SCSICmd10_C cmd(device, scsi::op::Get_Configuration, 0x02, 0, Feature_Profile_List, 0, 0, 0, 0, sizeof b, 0, b,
                  sizeof b);
  cmd.Wait_Quiet();
  // Wait_Quiet leaves Failed untouched, so only the SRB status tells how the command ended.
  if (cmd.Status() != scsi::srb::Status_Done) return -1;
  out.current = bo::Get_BE16(b + 6);
  const uint32_t total = std::min<uint32_t>(bo::Get_BE32(b) + 4, sizeof b);
  if (total >= 12 && bo::Get_BE16(b + 8) == Feature_Profile_List) {
    // Profiles start at byte 12, behind the 8-byte header and the feature's own 4 bytes, and take
    // 4 bytes each. With b[11] at 8 the end is 20, so the loop reads at 12 and 16.
    const uint32_t end = std::min<uint32_t>(12 + b[11], total);
    for (uint32_t at = 12; at + 4 <= end; at += 4) {
      const uint16_t p = bo::Get_BE16(b + at);
      if (p == Profile_Cd_R || p == Profile_Cd_Rw) out.writes_cd = true;
    }
  }
  // The current profile counts even if the list was missing or cut off at the buffer's end.
  if (out.current == Profile_Cd_R || out.current == Profile_Cd_Rw) out.writes_cd = true;
  return 0;
}

// Leaves out the empty session at the end: 3 sessions with the last one empty give 2. The test for
// 0 keeps the subtraction from wrapping.
uint16_t DiscInformation::Recorded_Sessions() const {
  if (Blank() || sessions == 0) return 0;
  return last_session_state == 0 ? uint16_t(sessions - 1) : sessions;
}

int16_t Read_Disc_Information(const DeviceInfo_C& device, DiscInformation& out, bool quiet) {
  out = DiscInformation{};
  uint8_t b[Disc_Information_Length] = {};
  SCSICmd10_C cmd(device, scsi::op::Read_Disc_Information, 0, 0, 0, 0, 0, 0, 0, sizeof b, 0, b, sizeof b);
  if (quiet) {
    cmd.Wait_Quiet();
    if (cmd.Status() != scsi::srb::Status_Done) return -1;
  } else {
    cmd.Wait();
    if (cmd.Failed) return -1;
  }
  // Byte 2 packs three fields: 0x15 means erasable, last session incomplete (1), status appendable
  // (1).
  out.erasable = b[2] & 0x10;
  out.last_session_state = (b[2] >> 2) & 0x03;
  out.status = b[2] & 0x03;
  // The high bytes of these three numbers sit apart from the low ones, at 9 to 11.
  out.sessions = uint16_t(b[9] << 8 | b[4]);
  out.first_track_last_session = uint16_t(b[10] << 8 | b[5]);
  out.last_track_last_session = uint16_t(b[11] << 8 | b[6]);
  out.bar_code_valid = b[7] & 0x40;
  std::memcpy(out.bar_code, b + 24, sizeof out.bar_code);
  return 0;
}

// The next writable address is preferred, then the last recorded one, which is inclusive and so
// needs the 1. From start 1000, a next address of 1500 or a last block of 1499 both give 500.
uint32_t TrackInformation::Recorded() const {
  if (blank) return 0;
  if (nwa_valid) return next_writable - start;
  if (lra_valid) return last_recorded + 1 - start;
  return size;
}

// An open track with 120 blocks recorded reports 300, leaving 180 unwritten; a closed one reports
// just what it holds.
uint32_t TrackInformation::Length() const {
  const uint32_t recorded = Recorded();
  return Incomplete() ? std::max(recorded, Min_Track_Blocks) : recorded;
}

// The type in by decides whether value is a block address, a track number or a session number; it
// travels big-endian in command bytes 2 to 5.
int16_t Read_Track_Information(const DeviceInfo_C& device, TrackBy by, uint32_t value, TrackInformation& out) {
  out = TrackInformation{};
  uint8_t b[Track_Information_Length] = {};
  uint8_t a[4];
  bo::Put_BE32(a, value);
  SCSICmd10_C cmd(device, scsi::op::Read_Track_Information, uint8_t(by), a[0], a[1], a[2], a[3], 0, 0, sizeof b, 0, b,
                  sizeof b);
  cmd.Wait();
  if (cmd.Failed) return -1;
  out.number = uint16_t(b[32] << 8 | b[2]);
  out.session = uint16_t(b[33] << 8 | b[3]);
  out.damage = b[5] & 0x20;
  out.blank = b[6] & 0x40;
  out.lra_valid = b[7] & 0x02;
  out.nwa_valid = b[7] & 0x01;
  out.start = bo::Get_BE32(b + 8);
  // Stored even when nwa_valid is false, as last_recorded is without lra_valid; test the flag
  // before using either.
  out.next_writable = bo::Get_BE32(b + 12);
  out.free_blocks = bo::Get_BE32(b + 16);
  out.size = bo::Get_BE32(b + 24);
  out.last_recorded = bo::Get_BE32(b + 28);
  return 0;
}

}  // namespace mmc
