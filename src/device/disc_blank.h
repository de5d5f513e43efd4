#pragma once
// Erasing a CD-RW in an MMC writer: fast (the table of contents and what it needs) or full (every
// block). A CD-R, a pressed disc and a writer of the vendor set are refused before anything is sent
// that erases.
#include <cstdint>

#include "device/device_info.h"

// 0 when the disc is blank again, -1 with messages queued.
int16_t Blank_CD(const DeviceInfo_C& writer, bool full);

extern const char* const Cannot_Blank_Text;  // a writer of the vendor set
