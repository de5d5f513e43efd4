#pragma once
// Writes a finished image file to the CD writer as one new session ("cutting" the CD).
#include <cstdint>

#include "device/device_info.h"

class PriVolDesc;

// The image is written as one track in 10-block WRITE commands. For a data session (audio 0) the
// descriptor area is written from descriptor instead of the file's first 18 blocks. The session is
// then fixated, closing the disc when last_session is set. 0, or -1 with messages queued; the queued
// messages are shown when the file cannot be opened and when the writing ends.
int16_t Cut_Image_File(const char* image_path, const DeviceInfo_C& writer, const PriVolDesc& descriptor,
                       uint8_t last_session, uint8_t audio);
