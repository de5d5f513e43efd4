/*
 * Writes one text line to a log file for each SCSI command that ends while a trace is open.
 * Open_Scsi_Trace sets up the shared file, path and start time under trace_lock and raises the
 * tracing flag last. A command takes its start time from Trace_Start and later hands it to
 * Trace_Command, which builds the text with Trace_Line and writes it under the same lock. The flag
 * is read without the lock, so a command costs little while no trace is open.
 */
#include "platform/aspi/scsi_trace.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/aspi/aspi_manager.h"
#include "platform/aspi/claim_messages.h"
#include "support/error_queue.h"

namespace {

std::mutex trace_lock;  // one line at a time from the adapters' workers
std::FILE* trace_file = nullptr;
std::string trace_path;
// Zero point of the first number on each line, from a steady clock, so a change of the system time
// does not shift it.
Aspi::TraceClock::time_point trace_opened;
std::atomic<bool> tracing{false};

// Appends two digits per byte, high half first and without separators: 0x2A 0x00 becomes "2A00".
void Put_Hex(std::string& out, const uint8_t* bytes, size_t count) {
  static const char digits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < count; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0x0F];
  }
}

const char* Status_Word(ScsiOutcome outcome) {
  switch (outcome) {
    case ScsiOutcome::Good:
      return "good";
    case ScsiOutcome::Check_Condition:
      return "check";
    case ScsiOutcome::Busy:
      return "busy";
    case ScsiOutcome::Timeout:
      return "timeout";
    case ScsiOutcome::Not_Present:
      return "no-device";
    case ScsiOutcome::Aborted:
      return "aborted";
  }
  return "?";
}

const char* Direction_Word(ScsiDirection direction) {
  switch (direction) {
    case ScsiDirection::None:
      return "none";
    case ScsiDirection::In:
      return "in";
    case ScsiDirection::Out:
      return "out";
  }
  return "?";
}

}  // namespace

namespace Aspi {

void Open_Scsi_Trace() {
  const char* setting = std::getenv("STARLOOM_SCSI_TRACE");
  const std::string path = setting ? setting : "";
  std::lock_guard<std::mutex> hold(trace_lock);
  // Keeping the open file also keeps trace_opened and avoids a second "#" line. A path that failed
  // to open before is tried again, because trace_file is then null.
  if (trace_file && path == trace_path) return;
  if (trace_file) std::fclose(trace_file);
  trace_file = nullptr;
  trace_path = path;
  // Stays false through both early returns below, so an empty setting or a failed open leaves the
  // trace off.
  tracing.store(false, std::memory_order_release);
  if (path.empty()) return;
  // "a" keeps what earlier runs wrote; "e" closes the file on exec, so a child program does not
  // inherit it.
  trace_file = std::fopen(path.c_str(), "ae");
  if (!trace_file) {
    ErrQ.Add("Unable to open the SCSI command trace", Fit_Line(path + ": " + std::strerror(errno)).c_str());
    return;
  }
  trace_opened = TraceClock::now();
  char when[32] = "";
  const std::time_t now = std::time(nullptr);
  struct tm utc {};
  if (gmtime_r(&now, &utc)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &utc);
  std::fprintf(trace_file, "# %s (pid %ld) %s\n", program_invocation_short_name, long(getpid()), when);
  std::fflush(trace_file);
  // Set last: a thread that reads true with acquire also sees the trace_file and trace_opened
  // stored before it.
  tracing.store(true, std::memory_order_release);
}

TraceClock::time_point Trace_Start() {
  return tracing.load(std::memory_order_acquire) ? TraceClock::now() : TraceClock::time_point();
}

std::string Trace_Line(double at, double took, const uint8_t address[3], const uint8_t* cdb, uint8_t cdb_length,
                       uint32_t length, const ScsiReply& reply) {
  char head[64];
  std::snprintf(head, sizeof head, "%.6f %u:%u:%u cdb=", at, address[0], address[1], address[2]);
  std::string line = head;
  Put_Hex(line, cdb, cdb_length);
  char middle[96];
  std::snprintf(middle, sizeof middle, " %s=%u moved=%u took=%.6f %s",
                Direction_Word(Scsi_Direction(cdb_length ? cdb[0] : 0, length)), unsigned(length),
                unsigned(reply.transferred), took, Status_Word(reply.outcome));
  line += middle;
  if (reply.outcome == ScsiOutcome::Check_Condition) {
    line += " sense=";
    Put_Hex(line, reply.sense, sizeof reply.sense);
  }
  return line;
}

void Trace_Command(TraceClock::time_point began, const uint8_t* srb, uint8_t cdb_length, uint32_t length,
                   const ScsiReply& reply) {
  if (!tracing.load(std::memory_order_acquire)) return;
  // Taken before waiting for the lock, so time spent behind another worker's line does not count
  // as the command's own.
  const TraceClock::time_point ended = TraceClock::now();
  const uint8_t address[3] = {srb[scsi::srb::Adapter], srb[scsi::srb::Target], srb[scsi::srb::Lun]};
  std::lock_guard<std::mutex> hold(trace_lock);
  // The flag was read outside the lock, so the file is checked again under it.
  if (!trace_file) return;
  const std::chrono::duration<double> at = ended - trace_opened, took = ended - began;
  const std::string line = Trace_Line(at.count(), took.count(), address, srb + scsi::srb::Cdb, cdb_length, length, reply);
  std::fprintf(trace_file, "%s\n", line.c_str());
  std::fflush(trace_file);
}

}  // namespace Aspi
