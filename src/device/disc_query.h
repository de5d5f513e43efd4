#pragma once
// Reads what the program needs to know about the disc in the writer into a CDInfo_C.
#include <cstdint>

#include "device/cd_info.h"
#include "device/device_info.h"

// Session count, space left, bar code and, for a disc with sessions, the last session's tracks and
// primary volume descriptor. 0, or -1 with messages queued; fields read before a failure keep their
// new values.
int16_t Query_CD(CDInfo_C& info, const DeviceInfo_C& writer);
