#include "device/device_wait.h"

#include <optional>
#include <thread>

#include "device/aspi_transport.h"
#include "device/device_info.h"
#include "scsi/scsi_target.h"
#include "scsi/srb.h"
#include "support/byte_order.h"
#include "support/error_queue.h"
#include "support/low_memory.h"
#include "support/message_pump.h"
#include "support/stop_request.h"

const char* const Wait_Stopped_Text = "The wait for the CD writer was stopped";
const char* const Writing_Stopped_Text = "Writing to the CD was stopped";
const char* const Incomplete_Session_Text =
    "The last session on the CD is incomplete: use Fix CD (starloom-cli fix) to repair it";

namespace {
using Clock = std::chrono::steady_clock;

enum class WaitEnd : uint8_t { Answered, Gave_Up_Timed_Out, Gave_Up_Stopped };

struct Address {
  uint8_t adapter, target, lun;
  bool operator==(const Address&) const = default;
};
Address Of(const uint8_t* srb) { return {srb[scsi::srb::Adapter], srb[scsi::srb::Target], srb[scsi::srb::Lun]}; }

DeviceWaitLimits limits;
std::optional<Address> not_answering;
// The SRB given up last and why; forgotten when that block is handed over again.
const uint8_t* given_up_srb = nullptr;
WaitEnd given_up_why = WaitEnd::Answered;

bool Marked(const uint8_t* srb) { return not_answering && *not_answering == Of(srb); }

void Give_Up(const uint8_t* srb, WaitEnd why) {
  given_up_srb = srb;
  given_up_why = why;
  if (why == WaitEnd::Gave_Up_Timed_Out) not_answering = Of(srb);
}

void Answered(const uint8_t* srb) {
  if (Marked(srb)) not_answering.reset();
}

std::chrono::milliseconds Command_Limit(const uint8_t* srb) {
  if (Marked(srb)) return limits.after_timeout;
  if (limits.command.count() > 0) return limits.command;
  return std::chrono::milliseconds(Command_Timeout_Ms(srb[scsi::srb::Cdb])) + limits.margin;
}

// Asks the manager to abort the SRB; the answer comes inside the call.
void Send_Abort(const LowMemory_C& srb) {
  LowMemory_C request;
  if (request.Allocate(scsi::srb::Abort_Size) != 0) return;  // its messages say why
  uint8_t* r = request.Address;
  r[scsi::srb::Command] = scsi::srb::Abort_Srb;
  r[scsi::srb::Adapter] = srb.Address[scsi::srb::Adapter];
  byte_order::Put_LE32(r + scsi::srb::Abort_Target, (uint32_t(srb.Real_Segment) << 16) | srb.Real_Offset);
  Call_ASPI(request);
}

// Aborts the pending SRB and waits until the manager has ended it: a queued or held command ends at
// once, one a real device runs at the latest when its own timeout passes.
uint8_t Abort_And_Settle(LowMemory_C& srb, WaitEnd why) {
  Send_Abort(srb);
  uint8_t status;
  while ((status = Read_Srb_Status(srb.Address)) == scsi::srb::Status_Pending) {
    Service_Messages();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A command that ended by itself meanwhile was answered after all.
  if (status == scsi::srb::Status_Aborted) Give_Up(srb.Address, why);
  else Answered(srb.Address);
  return status;
}
}  // namespace

DeviceWaitLimits& Device_Wait_Limits() { return limits; }

uint8_t Call_ASPI_Past_Busy(LowMemory_C& srb) {
  const uint8_t* s = srb.Address;
  if (given_up_srb == s) given_up_srb = nullptr;
  Clock::time_point first_busy;
  for (unsigned tries = 0;; ++tries) {
    const uint8_t status = Call_ASPI(srb);
    if (status != scsi::srb::Status_Busy) {
      if (status != scsi::srb::Status_Pending) Answered(s);
      return status;
    }
    Service_Messages();
    const Clock::time_point now = Clock::now();
    if (tries == 0) first_busy = now;
    if (Stop_Requested()) {
      Give_Up(s, WaitEnd::Gave_Up_Stopped);
      return status;
    }
    if (now - first_busy >= (Marked(s) ? limits.after_timeout : limits.busy)) {
      Give_Up(s, WaitEnd::Gave_Up_Timed_Out);
      return status;
    }
    // A busy device is asked again at once a few times, then every millisecond.
    if (tries >= 100) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

uint8_t Wait_For_Srb(LowMemory_C& srb, SteadyTime handed_over, Poll poll) {
  const uint8_t* s = srb.Address;
  const std::chrono::milliseconds limit = Command_Limit(s);
  for (unsigned polls = 0;; ++polls) {
    const uint8_t status = Read_Srb_Status(s);
    if (status != scsi::srb::Status_Pending) {
      if (status != scsi::srb::Status_Busy && given_up_srb != s) Answered(s);
      return status;
    }
    Service_Messages();
    if (Stop_Requested()) return Abort_And_Settle(srb, WaitEnd::Gave_Up_Stopped);
    if ((polls & 63) == 0 && Clock::now() - handed_over >= limit)
      return Abort_And_Settle(srb, WaitEnd::Gave_Up_Timed_Out);
    if (poll == Poll::Patient) {
      // Most commands end within microseconds; a long one (a fixation) should not keep a core busy.
      if (polls < 1000)
        std::this_thread::yield();
      else
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
}

bool Report_Given_Up(const uint8_t* srb) {
  if (!srb || srb != given_up_srb || given_up_why == WaitEnd::Answered) return false;
  User_Message(ErrQ, ASPI_Status_Text(Read_Srb_Status(srb)));
  User_Message(ErrQ, given_up_why == WaitEnd::Gave_Up_Stopped ? Wait_Stopped_Text : "Time out waiting for device");
  return true;
}

bool Device_Not_Answering(const DeviceInfo_C& device) {
  return not_answering && *not_answering == Address{device.Adapter, device.Scsi_Id, device.Lun};
}
