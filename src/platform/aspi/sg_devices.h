#pragma once
// The Linux SCSI devices of this machine that SG_IO reaches, as sysfs lists them (a drive seen both
// as /dev/srN and as /dev/sgN is one device), and the ASPI host adapters made from those that open.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/aspi/aspi_manager.h"

namespace Aspi {
struct UnusableDevice;
}

struct SgDevice {
  std::string name;   // "sg0": its SCSI generic node under the /dev root; empty when it has none
  std::string block;  // "sr0": its CD-ROM block node, when it has one
  unsigned host = 0;
  unsigned channel = 0;
  unsigned target = 0;
  unsigned lun = 0;
  uint8_t type = 0;  // peripheral device type from the device's "type" file
};

// <sysfs>/class/scsi_generic/sgN and <sysfs>/block/srN, each with device -> ".../H:C:T:L" holding
// "type", in host, channel, target and LUN order; an sg and an sr whose links lead to the same folder
// are one entry. Entries whose address or type cannot be read are left out.
std::vector<SgDevice> Find_Sg_Devices(const std::string& sysfs_root);

// What the inquiry shows for a host: "hostN" and its driver's name, when sysfs gives it.
std::string Sg_Host_Name(const std::string& sysfs_root, unsigned host);

// One adapter per host that has devices which open, in host number order. A device that cannot be
// opened (permissions, node missing) is left out, and so is one whose address ASPI cannot carry or
// that repeats an address already taken on its host. CD-ROM and write-once devices, the ones this
// program may write to, are opened exclusively, by their sr node when they have one (as the other
// burning programs do), else by their sg node: one that another program has is left out, with a
// message naming it, and counted in *in_use; one this user may not open is left out with a message
// saying how to get access, and added to *unusable.
std::vector<Aspi::AdapterSpec> Sg_Adapters(const Aspi::HostRoots& roots, int* in_use = nullptr,
                                           std::vector<Aspi::UnusableDevice>* unusable = nullptr);

// STARLOOM_DEV_ROOT in front of /sys and /dev, for tests that build a device tree of their own.
Aspi::HostRoots Host_Roots_From_Environment();
