/*
 * Turns real-mode far pointers into host memory, checks the request block found there, and answers
 * it or passes it to an adapter. A pointer goes from Entry_Point to Manager::Entry, which picks
 * the handler by the command byte; inquiry and device type are answered from the adapter list,
 * while execute and abort go on to the adapter. One mutex guards the list and the configured flag
 * and is held for the whole of a request, so no adapter is removed under a handler. Aspi_Open must
 * succeed before a host has the entry point.
 */
#include "platform/aspi/aspi_manager.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/aspi/aspi_adapter.h"
#include "platform/aspi/scsi_trace.h"
#include "platform/aspi/sg_devices.h"
#include "support/byte_order.h"
#include "support/low_memory.h"

namespace {

using namespace Aspi;

constexpr char Manager_Name[] = "STARLOOM ASPI";
constexpr uint8_t Targets_Per_Adapter = 8;

// The field has a fixed width: a shorter name is padded with zeros, a longer one is cut and then
// fills the field without a terminating zero.
void Put_Name(uint8_t* field, const std::string& name) {
  std::memset(field, 0, scsi::srb::Name_Length);
  std::memcpy(field, name.data(), std::min(name.size(), scsi::srb::Name_Length));
}

// A real-mode far pointer into the low memory pool: the block behind the segment, from the offset on.
struct PoolBytes {
  uint8_t* at = nullptr;
  size_t room = 0;  // bytes from `at` to the end of the block
};

// Gives an empty result when the segment has no block or the offset is at or past its end, so a
// non-null `at` has at least one byte of room. Offset 16 in a 64-byte block leaves 48.
PoolBytes Resolve(uint16_t segment, uint16_t offset) {
  uint16_t size = 0;
  uint8_t* block = Low_Memory_Pool.Resolve(segment, &size);
  if (!block || offset >= size) return {};
  return {block + offset, size_t(size - offset)};
}

class Manager {
public:
  ~Manager() {
    // A child made by fork has none of the parent's worker threads: joining them would never end.
    // Keep the adapters reachable and untouched instead.
    if (getpid() != owner) {
      // The vector on the heap is never deleted, so no adapter destructor runs when the child
      // exits.
      static auto* kept = new std::vector<std::unique_ptr<AspiAdapter>>(std::move(adapters));
      (void)kept;
      return;
    }
    Stop_All();
  }

  // A second open keeps the adapters that are running, and an empty list given to Configure counts
  // as configured too.
  int Open() {
    std::lock_guard<std::mutex> hold(lock);
    if (!configured) Install(Default_Adapters(Host_Roots_From_Environment()));
    return 0;
  }

  void Configure(std::vector<AdapterSpec> specs) {
    std::lock_guard<std::mutex> hold(lock);
    Install(std::move(specs));
  }

  void Shutdown() {
    std::lock_guard<std::mutex> hold(lock);
    Stop_All();
    configured = false;
  }

  int Count() {
    std::lock_guard<std::mutex> hold(lock);
    return int(adapters.size());
  }

  // The shared pointer keeps the device alive for the caller even after its adapter has been
  // removed.
  std::shared_ptr<ScsiTarget> Find(uint8_t adapter, uint8_t target, uint8_t lun) {
    std::lock_guard<std::mutex> hold(lock);
    if (adapter >= adapters.size()) return nullptr;
    const TargetSpec* t = adapters[adapter]->Find(target, lun);
    return t ? t->device : nullptr;
  }

  // The high half is the segment and the low half the offset: 0x12340010 means 1234:0010. The lock
  // stays held while Execute waits in Hand_Over, so a request from another thread, even an abort,
  // waits for that first.
  void Entry(uint32_t far_pointer) {
    const PoolBytes srb = Resolve(uint16_t(far_pointer >> 16), uint16_t(far_pointer & 0xFFFF));
    // An unresolved pointer has room 0 and ends here as well. Past this line the status byte may
    // be written, but each handler must still check the room for its own fields.
    if (srb.room <= scsi::srb::Status) return;  // nowhere to answer
    std::lock_guard<std::mutex> hold(lock);
    switch (srb.at[scsi::srb::Command]) {
      case scsi::srb::Host_Adapter_Inquiry:
        return Inquiry(srb);
      case scsi::srb::Get_Device_Type:
        return Device_Type(srb);
      case scsi::srb::Execute_Scsi:
        return Execute(srb);
      case scsi::srb::Abort_Srb:
        return Abort(srb);
      default:
        return Set_Status(srb.at, scsi::srb::Status_Invalid_Command);
    }
  }

private:
  void Install(std::vector<AdapterSpec> specs) {
    Stop_All();
    Open_Scsi_Trace();  // while no worker runs
    for (AdapterSpec& s : specs) adapters.push_back(std::make_unique<AspiAdapter>(std::move(s)));
    // Set last: if starting an adapter throws during Open, the flag stays false, and the next open
    // clears the partial list and tries again.
    configured = true;
  }

  // Joining a worker with the manager's lock held cannot deadlock, because workers never take that
  // lock.
  void Stop_All() {
    for (auto& a : adapters) a->Stop();
    adapters.clear();
  }

  // The caller must have checked that the block reaches the adapter byte. The pointer is good only
  // while the lock is held, since Stop_All destroys the adapters.
  AspiAdapter* Adapter(const uint8_t* srb) {
    const uint8_t n = srb[scsi::srb::Adapter];
    return n < adapters.size() ? adapters[n].get() : nullptr;
  }

  void Inquiry(const PoolBytes& srb) {
    if (srb.room < scsi::srb::Inquiry_Size) return Set_Status(srb.at, scsi::srb::Status_Bad_Parameters);
    uint8_t* p = srb.at;
    // Written before the adapter is looked up, so an answer of invalid adapter still carries the
    // count.
    p[scsi::srb::Adapter_Count] = uint8_t(adapters.size());
    const AspiAdapter* a = Adapter(p);
    // With no adapters at all the count (0) is the answer; otherwise the adapter asked must exist.
    if (!a)
      return Set_Status(p, adapters.empty() && p[scsi::srb::Adapter] == 0 ? scsi::srb::Status_Done
                                                                          : scsi::srb::Status_Invalid_Adapter);
    p[scsi::srb::Adapter_Id] = Adapter_Scsi_Id;
    Put_Name(p + scsi::srb::Manager_Name, Manager_Name);
    Put_Name(p + scsi::srb::Adapter_Name, a->Name());
    uint8_t* unique = p + scsi::srb::Adapter_Unique;
    std::memset(unique, 0, scsi::srb::Name_Length);
    unique[3] = Targets_Per_Adapter;
    // Bytes 4 to 7 hold the limit with the low byte first: 65536 is stored as 00 00 01 00.
    byte_order::Put_LE32(unique + 4, Max_Transfer);
    Set_Status(p, scsi::srb::Status_Done);
  }

  void Device_Type(const PoolBytes& srb) {
    if (srb.room < scsi::srb::Device_Type_Size) return Set_Status(srb.at, scsi::srb::Status_Bad_Parameters);
    uint8_t* p = srb.at;
    const AspiAdapter* a = Adapter(p);
    if (!a) return Set_Status(p, scsi::srb::Status_Invalid_Adapter);
    const TargetSpec* t = a->Find(p[scsi::srb::Target], p[scsi::srb::Lun]);
    if (!t) return Set_Status(p, scsi::srb::Status_No_Device);
    p[scsi::srb::Device_Type] = a->Device_Type(*t);
    Set_Status(p, scsi::srb::Status_Done);
  }

  // Two request blocks are involved: this one, which is answered here, and the one it names, whose
  // status is left to the adapter. The adapter number is read from this block, not from the named
  // one. Done means the abort was passed on, not that a command was ended.
  void Abort(const PoolBytes& srb) {
    if (srb.room < scsi::srb::Abort_Size) return Set_Status(srb.at, scsi::srb::Status_Bad_Parameters);
    AspiAdapter* a = Adapter(srb.at);
    if (!a) return Set_Status(srb.at, scsi::srb::Status_Invalid_Adapter);
    const uint32_t far_pointer = byte_order::Get_LE32(srb.at + scsi::srb::Abort_Target);
    const PoolBytes target = Resolve(uint16_t(far_pointer >> 16), uint16_t(far_pointer & 0xFFFF));
    if (!target.at) return Set_Status(srb.at, scsi::srb::Status_Bad_Parameters);
    a->Abort(target.at);
    Set_Status(srb.at, scsi::srb::Status_Done);
  }

  void Execute(const PoolBytes& srb) {
    uint8_t* p = srb.at;
    // Covers the fixed part in front of the command bytes; what follows it is checked below, once
    // its lengths are known.
    if (srb.room < scsi::srb::Cdb) return Set_Status(p, scsi::srb::Status_Bad_Parameters);
    AspiAdapter* a = Adapter(p);
    if (!a) return Set_Status(p, scsi::srb::Status_Invalid_Adapter);
    const TargetSpec* t = a->Find(p[scsi::srb::Target], p[scsi::srb::Lun]);
    if (!t) return Set_Status(p, scsi::srb::Status_No_Device);

    const uint32_t length = byte_order::Get_LE32(p + scsi::srb::Data_Length);
    if (length > Max_Transfer) return Set_Status(p, scsi::srb::Status_Too_Large);
    AspiAdapter::Job job;
    // A raw pointer is enough: the adapter's target list owns the device, and the worker is joined
    // before the adapter is destroyed.
    job.device = t->device.get();
    job.srb = p;
    job.cdb_length = p[scsi::srb::Cdb_Length];
    // Asking for more sense bytes than Sense_Bytes is not an error; the count is cut to that
    // limit.
    job.sense_count = uint8_t(std::min<size_t>(p[scsi::srb::Sense_Length], scsi::srb::Sense_Bytes));
    job.length = length;
    // The command block and the sense bytes behind it must lie inside the SRB's block.
    if (job.cdb_length == 0 || job.cdb_length > scsi::srb::Max_Cdb ||
        scsi::srb::Cdb + job.cdb_length + job.sense_count > srb.room)
      return Set_Status(p, scsi::srb::Status_Bad_Parameters);
    // With no data the segment and offset are not looked at, and the job keeps a null buffer with
    // length 0.
    if (length > 0) {
      // The whole transfer must lie inside the data block, so the device never reads or writes past it.
      const PoolBytes data =
          Resolve(byte_order::Get_LE16(p + scsi::srb::Data_Segment), byte_order::Get_LE16(p + scsi::srb::Data_Offset));
      if (!data.at || data.room < length) return Set_Status(p, scsi::srb::Status_Bad_Parameters);
      job.data = data.at;
    }
    // The returned status is dropped because the host reads it from the SRB.
    a->Hand_Over(job);
  }

  std::mutex lock;
  std::vector<std::unique_ptr<AspiAdapter>> adapters;
  bool configured = false;
  const pid_t owner = getpid();
};

Manager& The_Manager() {
  // Made on first use, after the low memory pool, so its workers are joined before the pool goes.
  static Manager manager;
  return manager;
}

void Entry_Point(uint32_t far_pointer) { The_Manager().Entry(far_pointer); }

}  // namespace

int Aspi_Open(AspiEntryFn* entry) {
  if (!entry) return -1;
  *entry = nullptr;
  try {
    if (The_Manager().Open() != 0) return -1;
  } catch (...) {
    // No worker thread could be started: as if the manager were not loaded.
    return -1;
  }
  *entry = &Entry_Point;
  return 0;
}

namespace Aspi {

void Configure(std::vector<AdapterSpec> adapters) { The_Manager().Configure(std::move(adapters)); }
void Shutdown() { The_Manager().Shutdown(); }
int Adapter_Count() { return The_Manager().Count(); }
std::shared_ptr<ScsiTarget> Find_Target(uint8_t adapter, uint8_t target, uint8_t lun) {
  return The_Manager().Find(adapter, target, lun);
}

}  // namespace Aspi
