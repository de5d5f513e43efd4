#pragma once
// A CD-ROM reader on the bus: INQUIRY device type 5 like an MMC writer, and every other command
// refused as not supported, GET CONFIGURATION among them.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "scsi/scsi_target.h"

class CdRomReader final : public ScsiTarget {
public:
  uint8_t Device_Type() override { return 5; }
  ScsiReply Execute(const uint8_t* cdb, uint8_t, uint8_t* data, uint32_t length) override {
    ScsiReply r;
    if (cdb[0] != 0x12) {
      r.outcome = ScsiOutcome::Check_Condition;
      r.sense[0] = 0x70;
      r.sense[2] = 5;
      r.sense[12] = 0x20;
      return r;
    }
    uint8_t answer[36] = {5};
    std::memcpy(answer + 8, "ACME    CD-ROM READER   ", 24);
    r.transferred = std::min<uint32_t>(length, sizeof answer);
    std::memcpy(data, answer, r.transferred);
    return r;
  }
};
