#pragma once
// The ASPI manager: one per process. It takes request blocks (SRBs) in low memory pool blocks, byte
// for byte as a DOS ASPI manager does, and answers them from its host adapters: one per Linux SCSI
// host that has SCSI generic devices, then the virtual adapter with the virtual CD writer.
//
// Command 0 (host adapter inquiry) and 1 (get device type) are answered inside the call. Command 2
// (execute SCSI command) is queued to the adapter's worker thread, which runs one command at a time
// and writes the sense bytes, then the status byte (offset 1) last with release ordering; callers poll
// the status with acquire ordering. The call itself waits a short while (admission_wait) for the
// command to end, so a command the device finishes or refuses (busy) at once is answered inside the
// call; a longer one is left pending (status 0). Busy (0xE5) is only ever the answer of the call: a
// device that answers busy after the caller has left is asked again by the adapter.
//
// Command 3 (abort SRB) names a pending execute-SCSI SRB: one still queued is answered "aborted"
// (0x02) at once; the one running is asked to end, which a held command of the virtual writer does
// at once (also "aborted") and a command on a real device does when it ends or its timeout passes.
// The abort SRB itself is answered 1 inside the call.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scsi/scsi_target.h"
#include "scsi/srb.h"

// Stands for opening "SCSIMGR$" and reading its entry point: 0 and the entry, or -1. The first call
// sets up the adapters from the environment, unless a test already configured them.
int Aspi_Open(AspiEntryFn* entry);

namespace Aspi {

constexpr uint32_t Max_Transfer = 65536;
constexpr uint8_t Adapter_Scsi_Id = 7;      // the adapter's own id; never a target
constexpr uint8_t Virtual_Target = 4;       // where the virtual CD writer sits on its adapter
constexpr size_t Default_Queue_Depth = 16;  // commands accepted and not yet done, per adapter
constexpr std::chrono::milliseconds Default_Admission_Wait{50};

// One target of an adapter.
struct TargetSpec {
  uint8_t target = 0;
  uint8_t lun = 0;
  std::shared_ptr<ScsiTarget> device;
};

// One host adapter: its name in the inquiry answer and its targets.
struct AdapterSpec {
  std::string name;
  std::vector<TargetSpec> targets;
  size_t queue_depth = Default_Queue_Depth;
  std::chrono::milliseconds admission_wait = Default_Admission_Wait;
};

// Where the SCSI generic devices are looked for; tests point these at a fake tree.
struct HostRoots {
  std::string sysfs = "/sys";
  std::string dev = "/dev";
};

// The adapters the environment asks for: the SCSI generic hosts under roots (unless STARLOOM_SG=off),
// then the virtual adapter with the virtual CD writer at target 4 (unless STARLOOM_VIRTUAL=off).
std::vector<AdapterSpec> Default_Adapters(const HostRoots& roots = HostRoots());
// The devices the last Default_Adapters left off the bus because another program has them.
int Devices_In_Use();

// Replaces the manager's adapters: stops and joins the old workers (commands still queued there are
// answered "aborted"), then starts these. Adapters are numbered in the order given.
void Configure(std::vector<AdapterSpec> adapters);
// Stops and joins every worker and removes every adapter; the next Aspi_Open sets up the defaults.
// Call it before the low memory pool is initialised again while commands may be in flight.
void Shutdown();

int Adapter_Count();
// The device behind an address, or null; lets tests reach the default virtual writer.
std::shared_ptr<ScsiTarget> Find_Target(uint8_t adapter, uint8_t target, uint8_t lun);

}  // namespace Aspi
