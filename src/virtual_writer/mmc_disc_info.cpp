// The MMC personality's disc and track information: READ DISC INFORMATION, READ TRACK INFORMATION,
// READ TOC (formats 0, 1, 2 and the ATIP, 4).
#include <vector>

#include "support/byte_order.h"
#include "virtual_writer/mmc_drive.h"
#include "scsi/scsi_reply.h"

namespace asc = mmc_sense;
namespace bo = byte_order;

namespace {

constexpr uint32_t Lead_In_And_Pre_Gap = 4500 + 150;

ScsiReply Bad_Field() { return Mmc_Check(Sense::Illegal_Request, asc::Invalid_Field); }

// ADR 1 with the control bits of a data or an audio track.
uint8_t Control(const TrackRecord& t) { return t.audio ? 0x10 : 0x14; }

// One track as READ TRACK INFORMATION describes it.
struct TrackRow {
  uint16_t number = 0;
  uint16_t session = 0;
  uint32_t start = 0, size = 0, free = 0;
  std::optional<uint32_t> next_writable, last_recorded;
  bool blank = false, damage = false, audio = false;
  bool invisible = false;  // the track the next data goes to, or the open one
};

TrackRow Complete_Row(const DiscLayout& disc, const TrackRecord& t) {
  TrackRow r;
  r.number = t.number;
  r.session = disc.Session_Of(t.number);
  r.start = t.start;
  r.size = t.Length();
  r.last_recorded = t.start + t.Length() - 1;
  r.audio = t.audio;
  return r;
}

}  // namespace

std::optional<uint32_t> MmcDrive::Next_Writable() const {
  const DiscLayout& disc = w.disc;
  if (disc.closed) return std::nullopt;
  const SessionRecord* s = disc.Open_Session();
  const bool open_track = s && s->tracks.back().open;
  if (Damaged()) return std::nullopt;
  uint32_t at;
  if (w.pending) at = w.pending->track.start;
  else if (s) at = s->tracks.back().Next_Block();
  else at = disc.Next_Session_Start();
  const bool new_track = !w.pending && !open_track;
  if (at >= w.config.blocks || (new_track && disc.Last_Track() >= 99)) return std::nullopt;
  return at;
}

bool MmcDrive::Damaged() const {
  const SessionRecord* s = w.disc.Open_Session();
  return s && s->tracks.back().open && !w.mmc.track_live;
}

int64_t MmcDrive::Lead_In_Of(uint32_t program_start) const {
  return program_start < Lead_In_And_Pre_Gap ? Atip_Lead_In : int64_t(program_start) - Lead_In_And_Pre_Gap;
}

size_t MmcDrive::Complete_Sessions() const {
  return w.disc.sessions.size() - (w.disc.Open_Session() ? 1 : 0);
}

ScsiReply MmcDrive::Disc_Information(const uint8_t* cdb, uint8_t* data, uint32_t length) {
  if (cdb[1] & 0x07) return Bad_Field();  // only the disc information block itself
  const DiscLayout& disc = w.disc;
  uint8_t b[34] = {};
  bo::Put_BE16(b, sizeof b - 2);
  uint8_t status = 0, last_state = 0;  // blank disc, empty last session
  size_t sessions = 1;
  uint16_t first = 1, last = 1;
  int64_t lead_in = Atip_Lead_In;
  switch (disc.State()) {
    case DiscState::Blank:
      break;
    case DiscState::Writing:  // the open session is the last one, incomplete
      status = 1, last_state = 1;
      sessions = disc.sessions.size();
      first = disc.sessions.back().tracks.front().number;
      last = disc.Last_Track();
      lead_in = Lead_In_Of(disc.sessions.back().Start());
      break;
    case DiscState::Appendable:  // the last session is the empty one that comes next
      status = 1;
      sessions = disc.sessions.size() + 1;
      first = last = static_cast<uint16_t>(disc.Last_Track() + 1);
      lead_in = Lead_In_Of(disc.Next_Session_Start());
      break;
    case DiscState::Closed:
      status = 2, last_state = 3;
      sessions = disc.sessions.size();
      first = disc.sessions.back().tracks.front().number;
      last = disc.Last_Track();
      break;
  }
  b[2] = static_cast<uint8_t>((w.config.medium == MediumKind::Cdrw ? 0x10 : 0) | last_state << 2 | status);
  b[3] = 1;
  b[4] = static_cast<uint8_t>(sessions);
  b[5] = static_cast<uint8_t>(first);
  b[6] = static_cast<uint8_t>(last);
  b[7] = static_cast<uint8_t>((disc.barcode.empty() ? 0 : 0x40) | 0x20);  // bar code valid; unrestricted use
  b[9] = static_cast<uint8_t>(sessions >> 8);
  if (disc.closed) {
    bo::Put_BE32(b + 16, 0xFFFFFFFF);
    bo::Put_BE32(b + 20, 0xFFFFFFFF);
  } else {
    Put_Msf(b + 17, lead_in);
    Put_Msf(b + 21, w.config.blocks);
  }
  if (!disc.barcode.empty())
    for (int i = 0; i < 6; ++i)
      b[26 + i] = static_cast<uint8_t>((disc.barcode[2 * i] - '0') << 4 | (disc.barcode[2 * i + 1] - '0'));
  return Answer(b, sizeof b, bo::Get_BE16(cdb + 7), data, length);
}

ScsiReply MmcDrive::Track_Information(const uint8_t* cdb, uint8_t* data, uint32_t length) {
  const DiscLayout& disc = w.disc;
  const uint32_t capacity = w.config.blocks;
  // The invisible track: the one the next data goes to, or the open one (live or damaged).
  std::optional<TrackRow> open;
  if (!disc.closed) {
    TrackRow r;
    const SessionRecord* s = disc.Open_Session();
    if (!w.pending && s && s->tracks.back().open) {
      const TrackRecord& t = s->tracks.back();
      r.number = t.number;
      r.session = static_cast<uint16_t>(disc.sessions.size());
      r.start = t.start;
      r.damage = Damaged();
      r.size = r.damage ? t.written : capacity - t.start;
      r.free = t.Next_Block() < capacity ? capacity - t.Next_Block() : 0;
      if (t.written > 0) r.last_recorded = t.Next_Block() - 1;
      r.next_writable = Next_Writable();
      r.invisible = true;
      open = r;
    } else if (const auto at = Next_Writable()) {
      r.number = static_cast<uint16_t>(disc.Last_Track() + 1);
      r.session = static_cast<uint16_t>(disc.sessions.size() + (s ? 0 : 1));
      r.start = *at;
      r.size = r.free = capacity - *at;
      r.next_writable = *at;
      r.blank = true;
      r.invisible = true;
      open = r;
    }
  }
  auto row_of = [&](const TrackRecord* t) -> std::optional<TrackRow> {
    if (!t) return std::nullopt;
    if (open && t->number == open->number) return open;
    return Complete_Row(disc, *t);
  };

  const uint32_t value = bo::Get_BE32(cdb + 2);
  std::optional<TrackRow> row;
  switch (cdb[1] & 0x03) {
    case 0:  // the track that holds a block
      row = row_of(disc.Track_At(value));
      if (!row && open && value >= open->start && value < capacity) row = open;
      break;
    case 1:  // a track by number; 0xFF is the invisible one
      if (value == 0xFF || (open && value == open->number)) row = open;
      else if (value <= 99) row = row_of(disc.Find_Track(static_cast<uint16_t>(value)));
      break;
    case 2:  // the first track of a session
      if (value >= 1 && value <= disc.sessions.size()) row = row_of(&disc.sessions[value - 1].tracks.front());
      else if (open && value == open->session) row = open;
      break;
    default:
      break;
  }
  if (!row) return Bad_Field();

  uint8_t b[36] = {};
  bo::Put_BE16(b, sizeof b - 2);
  b[2] = static_cast<uint8_t>(row->number);
  b[3] = static_cast<uint8_t>(row->session);
  const uint8_t track_mode = row->audio ? 0x00 : row->invisible ? w.mmc.write.track_mode : 0x04;
  b[5] = static_cast<uint8_t>((row->damage ? 0x20 : 0) | track_mode);
  b[6] = static_cast<uint8_t>((row->blank ? 0x40 : 0) | (row->audio ? 0x0F : 0x01));
  b[7] = static_cast<uint8_t>((row->last_recorded ? 0x02 : 0) | (row->next_writable ? 0x01 : 0));
  bo::Put_BE32(b + 8, row->start);
  bo::Put_BE32(b + 12, row->next_writable.value_or(0));
  bo::Put_BE32(b + 16, row->free);
  bo::Put_BE32(b + 24, row->size);
  bo::Put_BE32(b + 28, row->last_recorded.value_or(0));
  b[32] = static_cast<uint8_t>(row->number >> 8);
  b[33] = static_cast<uint8_t>(row->session >> 8);
  return Answer(b, sizeof b, bo::Get_BE16(cdb + 7), data, length);
}

ScsiReply MmcDrive::Read_Toc(const uint8_t* cdb, uint8_t* data, uint32_t length) {
  const bool msf = cdb[1] & 0x02;
  uint8_t format = cdb[2] & 0x0F;
  if (format == 0) format = cdb[9] >> 6;  // the older place of the format, in the control byte
  const uint32_t allocation = bo::Get_BE16(cdb + 7);
  if (format == 4) return Atip(allocation, data, length);
  // The table of contents holds the complete sessions; an open one is not in it yet.
  const size_t complete = Complete_Sessions();
  if (complete == 0 || format > 2) return Bad_Field();
  const std::vector<SessionRecord> sessions(w.disc.sessions.begin(), w.disc.sessions.begin() + complete);
  const SessionRecord& last = sessions.back();
  std::vector<uint8_t> b(4, 0);
  auto address = [&](uint32_t lba) {
    uint8_t a[4] = {};
    if (msf) Put_Msf(a + 1, lba);
    else bo::Put_BE32(a, lba);
    b.insert(b.end(), a, a + 4);
  };

  if (format == 0) {  // tracks from the one asked for, then the lead-out (0xAA)
    const uint32_t from = cdb[6];
    if (from > last.tracks.back().number && from != 0xAA) return Bad_Field();
    for (const auto& s : sessions)
      for (const auto& t : s.tracks)
        if (t.number >= from && from != 0xAA) {
          b.insert(b.end(), {0, Control(t), static_cast<uint8_t>(t.number), 0});
          address(t.start);
        }
    b.insert(b.end(), {0, Control(last.tracks.back()), 0xAA, 0});
    address(last.End());
    b[2] = 1;
    b[3] = static_cast<uint8_t>(last.tracks.back().number);
  } else if (format == 1) {  // the first track of the last complete session
    const TrackRecord& first = last.tracks.front();
    b.insert(b.end(), {0, Control(first), static_cast<uint8_t>(first.number), 0});
    address(first.start);
    b[2] = 1;
    b[3] = static_cast<uint8_t>(complete);
  } else {  // the full TOC: A0, A1, A2, the tracks and B0 of every complete session
    auto entry = [&](size_t session, uint8_t control, uint8_t point, const uint8_t* atime, uint8_t zero,
                     const uint8_t* ptime) {
      b.insert(b.end(), {static_cast<uint8_t>(session), control, 0, point, atime[0], atime[1], atime[2], zero,
                         ptime[0], ptime[1], ptime[2]});
    };
    const uint8_t none[3] = {};
    for (size_t i = 0; i < sessions.size(); ++i) {
      const SessionRecord& s = sessions[i];
      const uint8_t control = Control(s.tracks.front());
      const uint8_t first[3] = {static_cast<uint8_t>(s.tracks.front().number), 0x00, 0};
      const uint8_t last_track[3] = {static_cast<uint8_t>(s.tracks.back().number), 0, 0};
      uint8_t lead_out[3];
      Put_Msf(lead_out, s.End());
      entry(i + 1, control, 0xA0, none, 0, first);
      entry(i + 1, control, 0xA1, none, 0, last_track);
      entry(i + 1, control, 0xA2, none, 0, lead_out);
      for (const auto& t : s.tracks) {
        uint8_t start[3];
        Put_Msf(start, t.start);
        entry(i + 1, Control(t), static_cast<uint8_t>(t.number), none, 0, start);
      }
      // B0: where the next session's program area starts, FF:FF:FF when none may follow.
      uint8_t next[3] = {0xFF, 0xFF, 0xFF};
      uint8_t limit[3];
      Put_Msf(limit, w.config.blocks);
      const bool last_of_closed = w.disc.closed && i + 1 == sessions.size();
      if (!last_of_closed)
        Put_Msf(next, i + 1 < w.disc.sessions.size() ? w.disc.sessions[i + 1].Start() : w.disc.Next_Session_Start());
      entry(i + 1, static_cast<uint8_t>(0x50 | (control & 0x0F)), 0xB0, next, 1, limit);
    }
    b[2] = 1;
    b[3] = static_cast<uint8_t>(complete);
  }
  bo::Put_BE16(b.data(), static_cast<uint16_t>(b.size() - 2));
  return Answer(b.data(), static_cast<uint32_t>(b.size()), allocation, data, length);
}

// The ATIP of the blank disc: where the lead-in starts and the last place a lead-out may start.
ScsiReply MmcDrive::Atip(uint32_t allocation, uint8_t* data, uint32_t length) {
  uint8_t b[28] = {};
  bo::Put_BE16(b, sizeof b - 2);
  b[4] = 0x80 | 0x50;  // indicative writing power 5
  b[5] = 0x40;         // unrestricted use
  b[6] = static_cast<uint8_t>(0x80 | (w.config.medium == MediumKind::Cdrw ? 0x40 : 0));
  Put_Msf(b + 8, Atip_Lead_In);
  Put_Msf(b + 12, w.config.blocks);
  return Answer(b, sizeof b, allocation, data, length);
}
