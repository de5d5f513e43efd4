#pragma once
// The Linux SCSI generic devices of this machine, as sysfs lists them, and the ASPI host adapters
// made from those that can be opened.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/aspi/aspi_manager.h"

struct SgDevice {
  std::string name;  // "sg0": the node under the /dev root
  unsigned host = 0;
  unsigned channel = 0;
  unsigned target = 0;
  unsigned lun = 0;
  uint8_t type = 0;  // peripheral device type from the device's "type" file
};

// <sysfs>/class/scsi_generic/sgN, each with device -> ".../H:C:T:L" holding "type", in host, channel,
// target and LUN order. Entries whose address or type cannot be read are left out.
std::vector<SgDevice> Find_Sg_Devices(const std::string& sysfs_root);

// What the inquiry shows for a host: "hostN" and its driver's name, when sysfs gives it.
std::string Sg_Host_Name(const std::string& sysfs_root, unsigned host);

// One adapter per host that has devices which open, in host number order. A device that cannot be
// opened (permissions, node missing) is left out, and so is one whose address ASPI cannot carry or
// that repeats an address already taken on its host. CD-ROM and write-once devices, the ones this
// program may write to, are opened exclusively: one that another program has open is left out,
// with a message naming it, and counted in *in_use.
std::vector<Aspi::AdapterSpec> Sg_Adapters(const Aspi::HostRoots& roots, int* in_use = nullptr);
