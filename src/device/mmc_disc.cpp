#include "device/mmc_disc.h"

#include <algorithm>
#include <cstring>

#include "device/scsi_cmd.h"
#include "scsi/opcodes.h"
#include "scsi/srb.h"
#include "support/byte_order.h"

namespace mmc {
namespace {
namespace bo = byte_order;
constexpr uint16_t Configuration_Length = 64;  // the header and the profile list's feature
constexpr uint16_t Disc_Information_Length = 34;
constexpr uint16_t Track_Information_Length = 36;
constexpr uint16_t Feature_Profile_List = 0x0000;
}  // namespace

int16_t Read_Profiles(const DeviceInfo_C& device, Profiles& out) {
  out = Profiles{};
  uint8_t b[Configuration_Length] = {};
  // RT 2: the profile list feature alone.
  SCSICmd10_C cmd(device, scsi::op::Get_Configuration, 0x02, 0, Feature_Profile_List, 0, 0, 0, 0, sizeof b, 0, b,
                  sizeof b);
  cmd.Wait_Quiet();
  if (cmd.Status() != scsi::srb::Status_Done) return -1;
  out.current = bo::Get_BE16(b + 6);
  const uint32_t total = std::min<uint32_t>(bo::Get_BE32(b) + 4, sizeof b);
  if (total >= 12 && bo::Get_BE16(b + 8) == Feature_Profile_List) {
    const uint32_t end = std::min<uint32_t>(12 + b[11], total);
    for (uint32_t at = 12; at + 4 <= end; at += 4) {
      const uint16_t p = bo::Get_BE16(b + at);
      if (p == Profile_Cd_R || p == Profile_Cd_Rw) out.writes_cd = true;
    }
  }
  if (out.current == Profile_Cd_R || out.current == Profile_Cd_Rw) out.writes_cd = true;
  return 0;
}

uint16_t DiscInformation::Recorded_Sessions() const {
  if (Blank() || sessions == 0) return 0;
  return last_session_state == 0 ? uint16_t(sessions - 1) : sessions;
}

int16_t Read_Disc_Information(const DeviceInfo_C& device, DiscInformation& out, bool quiet) {
  out = DiscInformation{};
  uint8_t b[Disc_Information_Length] = {};
  SCSICmd10_C cmd(device, scsi::op::Read_Disc_Information, 0, 0, 0, 0, 0, 0, 0, sizeof b, 0, b, sizeof b);
  if (quiet) {
    cmd.Wait_Quiet();
    if (cmd.Status() != scsi::srb::Status_Done) return -1;
  } else {
    cmd.Wait();
    if (cmd.Failed) return -1;
  }
  out.erasable = b[2] & 0x10;
  out.last_session_state = (b[2] >> 2) & 0x03;
  out.status = b[2] & 0x03;
  out.sessions = uint16_t(b[9] << 8 | b[4]);
  out.first_track_last_session = uint16_t(b[10] << 8 | b[5]);
  out.last_track_last_session = uint16_t(b[11] << 8 | b[6]);
  out.bar_code_valid = b[7] & 0x40;
  std::memcpy(out.bar_code, b + 24, sizeof out.bar_code);
  return 0;
}

uint32_t TrackInformation::Recorded() const {
  if (blank) return 0;
  if (nwa_valid) return next_writable - start;
  if (lra_valid) return last_recorded + 1 - start;
  return size;
}

uint32_t TrackInformation::Length() const {
  const uint32_t recorded = Recorded();
  return Incomplete() ? std::max(recorded, Min_Track_Blocks) : recorded;
}

int16_t Read_Track_Information(const DeviceInfo_C& device, TrackBy by, uint32_t value, TrackInformation& out) {
  out = TrackInformation{};
  uint8_t b[Track_Information_Length] = {};
  uint8_t a[4];
  bo::Put_BE32(a, value);
  SCSICmd10_C cmd(device, scsi::op::Read_Track_Information, uint8_t(by), a[0], a[1], a[2], a[3], 0, 0, sizeof b, 0, b,
                  sizeof b);
  cmd.Wait();
  if (cmd.Failed) return -1;
  out.number = uint16_t(b[32] << 8 | b[2]);
  out.session = uint16_t(b[33] << 8 | b[3]);
  out.damage = b[5] & 0x20;
  out.blank = b[6] & 0x40;
  out.lra_valid = b[7] & 0x02;
  out.nwa_valid = b[7] & 0x01;
  out.start = bo::Get_BE32(b + 8);
  out.next_writable = bo::Get_BE32(b + 12);
  out.free_blocks = bo::Get_BE32(b + 16);
  out.size = bo::Get_BE32(b + 24);
  out.last_recorded = bo::Get_BE32(b + 28);
  return 0;
}

}  // namespace mmc
