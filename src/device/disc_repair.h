#pragma once
// Repairs a disc whose session writing stopped part way: fills the unwritten end of every track,
// fixates with room for a further session and queries the disc again.
#include <cstdint>

#include "device/cd_info.h"
#include "device/device_info.h"

class Report_C;

// info must come from a Query_CD of the disc in the writer (its Last_Track and Sessions are used);
// it is refreshed at the end whatever happened before. Progress lines go to report. 0 when every
// step succeeded, -1 otherwise.
int16_t Fix_CD(const DeviceInfo_C& writer, CDInfo_C& info, Report_C* report);

// One progress line about a track: format holds one %d, the track's number. Fix CD sees at most
// Max_Repair_Tracks tracks.
void Put_Track_Status(Report_C* report, const char* format, int16_t track);
constexpr int16_t Max_Repair_Tracks = 99;
