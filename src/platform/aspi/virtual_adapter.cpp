#include "platform/aspi/virtual_adapter.h"

#include "virtual_writer/virtual_writer.h"

namespace Aspi {
std::shared_ptr<ScsiTarget> Make_Virtual_Writer() {
  return std::make_shared<VirtualWriter>(VirtualWriterConfig::From_Environment());
}
}  // namespace Aspi
