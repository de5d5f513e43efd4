#pragma once
// One SCSI device as the ASPI manager sees it: a real drive through SCSI generic, or the virtual
// CD writer. The manager calls Execute on its adapter's worker thread, one command at a time.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

enum class ScsiOutcome : uint8_t {
  Good,             // status GOOD
  Check_Condition,  // status CHECK CONDITION; sense holds the 18 fixed-format bytes
  Busy,             // the target cannot take the command now: the manager answers 0xE5
  Timeout,          // the command did not complete in time: the manager answers 0x04 with no sense
  Not_Present,      // the device went away: the manager answers 0x82
  Aborted,          // ended unrun at the host's abort request: the manager answers 0x02 with no sense
};

struct ScsiReply {
  ScsiOutcome outcome = ScsiOutcome::Good;
  uint8_t sense[18] = {};
  uint32_t transferred = 0;  // bytes actually moved to or from the data buffer
};

enum class ScsiDirection : uint8_t { None, In, Out };

class ScsiTarget {
public:
  virtual ~ScsiTarget() = default;
  // INQUIRY's peripheral device type (0 disk, 4 write-once, 5 CD-ROM, ...).
  virtual uint8_t Device_Type() = 0;
  // Runs one command. data/length is the transfer buffer as the SRB gives it; the target decides the
  // direction from the opcode.
  virtual ScsiReply Execute(const uint8_t* cdb, uint8_t cdb_length, uint8_t* data, uint32_t length) = 0;

  // The manager's side of an abort. Begin_Command comes before each Execute; Request_Abort asks the
  // command begun last to end: a target that only waits inside it (Wait_Unless_Aborted) stops
  // waiting, anything else runs to its end.
  void Begin_Command() {
    std::lock_guard<std::mutex> hold(abort_lock);
    abort_requested = false;
  }
  void Request_Abort() {
    {
      std::lock_guard<std::mutex> hold(abort_lock);
      abort_requested = true;
    }
    abort_signal.notify_all();
  }

protected:
  // Waits for time, or less when the command is aborted meanwhile: true when it was.
  bool Wait_Unless_Aborted(std::chrono::milliseconds time) {
    std::unique_lock<std::mutex> hold(abort_lock);
    return abort_signal.wait_for(hold, time, [&] { return abort_requested; });
  }

private:
  std::mutex abort_lock;
  std::condition_variable abort_signal;
  bool abort_requested = false;
};

// How long a command may take before its host gives it up: minutes for fixation, tray, start/stop,
// recovery and cache flush; seconds for everything else.
unsigned Command_Timeout_Ms(uint8_t opcode);

// Which way an opcode moves data, for the commands this program sends (others: In when a length is
// given). Shared by the SCSI generic adapter and anyone that must tell in from out.
ScsiDirection Scsi_Direction(uint8_t opcode, uint32_t length);
