#pragma once
// Reads what the program needs to know about the disc in the writer into a CDInfo_C.
#include <cstdint>

#include "device/cd_info.h"
#include "device/device_info.h"

// Session count, space left, bar code and, for a disc with sessions, the last session's tracks,
// whether it is complete, and the primary volume descriptor of the last session whose volume lies
// whole on the disc. 0, or -1 with messages queued; fields read before a failure keep their new
// values.
int16_t Query_CD(CDInfo_C& info, const DeviceInfo_C& writer);

// Whether the disc's last session, ending at session_end with track last_track, is complete: 1, or
// 0 when its last track still has unwritten blocks or (on an appendable disc, where the writer
// answers a next writable address) the next block would go inside it; -1 when the writer could not
// tell (messages queued).
int16_t Last_Session_Complete(const DeviceInfo_C& writer, int16_t last_track, uint32_t session_end,
                              bool appendable);
