#include <strings.h>

#include <cstdlib>

#include "platform/aspi/aspi_manager.h"
#include "platform/aspi/sg_devices.h"
#include "platform/aspi/virtual_adapter.h"

namespace {
bool Is_Off(const char* setting) {
  const char* value = std::getenv(setting);
  return value && strcasecmp(value, "off") == 0;
}
}  // namespace

namespace Aspi {

std::vector<AdapterSpec> Default_Adapters(const HostRoots& roots) {
  std::vector<AdapterSpec> adapters;
  if (!Is_Off("STARLOOM_SG")) adapters = Sg_Adapters(roots);
  if (!Is_Off("STARLOOM_VIRTUAL")) {
    if (std::shared_ptr<ScsiTarget> writer = Make_Virtual_Writer())
      adapters.push_back(AdapterSpec{Virtual_Adapter_Name, {TargetSpec{Virtual_Target, 0, std::move(writer)}}});
  }
  return adapters;
}

}  // namespace Aspi
