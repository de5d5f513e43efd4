#pragma once
// The virtual adapter's one device: the built-in virtual CD writer, set up from the environment.
#include <memory>

#include "platform/aspi/scsi_target.h"

namespace Aspi {
constexpr char Virtual_Adapter_Name[] = "STARLOOM virtual";
std::shared_ptr<ScsiTarget> Make_Virtual_Writer();
}  // namespace Aspi
