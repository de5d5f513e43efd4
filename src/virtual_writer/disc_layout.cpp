/*
 * Answers questions about the recorded sessions and tracks by walking them in disc order, and
 * checks a layout that came from outside. The lookups lean on the rules Problem() tests: no
 * session is empty, sessions ascend, and only the last may be open. An outside layout therefore
 * has to pass Problem() before the other methods are used on it.
 */
#include "virtual_writer/disc_layout.h"

#include <algorithm>

DiscState DiscLayout::State() const {
  if (sessions.empty()) return DiscState::Blank;
  if (sessions.back().open) return DiscState::Writing;
  return closed ? DiscState::Closed : DiscState::Appendable;
}

uint16_t DiscLayout::Last_Track() const { return sessions.empty() ? 0 : sessions.back().tracks.back().number; }

uint32_t DiscLayout::Next_Session_Start() const {
  if (sessions.empty()) return 0;
  // With one session ending at block 300 the next starts at 300 + 11400 = 11700; from the third
  // session on the gap is 6900.
  const uint32_t gap = sessions.size() == 1 ? Second_Session_Gap : Later_Session_Gap;
  const uint64_t start = uint64_t(sessions.back().End()) + gap;
  // A table may place its sessions near the last block address: the next one then starts past
  // every capacity (a write there overflows the disc), never back over the sessions before it.
  return start > UINT32_MAX ? UINT32_MAX : uint32_t(start);
}

const TrackRecord* DiscLayout::Find_Track(uint16_t number) const {
  for (const auto& s : sessions)
    for (const auto& t : s.tracks)
      if (t.number == number) return &t;
  return nullptr;
}

const TrackRecord* DiscLayout::Track_At(uint32_t block) const {
  for (const auto& s : sessions) {
    if (block < s.Start()) return nullptr;  // sessions ascend: the block lies in a gap
    if (block >= s.End()) continue;
    // Length() counts the unwritten rest of a short open track: with 10 blocks written from 0,
    // block 200 still finds it. Callers needing recorded data must also compare with Next_Block().
    for (const auto& t : s.tracks)
      if (block >= t.start && block - t.start < t.Length()) return &t;
  }
  return nullptr;
}

SessionRecord* DiscLayout::Open_Session() {
  // The pointer goes into the sessions vector, so adding a session may invalidate it.
  return !sessions.empty() && sessions.back().open ? &sessions.back() : nullptr;
}

const SessionRecord* DiscLayout::Open_Session() const {
  return !sessions.empty() && sessions.back().open ? &sessions.back() : nullptr;
}

uint8_t DiscLayout::Session_Of(uint16_t track_number) const {
  // A checked layout has at most 99 tracks and no empty session, so the session number fits the
  // byte.
  for (size_t i = 0; i < sessions.size(); ++i)
    for (const auto& t : sessions[i].tracks)
      if (t.number == track_number) return static_cast<uint8_t>(i + 1);
  return 0;
}

std::string DiscLayout::Problem() const {
  if (!barcode.empty() && !Valid_Barcode(barcode)) return "bar code is not 12 digits";
  if (closed && (sessions.empty() || sessions.back().open)) return "closed without a closed session";
  uint16_t number = 0;
  uint64_t end = 0;  // first block behind everything so far
  for (size_t i = 0; i < sessions.size(); ++i) {
    const auto& s = sessions[i];
    if (s.tracks.empty()) return "session without tracks";
    if (s.open && i + 1 != sessions.size()) return "an open session is not the last";
    for (size_t j = 0; j < s.tracks.size(); ++j) {
      const auto& t = s.tracks[j];
      if (t.number != ++number) return "tracks are not numbered 1, 2, ...";
      if (t.open && !(s.open && j + 1 == s.tracks.size())) return "an open track is not the last of an open session";
      // Only a session's first track may start later than the previous end, which leaves room for
      // the gap between sessions.
      if (j > 0 ? t.start != end : t.start < end) return "tracks overlap or leave a gap inside a session";
      if (number > 99) return "more than 99 tracks";
      // Summed in 64 bits, so an end past the 32-bit range is caught below instead of wrapping to
      // a small address.
      end = static_cast<uint64_t>(t.start) + t.Length();
      if (end > UINT32_MAX) return "track ends past the last block address";
    }
  }
  return {};
}

const char* State_Name(DiscState state) {
  switch (state) {
    case DiscState::Blank: return "blank";
    case DiscState::Appendable: return "appendable";
    case DiscState::Closed: return "closed";
    case DiscState::Writing: return "writing";
  }
  return "?";
}

bool Valid_Barcode(const std::string& code) {
  return code.size() == 12 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}
