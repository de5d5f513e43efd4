#pragma once
// What an MMC writer says about itself and its disc: the current profile (GET CONFIGURATION), the
// disc information block (READ DISC INFORMATION) and one track's information block (READ TRACK
// INFORMATION), and the table of contents of the complete sessions (READ TOC, the full TOC). Each
// read returns 0, or -1 with the command's texts queued; the quiet profile read
// queues nothing.
#include <cstdint>
#include <vector>

#include "device/device_info.h"

namespace mmc {

constexpr uint16_t Profile_None = 0x0000;  // no disc loaded
constexpr uint16_t Profile_Cd_Rom = 0x0008;
constexpr uint16_t Profile_Cd_R = 0x0009;
constexpr uint16_t Profile_Cd_Rw = 0x000A;
constexpr uint32_t Min_Track_Blocks = 300;  // a track is never shorter than 4 seconds

// The current profile, and whether the drive's profile list names CD-R or CD-RW at all.
struct Profiles {
  uint16_t current = Profile_None;
  bool writes_cd = false;
};
int16_t Read_Profiles(const DeviceInfo_C& device, Profiles& out);  // quiet

struct DiscInformation {
  uint8_t status = 0;              // 0 blank, 1 appendable (or a session open), 2 finalized
  uint8_t last_session_state = 0;  // 0 empty, 1 incomplete, 2 reserved or damaged, 3 complete
  bool erasable = false;
  uint16_t sessions = 0;  // counts the empty session an appendable disc ends with
  uint16_t first_track_last_session = 0;
  uint16_t last_track_last_session = 0;
  bool bar_code_valid = false;
  uint8_t bar_code[8] = {};  // bytes 24-31 of the block

  bool Blank() const { return status == 0; }
  bool Finalized() const { return status == 2; }
  // The last session holds data but was never closed: a write was cut short or not fixated.
  bool Last_Session_Open() const { return status != 0 && (last_session_state == 1 || last_session_state == 2); }
  // The sessions that hold data, the open one included.
  uint16_t Recorded_Sessions() const;
};
// quiet: nothing queued when it fails.
int16_t Read_Disc_Information(const DeviceInfo_C& device, DiscInformation& out, bool quiet = false);

// READ TRACK INFORMATION address types.
enum class TrackBy : uint8_t { Block = 0, Number = 1, Session = 2 };
constexpr uint32_t Invisible_Track = 0xFF;  // by number: the track the next data goes to

struct TrackInformation {
  uint16_t number = 0, session = 0;
  bool damage = false, blank = false, nwa_valid = false, lra_valid = false;
  uint32_t start = 0, next_writable = 0, free_blocks = 0, size = 0, last_recorded = 0;

  // An open track: written to and still taking data, or cut off (damaged) and awaiting closing.
  bool Incomplete() const { return !blank && (damage || nwa_valid); }
  uint32_t Recorded() const;  // blocks written from start on
  // The blocks the track holds once closed (a closed track at least the shortest a reader finds),
  // and those of them not yet written: as the vendor set reports a track.
  uint32_t Length() const;
  uint32_t Unwritten() const { return Length() - Recorded(); }
};
int16_t Read_Track_Information(const DeviceInfo_C& device, TrackBy by, uint32_t value, TrackInformation& out);

// One complete session as the full TOC (READ TOC format 2) lists it. An open session is not in the
// table of contents until it is closed.
struct TocSession {
  uint16_t number = 0;
  uint16_t first_track = 0, last_track = 0;  // A0 and A1
  uint32_t first_track_start = 0;            // the first track's own entry
  uint32_t lead_out = 0;                     // A2: the first block behind the session
  bool next_allowed = false;                 // B0 names where a next session's program area starts
  uint32_t next_program_area = 0;
};

struct FullToc {
  std::vector<TocSession> sessions;  // in the order of their numbers, from 1
  // The session of that number, or null.
  const TocSession* Session(uint16_t number) const;
};
// Fails also for a table that does not hold itself together: a session without its A0, A1 or A2,
// a track missing between its first and last, sessions not numbered one after the other.
int16_t Read_Full_Toc(const DeviceInfo_C& device, FullToc& out);

extern const char* const Toc_Mismatch_Text;

}  // namespace mmc
