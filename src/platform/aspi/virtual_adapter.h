#pragma once
// The virtual adapter's one device: the built-in virtual CD writer, set up from the environment.
#include <memory>

#include "scsi/scsi_target.h"

namespace Aspi {
constexpr char Virtual_Adapter_Name[] = "STARLOOM virtual";
// The writer, or null (with the reason queued) when it cannot have its disc; *in_use is set when
// another drive or program holds the disc.
std::shared_ptr<ScsiTarget> Make_Virtual_Writer(bool* in_use = nullptr);
}  // namespace Aspi
