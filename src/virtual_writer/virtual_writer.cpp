// The virtual writer's life: loading and unloading the disc, readiness, the fault rules and the
// command log around every command, and the test API.
#include "virtual_writer/virtual_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "scsi/opcodes.h"
#include "scsi/scsi_reply.h"
#include "support/byte_order.h"
#include "virtual_writer/toc_file.h"

namespace {

int64_t Steady_Ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

VirtualWriter::VirtualWriter(VirtualWriterConfig c)
    : config(std::move(c)), toc_path(config.disc_path + ".toc"), clock(Steady_Ms), settle_ms(config.settle_ms),
      image(config.disc_path) {
  if (!Valid_Barcode(config.barcode)) config.barcode.clear();
  if (claim.Take(config.disc_path) != 0) {
    // The disc is another drive's, or cannot be had at all: this one stays away from its files.
    claim_error = errno ? errno : EWOULDBLOCK;
    readable = false;
    return;
  }
  if (!config.faults.empty()) {
    std::string error;
    if (auto rules = Parse_Fault_Rules(config.faults, &error))
      for (const auto& r : *rules) faults.Add(r);
    else
      std::fprintf(stderr, "starloom virtual writer: ignoring the fault rules: %s\n", error.c_str());
  }
  if (!config.log_path.empty() && !(log_file = std::fopen(config.log_path.c_str(), "a")))
    std::fprintf(stderr, "starloom virtual writer: cannot log to %s\n", config.log_path.c_str());
  Load();
}

VirtualWriter::~VirtualWriter() {
  std::lock_guard lock(mutex);
  if (Claimed()) Unload();
  if (log_file) std::fclose(log_file);
}

void VirtualWriter::Load() {
  Land_Cache();  // whatever the drive still held belongs to the disc that was there
  lost_from.reset();
  mmc.Disc_Loaded();
  disc = DiscLayout{};
  pending.reset();
  unrecorded = 0;
  dirty = false;
  readable = true;
  toc_missing = false;
  image.Close();
  // The tray may have brought another file: the claim goes with the disc in the drive.
  if (!claim.Covers(config.disc_path) && claim.Take(config.disc_path) != 0) {
    std::fprintf(stderr, "starloom virtual writer: cannot claim %s\n", config.disc_path.c_str());
    readable = false;
    return;
  }
  // A record that a killed drive left half made; the table itself is always whole.
  ::unlink((toc_path + ".tmp").c_str());
  // An empty image holds nothing, whatever a table of contents beside it says.
  struct stat st {};
  if (::stat(config.disc_path.c_str(), &st) == 0 && st.st_size > 0) {
    std::string error;
    switch (::Read_Toc(toc_path, &disc, &error)) {
      case TocRead::Loaded:
        break;
      case TocRead::Missing:
        // Data without its table: never taken for a blank disc, which the next session would overwrite.
        std::fprintf(stderr, "starloom virtual writer: %s holds data but %s is missing\n", config.disc_path.c_str(),
                     toc_path.c_str());
        disc = DiscLayout{};
        readable = false;
        toc_missing = true;
        break;
      case TocRead::Corrupt:
        // Never overwrite a table we cannot read: the disc is refused until the file is mended.
        std::fprintf(stderr, "starloom virtual writer: cannot use %s: %s\n", toc_path.c_str(), error.c_str());
        disc = DiscLayout{};
        readable = false;
        break;
    }
  }
  if (!config.barcode.empty()) disc.barcode = config.barcode;
}

void VirtualWriter::Unload() {
  Land_Cache();
  if (readable && dirty) Record_Current(false);  // best effort: the tray opens anyway
  image.Close();
  disc = DiscLayout{};
  pending.reset();
  unrecorded = 0;
  dirty = false;
}

// The power goes: what the files hold is what survives, then the drive starts again.
void VirtualWriter::Power_Cycle() {
  Load();  // lands the cache and closes the image before it reads the files
  mmc.Power_On();
  locked = false;
  tray_open = false;
  Start_Settle();
}

void VirtualWriter::Start_Settle() {
  settling = true;
  settle_from = Now();
}

int VirtualWriter::Commit(DiscLayout next, bool durable) {
  if (Write_Toc(toc_path, next, durable ? TocWrite::Durable : TocWrite::Layout) != 0) return -1;
  disc = std::move(next);
  unrecorded = 0;
  dirty = false;
  return 0;
}

int VirtualWriter::Record_Current(bool durable) {
  Land_Cache();  // the table never counts blocks the image file does not hold yet
  if (Write_Toc(toc_path, disc, durable ? TocWrite::Durable : TocWrite::Count) != 0) return -1;
  unrecorded = 0;
  dirty = false;
  return 0;
}

int VirtualWriter::Record_Landed(uint32_t landed_end) {
  DiscLayout recorded = disc;
  TrackRecord* track = &recorded.Open_Session()->tracks.back();
  const uint32_t held = track->Next_Block() - landed_end;
  track->written -= held;  // blocks still in the cache are not on the disc yet
  if (Write_Toc(toc_path, recorded, TocWrite::Count) != 0) return -1;
  unrecorded = held;
  dirty = held > 0;
  return 0;
}

void VirtualWriter::Land_Cache() {
  uint32_t lost = 0;
  if (cache.Land(&lost) == 0) return;
  if (TrackRecord* t = Open_Track(); t && lost >= t->start && lost < t->Next_Block()) {
    const uint32_t gone = t->Next_Block() - lost;
    t->written -= gone;
    unrecorded -= std::min(unrecorded, gone);  // never recorded: records come after landing
  }
  if (!lost_from) lost_from = lost;
}

ScsiReply VirtualWriter::Report_Loss() {
  const uint32_t lost = *lost_from;
  lost_from.reset();
  return Check(Sense::Medium_Error, Sense::Write_Error, true, lost);
}

ScsiReply VirtualWriter::Not_Ready() const {
  return Check(Sense::Not_Ready, tray_open ? Sense::Tray_Out : Sense::Becoming_Ready);
}

TrackRecord* VirtualWriter::Open_Track() {
  SessionRecord* s = disc.Open_Session();
  return s && s->tracks.back().open ? &s->tracks.back() : nullptr;
}

uint32_t VirtualWriter::Lead_Out() const { return disc.closed ? disc.sessions.back().End() : config.blocks; }

ScsiReply VirtualWriter::Execute(const uint8_t* cdb, uint8_t cdb_length, uint8_t* data, uint32_t length) {
  if (!Claimed()) {
    ScsiReply absent;
    absent.outcome = ScsiOutcome::Not_Present;
    return absent;
  }
  std::unique_lock lock(mutex);
  LoggedCommand entry;
  entry.sequence = next_sequence++;
  entry.cdb_length = cdb ? std::min<uint8_t>(cdb_length, entry.cdb.size()) : 0;
  if (entry.cdb_length > 0) std::copy_n(cdb, entry.cdb_length, entry.cdb.begin());
  log.push_back(entry);
  while (log.size() > log_limit) log.pop_front();
  if (log_file) Log_Line(entry);

  ScsiReply reply;
  if (entry.cdb_length == 0) {
    reply = Check(Sense::Illegal_Request, Sense::Invalid_Opcode);
  } else if (const auto decision = faults.On_Command(cdb[0]); decision.busy) {
    reply.outcome = ScsiOutcome::Busy;
  } else {
    bool aborted = false;
    if (decision.hold_ms > 0) {
      // A held command has not begun: the host may abort it, and then it never runs.
      lock.unlock();
      aborted = Wait_Unless_Aborted(std::chrono::milliseconds(decision.hold_ms));
      lock.lock();
    }
    // A recovered error is told about a command that was carried out; any other failure stops it.
    const bool recovered = decision.fail && decision.key == Sense::Recovered_Error && !decision.deferred;
    if (aborted) {
      reply.outcome = ScsiOutcome::Aborted;
    } else {
      reply = decision.fail && !recovered ? Check(decision.key, decision.code, decision.deferred)
                                          : Dispatch(cdb, cdb_length, data, length);
      if (recovered && reply.outcome == ScsiOutcome::Good) {
        const uint32_t transferred = reply.transferred;
        reply = Check(decision.key, decision.code);
        reply.transferred = transferred;
      }
    }
  }

  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    if (it->sequence != entry.sequence) continue;
    it->outcome = reply.outcome;
    if (reply.outcome == ScsiOutcome::Check_Condition) it->key = reply.sense[2] & 0x0F, it->code = reply.sense[12];
    break;
  }

  // Throttled writes keep their pace over a run of commands; an idle drive earns no credit.
  if (config.speed > 0 && entry.Opcode() == scsi::op::Write_10 && reply.outcome == ScsiOutcome::Good &&
      reply.transferred > 0) {
    using namespace std::chrono;
    const auto per_block = duration<double>(1.0 / (75.0 * config.speed));
    pace = std::max(pace, steady_clock::now()) +
           duration_cast<steady_clock::duration>(per_block * (reply.transferred / Block));
    const auto until = pace;
    lock.unlock();
    std::this_thread::sleep_until(until);
  }
  return reply;
}

// Written as the command arrives, so a log that shares a stream with the program's own output shows
// each command where it came.
void VirtualWriter::Log_Line(const LoggedCommand& c) {
  std::fprintf(log_file, "#%llu op=%02X", static_cast<unsigned long long>(c.sequence), c.Opcode());
  if ((c.Opcode() == scsi::op::Read_10 || c.Opcode() == scsi::op::Write_10) && c.cdb_length >= 10)
    std::fprintf(log_file, " block=%u blocks=%u", byte_order::Get_BE32(c.cdb.data() + 2),
                 unsigned(byte_order::Get_BE16(c.cdb.data() + 7)));
  std::fputc('\n', log_file);
  std::fflush(log_file);
}

std::vector<VirtualWriter::LoggedCommand> VirtualWriter::Command_Log() const {
  std::lock_guard lock(mutex);
  return {log.begin(), log.end()};
}

void VirtualWriter::Clear_Log() {
  std::lock_guard lock(mutex);
  log.clear();
}

void VirtualWriter::Set_Log_Limit(size_t entries) {
  std::lock_guard lock(mutex);
  log_limit = entries;
  while (log.size() > log_limit) log.pop_front();
}

void VirtualWriter::Add_Fault(const FaultRule& rule) {
  std::lock_guard lock(mutex);
  faults.Add(rule);
}

void VirtualWriter::Clear_Faults() {
  std::lock_guard lock(mutex);
  faults.Clear();
}

void VirtualWriter::Set_Clock(Clock c) {
  std::lock_guard lock(mutex);
  clock = c ? std::move(c) : Clock(Steady_Ms);
}

void VirtualWriter::Set_Settle_Ms(int ms) {
  std::lock_guard lock(mutex);
  settle_ms = std::max(ms, 0);
}

VirtualWriter::Status VirtualWriter::Inspect() const {
  std::lock_guard lock(mutex);
  Status s;
  s.disc = disc;
  if (pending) s.pending = pending->track;
  s.tray_open = tray_open;
  s.locked = locked;
  s.ready = Ready();
  s.readable = readable;
  s.toc_missing = toc_missing;
  s.unrecorded = unrecorded;
  return s;
}
