/*
 * Sorts a command by opcode alone, once for transfer direction and once for how long to wait.
 */
#include "scsi/opcodes.h"
#include "scsi/scsi_target.h"

ScsiDirection Scsi_Direction(uint8_t opcode, uint32_t length) {
  // A zero length outranks the opcode: Write_10 without data gives None, not Out.
  if (length == 0) return ScsiDirection::None;
  switch (opcode) {
    case scsi::op::Format_Unit:  // its parameter list
    case scsi::op::Write_6:
    case scsi::op::Mode_Select_6:
    case scsi::op::Write_10:
    case scsi::op::Write_And_Verify_10:
    case scsi::op::Write_Buffer:
    case scsi::op::Mode_Select_10:
    case scsi::op::Send_Cue_Sheet:
    case scsi::op::Write_12:
      return ScsiDirection::Out;
    // An opcode that sends data must be listed above, or its buffer counts as input.
    default:
      return ScsiDirection::In;
  }
}

unsigned Command_Timeout_Ms(uint8_t opcode) {
  constexpr unsigned Long_Timeout_Ms = 10 * 60 * 1000;
  constexpr unsigned Short_Timeout_Ms = 30 * 1000;
  switch (opcode) {
    case scsi::op::Start_Stop_Unit:    // spin-up, eject
    case scsi::op::Synchronize_Cache:  // the whole cache to the disc
    case scsi::op::Tray:
    case scsi::op::Fixate:  // lead-in and lead-out
    case scsi::op::Recover:
      return Long_Timeout_Ms;
    // Unlisted opcodes get 30000 ms, against 600000 above.
    default:
      return Short_Timeout_Ms;
  }
}
