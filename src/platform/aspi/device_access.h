#pragma once
// Opening a drive by its device nodes, and the drives left off the bus because this user may not
// open them: the bus scan lists those with the reason and what to do about it, so that a drive the
// user can see in the system never just goes missing here.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/aspi/sg_devices.h"
#include "platform/aspi/sg_target.h"

namespace Aspi {

struct DriveOpen {
  std::unique_ptr<SgTarget> target;  // null when no node opened
  std::string name;                  // "sr0": the node opened, or the one whose refusal tells why not
  std::string node;                  // the same under the /dev root
  int error = 0;                     // errno of that refusal
};

// The drive by its sr node, else by its sg node. A refusal for lack of access gives way to a node that
// opens; a busy node ends the search, so a drive another program has is never taken by its other node.
DriveOpen Open_Drive(const std::string& dev_root, const SgDevice& device, bool exclusive);

// errno values that mean this user may not open the node.
bool Is_Access_Error(int error);

// What gives this user access to the node: "add yourself to group cdrom" when its group may read and
// write it ("log in again to join group cdrom" when the account is in the group but this login is
// not yet), else "ask for access to it".
std::string Access_Remedy(const std::string& node);

struct UnusableDevice {
  std::string node;    // as the user knows it: "/dev/sr0"
  uint8_t type = 0;    // peripheral device type from sysfs
  std::string reason;  // "no access, add yourself to group cdrom"
};

// Queues "Unable to open the SCSI device NODE: <error>" with the remedy under it, and gives the entry
// the bus scan lists.
UnusableDevice Report_No_Access(const DriveOpen& open, uint8_t type);

// The devices the last Default_Adapters found but could not open for lack of access.
void Keep_Unusable_Devices(std::vector<UnusableDevice> devices);
std::vector<UnusableDevice> Unusable_Devices();

}  // namespace Aspi
