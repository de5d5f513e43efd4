/*
 * Builds the default adapter list from the SCSI generic hosts and the virtual writer, each of
 * which an environment setting can switch off. On the way it records how many devices are in use
 * elsewhere and which ones could not be opened.
 */
#include <strings.h>

#include <atomic>
#include <cstdlib>

#include "platform/aspi/aspi_manager.h"
#include "platform/aspi/device_access.h"
#include "platform/aspi/sg_devices.h"
#include "platform/aspi/virtual_adapter.h"

namespace {
bool Is_Off(const char* setting) {
  const char* value = std::getenv(setting);
  return value && strcasecmp(value, "off") == 0;
}

std::atomic<int> devices_in_use{0};
}  // namespace

namespace Aspi {

std::vector<AdapterSpec> Default_Adapters(const HostRoots& roots) {
  std::vector<AdapterSpec> adapters;
  int in_use = 0;
  std::vector<UnusableDevice> unusable;
  if (!Is_Off("STARLOOM_SG")) adapters = Sg_Adapters(roots, &in_use, &unusable);
  // Done even when the generic hosts are off, so that entries from an earlier call do not linger.
  Keep_Unusable_Devices(std::move(unusable));
  if (!Is_Off("STARLOOM_VIRTUAL")) {
    bool held = false;
    if (std::shared_ptr<ScsiTarget> writer = Make_Virtual_Writer(&held))
      adapters.push_back(AdapterSpec{Virtual_Adapter_Name, {TargetSpec{Virtual_Target, 0, std::move(writer)}}});
    in_use += held ? 1 : 0;
  }
  devices_in_use = in_use;
  return adapters;
}

int Devices_In_Use() { return devices_in_use; }

}  // namespace Aspi
