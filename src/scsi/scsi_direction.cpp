#include "scsi/scsi_target.h"

ScsiDirection Scsi_Direction(uint8_t opcode, uint32_t length) {
  if (length == 0) return ScsiDirection::None;
  switch (opcode) {
    case 0x04:  // FORMAT UNIT (its parameter list)
    case 0x0A:  // WRITE(6)
    case 0x15:  // MODE SELECT(6)
    case 0x2A:  // WRITE(10)
    case 0x2E:  // WRITE AND VERIFY(10)
    case 0x3B:  // WRITE BUFFER
    case 0x55:  // MODE SELECT(10)
    case 0x5D:  // SEND CUE SHEET
    case 0xAA:  // WRITE(12)
      return ScsiDirection::Out;
    default:
      return ScsiDirection::In;
  }
}

unsigned Command_Timeout_Ms(uint8_t opcode) {
  constexpr unsigned Long_Timeout_Ms = 10 * 60 * 1000;
  constexpr unsigned Short_Timeout_Ms = 30 * 1000;
  switch (opcode) {
    case 0x1B:  // START STOP UNIT: spin-up, eject
    case 0x35:  // SYNCHRONIZE CACHE: the whole cache to the disc
    case 0xE7:  // tray
    case 0xE9:  // fixation: lead-in and lead-out
    case 0xEC:  // recovery
      return Long_Timeout_Ms;
    default:
      return Short_Timeout_Ms;
  }
}
