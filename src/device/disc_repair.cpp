#include "device/disc_repair.h"

#include <cstdio>
#include <memory>
#include <new>

#include "device/disc_query.h"
#include "device/mmc_repair.h"
#include "device/repair_filler.h"
#include "device/writer_commands.h"
#include "device/writer_dialect.h"
#include "support/error_queue.h"
#include "support/message_pump.h"
#include "support/status_report.h"

void Put_Track_Status(Report_C* report, const char* format, int16_t track) {
  char line[48];
  std::snprintf(line, sizeof line, format, int(track));
  Put_Status(report, line);
}

int16_t Fix_CD(const DeviceInfo_C& writer, CDInfo_C& info, Report_C* report) {
  if (Speaks_Mmc(writer)) return mmc::Fix_CD(writer, info, report);
  Recover_Disc(writer);
  // A closed disc answers no next writable address.
  const bool closed = First_Writable_Address(writer) == -1;

  std::unique_ptr<uint8_t[]> filler(new (std::nothrow) uint8_t[Sector_Size]);
  if (!filler) {
    User_Message(ErrQ, "Unable to allocate storage in fix cd");
    return -1;
  }
  // Marked filler, never uninitialised heap bytes: the query passes over a session cut short.
  Fill_Repair_Block(filler.get(), Sector_Size);

  bool ok = true;
  bool repaired = false;
  bool filled = true;  // no track was left with an end that could not be inspected or filled
  int16_t tracks = info.Last_Track;
  if (tracks > Max_Repair_Tracks) {
    tracks = 0;
    ok = false;
  }
  for (int16_t t = 1; t <= tracks; ++t) {
    int32_t start = 0, length = 0, unwritten = 0;
    if (Track_Info(writer, t, start, length, unwritten) == -1) {
      Put_Track_Status(report, "Error while inspecting track %d", t);
      ok = false;
      filled = false;
      continue;
    }
    if (unwritten == 0) {
      Put_Track_Status(report, "Track %d ok", t);
      continue;
    }
    Put_Track_Status(report, "Trying to repair track %d", t);
    repaired = true;
    const int32_t end = start + length;
    for (int32_t b = end - unwritten; b < end && ok; ++b) {
      Service_Messages();
      if (Write_Blocks(writer, filler.get(), b, 1) == -1) ok = false, filled = false;
    }
  }

  // A closed disc whose sessions are all complete has nothing to fixate and would refuse it. A
  // fixation over a track whose end is not filler pads it with blocks the query cannot tell from
  // data, and a session cut short would pass for whole: it stays open for the next fix.
  const bool nothing_open = closed && ok && !repaired && info.Last_Session_Complete == 1;
  if (info.Sessions != 0 && !nothing_open && filled) {
    Put_Status(report, "Attempting to fixate the CD");
    if (Fixate(writer, 0) == -1) ok = false;
  }
  filler.reset();
  Put_Status(report, "Finished trying to fix CD");

  if (Query_CD(info, writer) == -1) return -1;
  return ok ? 0 : -1;
}
