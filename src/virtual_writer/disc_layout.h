#pragma once
// The recorded layout of a virtual CD-R: sessions of tracks, as the drive keeps it in its table of
// contents. Pure data and the layout rules; no files.
#include <cstdint>
#include <string>
#include <vector>

enum class DiscState : uint8_t {
  Blank,       // nothing recorded
  Appendable,  // sessions, the last one closed; more may follow
  Closed,      // no session may follow
  Writing,     // the last session is open: tracks written but not fixated
};

struct TrackRecord {
  static constexpr uint32_t Min_Blocks = 300;  // shortest track a reader can find (4 seconds)

  uint16_t number = 0;
  uint32_t start = 0;
  uint32_t written = 0;  // blocks written from start on
  bool audio = false;
  bool open = false;  // still takes writes at start + written

  // An open track reports at least the minimum, so a repair knows how much is left to fill.
  uint32_t Length() const { return open && written < Min_Blocks ? Min_Blocks : written; }
  uint32_t Unwritten() const { return Length() - written; }
  uint32_t Next_Block() const { return start + written; }
  bool operator==(const TrackRecord&) const = default;
};

struct SessionRecord {
  std::vector<TrackRecord> tracks;  // never empty; numbered on from the previous session
  bool open = false;

  uint32_t Start() const { return tracks.front().start; }
  // First block behind the session's last track, as its reported lengths place it.
  uint32_t End() const { return tracks.back().start + tracks.back().Length(); }
  bool operator==(const SessionRecord&) const = default;
};

struct DiscLayout {
  // Gaps before a later session: lead-out, lead-in and pre-gap.
  static constexpr uint32_t Second_Session_Gap = 11400;
  static constexpr uint32_t Later_Session_Gap = 6900;

  std::vector<SessionRecord> sessions;
  bool closed = false;  // fixated as the last session
  std::string barcode;  // 12 digits, or empty

  DiscState State() const;
  uint16_t Last_Track() const;  // 0 when nothing is recorded
  // Where a new session's first track starts; meaningful only when no session is open.
  uint32_t Next_Session_Start() const;
  const TrackRecord* Find_Track(uint16_t number) const;
  // The track whose reported extent holds the block, or null.
  const TrackRecord* Track_At(uint32_t block) const;
  SessionRecord* Open_Session();
  const SessionRecord* Open_Session() const;
  // Session number (from 1) of a track, 0 when there is no such track.
  uint8_t Session_Of(uint16_t track_number) const;
  // Structural checks for a layout read from outside: numbering, order, only the last track of an
  // open last session may be open. Returns an empty text when sound, else what is wrong.
  std::string Problem() const;
  bool operator==(const DiscLayout&) const = default;
};

const char* State_Name(DiscState state);
// A disc's bar code: exactly 12 decimal digits.
bool Valid_Barcode(const std::string& code);
