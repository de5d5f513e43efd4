#include "platform/aspi/aspi_adapter.h"

#include <atomic>
#include <cstring>

#include "platform/aspi/scsi_trace.h"

namespace {
constexpr std::chrono::milliseconds Busy_Retry{2};
// Commands to the virtual writer finish in microseconds: handing one over and waiting for it by
// sleeping and waking threads costs more than the command itself, so both sides spin this long
// before they block.
constexpr std::chrono::microseconds Spin_Limit{200};

inline void Cpu_Relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Spins until done() or the spin limit; true when done() held.
template <class Done>
bool Spin_Until(Done done) {
  const auto until = std::chrono::steady_clock::now() + Spin_Limit;
  for (unsigned i = 1;; ++i) {
    if (done()) return true;
    Cpu_Relax();
    if ((i & 63) == 0 && std::chrono::steady_clock::now() >= until) return done();
  }
}
}  // namespace

using Aspi::Set_Status;
using Aspi::Status_Byte;

AspiAdapter::AspiAdapter(Aspi::AdapterSpec s) : config_(std::move(s)) {
  device_types.reserve(config_.targets.size());
  for (const Aspi::TargetSpec& t : config_.targets) device_types.push_back(t.device ? t.device->Device_Type() : 0);
  worker = std::thread([this] { Run(); });
}

AspiAdapter::~AspiAdapter() { Stop(); }

const Aspi::TargetSpec* AspiAdapter::Find(uint8_t target, uint8_t lun) const {
  for (const Aspi::TargetSpec& t : config_.targets)
    if (t.target == target && t.lun == lun && t.device) return &t;
  return nullptr;
}

uint8_t AspiAdapter::Device_Type(const Aspi::TargetSpec& t) const {
  return device_types[size_t(&t - config_.targets.data())];
}

uint8_t AspiAdapter::Hand_Over(const Job& job) {
  std::lock_guard<std::mutex> one_caller(admission);
  std::unique_lock<std::mutex> hold(lock);
  if (stopping) {
    Set_Status(job.srb, scsi::srb::Status_Aborted);
    return scsi::srb::Status_Aborted;
  }
  if (accepted >= config_.queue_depth) {
    Set_Status(job.srb, scsi::srb::Status_Busy);
    return scsi::srb::Status_Busy;
  }
  Set_Status(job.srb, scsi::srb::Status_Pending);
  queue.push_back(job);
  ++accepted;
  // Marked before the worker can see the job, so a busy answer finds its caller still here.
  admitting = job.srb;
  hold.unlock();
  // Told after the lock is free: a spinning worker that sees the flag then takes the lock at once
  // instead of sleeping on it until this thread lets go.
  work_waiting.store(true, std::memory_order_release);
  work_ready.notify_one();
  auto settled = [&] { return Status_Byte(job.srb).load(std::memory_order_acquire) != scsi::srb::Status_Pending; };
  const auto deadline = std::chrono::steady_clock::now() + config_.admission_wait;
  // A command that ended while this thread spun is finished with: the worker will not look at this
  // SRB again, so `admitting` may keep naming it until the next hand-over, and the lock (which the
  // worker takes right after the status) is not fought for.
  if (Spin_Until(settled)) return Status_Byte(job.srb).load(std::memory_order_acquire);
  hold.lock();
  work_done.wait_until(hold, deadline, [&] { return stopping || settled(); });
  admitting = nullptr;
  return Status_Byte(job.srb).load(std::memory_order_acquire);
}

void AspiAdapter::Stop() {
  {
    std::lock_guard<std::mutex> hold(lock);
    stopping = true;
    stop_requested.store(true, std::memory_order_release);
  }
  work_ready.notify_all();
  work_done.notify_all();
  if (worker.joinable()) worker.join();
}

void AspiAdapter::Abort(const uint8_t* srb) {
  std::lock_guard<std::mutex> hold(lock);
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    if (it->srb != srb) continue;
    Set_Status(it->srb, scsi::srb::Status_Aborted);
    queue.erase(it);
    --accepted;
    work_waiting.store(!queue.empty(), std::memory_order_release);
    work_done.notify_all();
    return;
  }
  // Asked under the lock: the worker begins and ends each command under it too, so the request
  // reaches this command and no later one.
  if (running.srb == srb && running.device) {
    running_aborted = true;
    running.device->Request_Abort();
  }
}

void AspiAdapter::Run() {
  for (;;) {
    Job job;
    const bool signalled = Spin_Until([&] {
      return work_waiting.load(std::memory_order_acquire) || stop_requested.load(std::memory_order_acquire);
    });
    {
      std::unique_lock<std::mutex> hold(lock);
      if (signalled && !stopping && queue.empty()) {
        // The flag of a job this thread has taken already (it is raised after the caller's
        // unlock): spin on for the next one rather than sleep.
        work_waiting.store(false, std::memory_order_relaxed);
        continue;
      }
      work_ready.wait(hold, [&] { return stopping || !queue.empty(); });
      if (stopping) {
        // Nobody will wait for these any more, but a caller polling one must not hang.
        for (const Job& left : queue) Set_Status(left.srb, scsi::srb::Status_Aborted);
        queue.clear();
        accepted = 0;
        return;
      }
      job = queue.front();
      queue.pop_front();
      work_waiting.store(!queue.empty(), std::memory_order_release);
      running = job;
      running_aborted = false;
      job.device->Begin_Command();
    }
    const Aspi::TraceClock::time_point began = Aspi::Trace_Start();
    ScsiReply reply;
    try {
      reply = job.device->Execute(job.srb + scsi::srb::Cdb, job.cdb_length, job.data, job.length);
    } catch (...) {
      // A device that throws has failed the command; the worker must live on for the next one.
      reply = ScsiReply{};
      reply.outcome = ScsiOutcome::Timeout;
    }
    Aspi::Trace_Command(began, job.srb, job.cdb_length, job.length, reply);
    if (reply.outcome == ScsiOutcome::Busy) {
      std::unique_lock<std::mutex> hold(lock);
      running = Job{};
      if (running_aborted) {
        // Aborted while the device refused it: it is not asked again.
        reply.outcome = ScsiOutcome::Aborted;
        Complete(job, reply);
        --accepted;
        hold.unlock();
        work_done.notify_all();
        continue;
      }
      if (admitting != job.srb) {
        // The caller has left the call holding "pending", so it cannot hand the command over again:
        // the adapter does, first in line, after a pause.
        queue.push_front(job);
        work_waiting.store(true, std::memory_order_release);
        hold.unlock();
        std::this_thread::sleep_for(Busy_Retry);
        continue;
      }
      // Written under the lock, so the caller is still inside the call and answers busy from there.
      Complete(job, reply);
      --accepted;
    } else {
      Complete(job, reply);
      std::lock_guard<std::mutex> hold(lock);
      running = Job{};
      --accepted;
    }
    work_done.notify_all();
  }
}

void AspiAdapter::Complete(const Job& job, const ScsiReply& reply) {
  uint8_t* sense = job.srb + scsi::srb::Cdb + job.cdb_length;
  uint8_t status = scsi::srb::Status_Done;
  switch (reply.outcome) {
    case ScsiOutcome::Good:
      break;
    case ScsiOutcome::Check_Condition:
      std::memcpy(sense, reply.sense, job.sense_count);
      status = scsi::srb::Status_Error;
      break;
    case ScsiOutcome::Timeout:
      // Completed with an error but nothing to decode: no stale sense of an earlier command.
      std::memset(sense, 0, job.sense_count);
      status = scsi::srb::Status_Error;
      break;
    case ScsiOutcome::Aborted:
      std::memset(sense, 0, job.sense_count);
      status = scsi::srb::Status_Aborted;
      break;
    case ScsiOutcome::Busy:
      status = scsi::srb::Status_Busy;
      break;
    case ScsiOutcome::Not_Present:
      status = scsi::srb::Status_No_Device;
      break;
  }
  Set_Status(job.srb, status);
}
