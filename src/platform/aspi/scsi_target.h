#pragma once
// One SCSI device as the ASPI manager sees it: a real drive through SCSI generic, or the virtual
// CD writer. The manager calls Execute on its adapter's worker thread, one command at a time.
#include <cstdint>
#include <string>

enum class ScsiOutcome : uint8_t {
  Good,             // status GOOD
  Check_Condition,  // status CHECK CONDITION; sense holds the 18 fixed-format bytes
  Busy,             // the target cannot take the command now: the manager answers 0xE5
  Timeout,          // the command did not complete in time: the manager answers 0x04 with no sense
  Not_Present,      // the device went away: the manager answers 0x82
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
};

// Which way an opcode moves data, for the commands this program sends (others: In when a length is
// given). Shared by the SCSI generic adapter and anyone that must tell in from out.
ScsiDirection Scsi_Direction(uint8_t opcode, uint32_t length);
