#pragma once
// The texts in which the disc is shown: the session lines of the sessions list and the fields of the
// primary volume descriptor display. Shared by the dialogs and the command-line front end.
#include <cstdint>
#include <string>

#include "device/cd_info.h"

// The space line; 0 bytes when the writer reports no or less than no room.
std::string Bytes_Available_Line(int32_t blocks);
extern const char* const Session_Header;
// One session: its number, its track count, and the start and length of its last track in blocks;
// " (incomplete)" behind it for a session left open.
std::string Session_Line(int32_t session, int32_t tracks, int32_t last_start, int32_t last_length,
                         bool incomplete = false);
// The volume space size in bytes, as a signed 32-bit decimal number.
std::string Volume_Space_Text(const PriVolDesc& desc);
// The creation time as the 24-character local time text.
std::string Creation_Time_Text(const PriVolDesc& desc);
