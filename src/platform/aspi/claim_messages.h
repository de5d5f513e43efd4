#pragma once
// The messages for a device that is left off the bus: another program has it, or its disc file
// cannot be used. Queued while the bus is set up, so they are shown with whatever follows.
#include <sys/types.h>

#include <string>

namespace Aspi {

// The end of text that fits one message line, with "..." in front when it had to be cut.
std::string Fit_Line(const std::string& text);

// "<device> is in use by NAME (pid N)", or "by another program" when the holder is not known (pid
// 0), with the detail under it.
void Report_In_Use(const std::string& device, pid_t holder, const std::string& detail);

// A process that holds a lock on the device node at path, or has it open, among those this user may
// look at; 0 when none can be found.
pid_t Device_Holder(const std::string& path);

}  // namespace Aspi
