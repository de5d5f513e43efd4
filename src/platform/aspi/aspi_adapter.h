#pragma once
// One host adapter of the ASPI manager: its targets and the worker thread that runs their commands,
// one at a time, in the order they were accepted.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/aspi/aspi_manager.h"

namespace Aspi {
// The SRB's status byte, which callers poll while a worker answers.
inline std::atomic_ref<uint8_t> Status_Byte(uint8_t* srb) { return std::atomic_ref<uint8_t>(srb[scsi::srb::Status]); }
// Release: whoever sees the status also sees the sense bytes and the data written before it.
inline void Set_Status(uint8_t* srb, uint8_t status) { Status_Byte(srb).store(status, std::memory_order_release); }
}  // namespace Aspi

// Who may call what, at once:
// - The manager calls Hand_Over, Abort and Stop with its own lock held (Stop also from its destructor
//   at exit), so from the manager they come one at a time; the adapter does not count on that.
//   Hand_Over takes the adapter's admission lock for the whole call, because a busy answer goes to
//   the one caller still inside the call (`admitting` names one SRB): with two callers inside, one
//   of them would be taken for gone, its command asked again by the worker instead of refused, and
//   the call left pending. Abort may come
//   from any thread at any time, also while a caller is inside Hand_Over; so may Stop, from one
//   thread (it joins the worker). The adapter outlives every call.
// - Everything the worker and the callers share (queue, running, the counters, admitting, stopping)
//   is read and written under `lock`; the two atomics only let the worker spin before it takes it.
// - A target's Execute runs on the worker only, one command at a time, never under either lock.
// - Find, Device_Type and Name read what the constructor set and may be called from any thread.
// - The SRB and its data block are the caller's until the status byte leaves "pending" (release);
//   a caller reads them after an acquire load of that byte.
// Lock order: the manager's lock, then `admission`, then `lock`; the worker takes only `lock`.
class AspiAdapter {
public:
  // One accepted execute-SCSI request: the SRB it answers through and its resolved data buffer.
  struct Job {
    ScsiTarget* device = nullptr;
    uint8_t* srb = nullptr;
    uint8_t cdb_length = 0;
    uint8_t sense_count = 0;  // sense bytes the SRB has room for and asks for
    uint8_t* data = nullptr;
    uint32_t length = 0;
  };

  explicit AspiAdapter(Aspi::AdapterSpec config);
  ~AspiAdapter();
  AspiAdapter(const AspiAdapter&) = delete;
  AspiAdapter& operator=(const AspiAdapter&) = delete;

  const std::string& Name() const { return config_.name; }
  const Aspi::TargetSpec* Find(uint8_t target, uint8_t lun) const;
  // The device type each target reported when the adapter was set up, in target order.
  uint8_t Device_Type(const Aspi::TargetSpec& t) const;

  // Queues the job with its SRB status set to pending, or answers busy (nothing queued) when the
  // queue holds as many commands as it may; then waits until the status is no longer pending, or the
  // admission wait has passed. A device that answers busy meanwhile makes the answer busy; one that
  // answers busy later is asked again. Returns the status as it is then. Callers on several threads
  // take turns.
  uint8_t Hand_Over(const Job& job);
  // Ends the worker: the command running finishes, those still queued are answered "aborted".
  void Stop();
  // The host's abort of the SRB: a queued command is answered "aborted" at once; the one running is
  // asked to end (its target decides whether it can); one that is done is left as it is.
  void Abort(const uint8_t* srb);

private:
  void Run();
  static void Complete(const Job& job, const ScsiReply& reply);

  Aspi::AdapterSpec config_;
  std::vector<uint8_t> device_types;  // parallel to config_.targets
  std::mutex admission;  // one caller inside Hand_Over at a time
  std::mutex lock;
  std::condition_variable work_ready;
  std::condition_variable work_done;
  std::deque<Job> queue;
  size_t accepted = 0;           // queued plus running
  uint8_t* admitting = nullptr;  // the SRB whose caller is still inside the call
  Job running;                   // the job in Execute (srb null when none)
  bool running_aborted = false;  // the host aborted it meanwhile
  bool stopping = false;
  // Mirrors of "queue not empty" and stopping that the worker can spin on without the lock.
  std::atomic<bool> work_waiting{false};
  std::atomic<bool> stop_requested{false};
  std::thread worker;
};
