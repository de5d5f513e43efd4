#include "device/writer_dialect.h"

#include <algorithm>
#include <vector>

namespace {
struct Address {
  uint8_t adapter, target, lun;
  bool operator==(const Address&) const = default;
};

Address Of(const DeviceInfo_C& d) { return {d.Adapter, d.Scsi_Id, d.Lun}; }

// The CD/DVD devices the last scan found to write CDs. The entries themselves stay the 106-byte
// records every setup and command object copies, so what the scan learnt is kept beside them.
std::vector<Address>& Mmc_Writers() {
  static std::vector<Address> writers;
  return writers;
}
}  // namespace

CommandSet Writer_Command_Set(const DeviceInfo_C& device) {
  return device.Dev_Type == Cd_Dvd_Device_Type ? CommandSet::Mmc : CommandSet::Vendor;
}

void Remember_Mmc_Writer(const DeviceInfo_C& device, bool writes_cd) {
  std::vector<Address>& writers = Mmc_Writers();
  std::erase(writers, Of(device));
  if (writes_cd) writers.push_back(Of(device));
}

void Forget_Scanned_Writers() { Mmc_Writers().clear(); }

bool Is_CD_Writer(const DeviceInfo_C& device) {
  if (!device.Valid) return false;  // a drive listed only to say why it cannot be opened
  if (device.Dev_Type == Write_Once_Device_Type) return true;
  if (device.Dev_Type != Cd_Dvd_Device_Type) return false;
  const std::vector<Address>& writers = Mmc_Writers();
  return std::find(writers.begin(), writers.end(), Of(device)) != writers.end();
}
