#pragma once
// Fix CD on an MMC writer: a session whose writing stopped part way (its track damaged, or no next
// writable address) is closed where it stands, its track and then the session, as the burning
// programs of today close it, so that the disc takes a next session.
#include <cstdint>

#include "device/cd_info.h"
#include "device/device_info.h"

class Report_C;

namespace mmc {
// As Fix_CD (disc_repair.h).
int16_t Fix_CD(const DeviceInfo_C& writer, CDInfo_C& info, Report_C* report);
}  // namespace mmc
