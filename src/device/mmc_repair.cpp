/*
 * Reports the state of each track, closes the last session if the disc information shows it open,
 * and then queries the disc again.
 */
#include "device/mmc_repair.h"

#include "device/disc_query.h"
#include "device/disc_repair.h"
#include "device/mmc_disc.h"
#include "device/writer_commands.h"
#include "support/message_pump.h"
#include "support/status_report.h"

namespace mmc {
int16_t Fix_CD(const DeviceInfo_C& writer, CDInfo_C& info, Report_C* report) {
  // Remembers a failure while the later steps still run.
  bool ok = true;
  DiscInformation disc;
  const bool read = Read_Disc_Information(writer, disc) == 0;
  if (!read) ok = false;
  int16_t tracks = info.Last_Track;
  // Too many tracks skips the inspection only; the session can still be closed.
  if (tracks > Max_Repair_Tracks) {
    tracks = 0;
    ok = false;
  }
  for (int16_t t = 1; t <= tracks; ++t) {
    Service_Messages();
    TrackInformation track;
    if (Read_Track_Information(writer, TrackBy::Number, uint32_t(t), track) == -1) {
      Put_Track_Status(report, "Error while inspecting track %d", t);
      ok = false;
      continue;
    }
    Put_Track_Status(report, track.Incomplete() ? "Trying to repair track %d" : "Track %d ok", t);
  }
  // Only an open session is closed: closing a complete one would end the disc's last session early.
  if (read && disc.Last_Session_Open()) {
    Put_Status(report, "Attempting to fixate the CD");
    if (Fixate(writer, 0) == -1) ok = false;
  }
  Put_Status(report, "Finished trying to fix CD");

  // Runs after failures as well, so that info is refreshed from the disc.
  if (Query_CD(info, writer) == -1) return -1;
  return ok ? 0 : -1;
}
}  // namespace mmc
