#include "platform/aspi/virtual_adapter.h"

#include <cerrno>
#include <cstring>

#include "platform/aspi/claim_messages.h"
#include "support/error_queue.h"
#include "virtual_writer/virtual_writer.h"

namespace Aspi {
std::shared_ptr<ScsiTarget> Make_Virtual_Writer(bool* in_use) {
  const VirtualWriterConfig config = VirtualWriterConfig::From_Environment();
  auto writer = std::make_shared<VirtualWriter>(config);
  if (!writer->Claimed()) {
    if (writer->Claim_Error() == EWOULDBLOCK) {
      Report_In_Use("The virtual CD writer", Find_Lock_Holder(config.disc_path).pid, config.disc_path);
      if (in_use) *in_use = true;
    } else {
      ErrQ.Add("Unable to open the virtual CD writer's disc",
               Fit_Line(config.disc_path + ": " + std::strerror(writer->Claim_Error())).c_str());
    }
    return nullptr;
  }
  // A disc the drive refuses leaves the drive on the bus: a job fails on the drive's own sense,
  // and the user is told here which file is wrong.
  const VirtualWriter::Status status = writer->Inspect();
  if (status.toc_missing)
    ErrQ.Add("The virtual CD holds data but its table of contents is missing", Fit_Line(writer->Toc_Path()).c_str());
  else if (!status.readable)
    ErrQ.Add("The virtual CD's table of contents can not be read", Fit_Line(writer->Toc_Path()).c_str());
  return writer;
}
}  // namespace Aspi
