#include "device/disc_blank.h"

#include "device/mmc_commands.h"
#include "device/scsi_cmd.h"
#include "device/writer_commands.h"
#include "device/writer_dialect.h"
#include "scsi/opcodes.h"
#include "support/error_queue.h"
#include "support/stop_request.h"

const char* const Cannot_Blank_Text = "This writer can not blank a disc";

namespace {
constexpr uint8_t Blank_Full = 0x00;
constexpr uint8_t Blank_Minimal = 0x01;
constexpr uint8_t Blank_Immed = 0x10;
// A full blank takes as long as writing the whole disc at the lowest speed.
constexpr int32_t Full_Blank_Seconds = 80 * 60;
constexpr int32_t Fast_Blank_Seconds = 10 * 60;
}  // namespace

int16_t Blank_CD(const DeviceInfo_C& writer, bool full) {
  if (!Speaks_Mmc(writer)) {
    User_Message(ErrQ, Cannot_Blank_Text);
    return -1;
  }
  if (mmc::Check_Medium(writer, true) == -1) return -1;
  const uint8_t cdb[12] = {scsi::op::Blank, uint8_t(Blank_Immed | (full ? Blank_Full : Blank_Minimal)), 0, 0, 0, 0,
                           0, 0, 0, 0, 0, 0};
  {
    SCSICmd12_C cmd(writer, cdb, nullptr, 0);
    cmd.Wait();
    if (cmd.Failed) return -1;
  }
  // With Immed the drive erases behind the command; it is ready again when it has done.
  if (Wait_Ready(writer, full ? Full_Blank_Seconds : Fast_Blank_Seconds) == -1) return -1;
  return 0;
}
