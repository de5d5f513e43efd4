#include "platform/aspi/aspi_manager.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/aspi/aspi_adapter.h"
#include "platform/aspi/scsi_trace.h"
#include "platform/aspi/sg_devices.h"
#include "support/low_memory.h"

namespace {

using namespace Aspi;

constexpr char Manager_Name[] = "STARLOOM ASPI";
constexpr uint8_t Targets_Per_Adapter = 8;

uint32_t Get_LE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint16_t Get_LE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

void Put_Name(uint8_t* field, const std::string& name) {
  std::memset(field, 0, Srb::Name_Length);
  std::memcpy(field, name.data(), std::min(name.size(), Srb::Name_Length));
}

// A real-mode far pointer into the low memory pool: the block behind the segment, from the offset on.
struct PoolBytes {
  uint8_t* at = nullptr;
  size_t room = 0;  // bytes from `at` to the end of the block
};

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
      static auto* kept = new std::vector<std::unique_ptr<AspiAdapter>>(std::move(adapters));
      (void)kept;
      return;
    }
    Stop_All();
  }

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

  std::shared_ptr<ScsiTarget> Find(uint8_t adapter, uint8_t target, uint8_t lun) {
    std::lock_guard<std::mutex> hold(lock);
    if (adapter >= adapters.size()) return nullptr;
    const TargetSpec* t = adapters[adapter]->Find(target, lun);
    return t ? t->device : nullptr;
  }

  void Entry(uint32_t far_pointer) {
    const PoolBytes srb = Resolve(uint16_t(far_pointer >> 16), uint16_t(far_pointer & 0xFFFF));
    if (srb.room <= Srb::Status) return;  // nowhere to answer
    std::lock_guard<std::mutex> hold(lock);
    switch (srb.at[Srb::Command]) {
      case Host_Adapter_Inquiry:
        return Inquiry(srb);
      case Get_Device_Type:
        return Device_Type(srb);
      case Execute_Scsi:
        return Execute(srb);
      case Abort_Srb:
        return Abort(srb);
      default:
        return Set_Status(srb.at, Status_Invalid_Command);
    }
  }

private:
  void Install(std::vector<AdapterSpec> specs) {
    Stop_All();
    Open_Scsi_Trace();  // while no worker runs
    for (AdapterSpec& s : specs) adapters.push_back(std::make_unique<AspiAdapter>(std::move(s)));
    configured = true;
  }

  void Stop_All() {
    for (auto& a : adapters) a->Stop();
    adapters.clear();
  }

  AspiAdapter* Adapter(const uint8_t* srb) {
    const uint8_t n = srb[Srb::Adapter];
    return n < adapters.size() ? adapters[n].get() : nullptr;
  }

  void Inquiry(const PoolBytes& srb) {
    if (srb.room < Srb::Inquiry_Size) return Set_Status(srb.at, Status_Bad_Parameters);
    uint8_t* p = srb.at;
    p[Srb::Adapter_Count] = uint8_t(adapters.size());
    const AspiAdapter* a = Adapter(p);
    // With no adapters at all the count (0) is the answer; otherwise the adapter asked must exist.
    if (!a) return Set_Status(p, adapters.empty() && p[Srb::Adapter] == 0 ? Status_Done : Status_Invalid_Adapter);
    p[Srb::Adapter_Id] = Adapter_Scsi_Id;
    Put_Name(p + Srb::Manager_Name, Manager_Name);
    Put_Name(p + Srb::Adapter_Name, a->Name());
    uint8_t* unique = p + Srb::Adapter_Unique;
    std::memset(unique, 0, Srb::Name_Length);
    unique[3] = Targets_Per_Adapter;
    for (int i = 0; i < 4; ++i) unique[4 + i] = uint8_t(Max_Transfer >> (8 * i));
    Set_Status(p, Status_Done);
  }

  void Device_Type(const PoolBytes& srb) {
    if (srb.room < Srb::Device_Type_Size) return Set_Status(srb.at, Status_Bad_Parameters);
    uint8_t* p = srb.at;
    const AspiAdapter* a = Adapter(p);
    if (!a) return Set_Status(p, Status_Invalid_Adapter);
    const TargetSpec* t = a->Find(p[Srb::Target], p[Srb::Lun]);
    if (!t) return Set_Status(p, Status_No_Device);
    p[Srb::Device_Type] = a->Device_Type(*t);
    Set_Status(p, Status_Done);
  }

  void Abort(const PoolBytes& srb) {
    if (srb.room < Srb::Abort_Size) return Set_Status(srb.at, Status_Bad_Parameters);
    AspiAdapter* a = Adapter(srb.at);
    if (!a) return Set_Status(srb.at, Status_Invalid_Adapter);
    const uint32_t far_pointer = Get_LE32(srb.at + Srb::Abort_Target);
    const PoolBytes target = Resolve(uint16_t(far_pointer >> 16), uint16_t(far_pointer & 0xFFFF));
    if (!target.at) return Set_Status(srb.at, Status_Bad_Parameters);
    a->Abort(target.at);
    Set_Status(srb.at, Status_Done);
  }

  void Execute(const PoolBytes& srb) {
    uint8_t* p = srb.at;
    if (srb.room < Srb::Cdb) return Set_Status(p, Status_Bad_Parameters);
    AspiAdapter* a = Adapter(p);
    if (!a) return Set_Status(p, Status_Invalid_Adapter);
    const TargetSpec* t = a->Find(p[Srb::Target], p[Srb::Lun]);
    if (!t) return Set_Status(p, Status_No_Device);

    const uint32_t length = Get_LE32(p + Srb::Data_Length);
    if (length > Max_Transfer) return Set_Status(p, Status_Too_Large);
    AspiAdapter::Job job;
    job.device = t->device.get();
    job.srb = p;
    job.cdb_length = p[Srb::Cdb_Length];
    job.sense_count = uint8_t(std::min<size_t>(p[Srb::Sense_Length], Srb::Sense_Bytes));
    job.length = length;
    // The command block and the sense bytes behind it must lie inside the SRB's block.
    if (job.cdb_length == 0 || job.cdb_length > Srb::Max_Cdb ||
        Srb::Cdb + job.cdb_length + job.sense_count > srb.room)
      return Set_Status(p, Status_Bad_Parameters);
    if (length > 0) {
      // The whole transfer must lie inside the data block, so the device never reads or writes past it.
      const PoolBytes data = Resolve(Get_LE16(p + Srb::Data_Segment), Get_LE16(p + Srb::Data_Offset));
      if (!data.at || data.room < length) return Set_Status(p, Status_Bad_Parameters);
      job.data = data.at;
    }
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
