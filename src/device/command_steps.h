#pragma once
// One command block sent and waited for, as the named operations send most of theirs: true when it
// failed, its status and sense texts queued.
#include <cstdint>

#include "device/device_info.h"
#include "device/scsi_cmd.h"

namespace command_steps {
using Cdb6 = uint8_t[6];
using Cdb10 = uint8_t[10];

inline bool Failed6(const DeviceInfo_C& d, const Cdb6& c, void* data = nullptr, uint16_t length = 0) {
  SCSICmd6_C cmd(d, c[0], c[1], c[2], c[3], c[4], c[5], data, length);
  cmd.Wait();
  return cmd.Failed != 0;
}

inline bool Failed10(const DeviceInfo_C& d, const Cdb10& c, void* data = nullptr, uint16_t length = 0) {
  SCSICmd10_C cmd(d, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], data, length);
  cmd.Wait();
  return cmd.Failed != 0;
}
}  // namespace command_steps
