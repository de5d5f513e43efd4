#pragma once
// Devices on the bus that only answer INQUIRY, which is all the bus scan asks of a device that is no
// writer: a disk, a CD-ROM reader. Every other command is refused as not supported (GET
// CONFIGURATION among them, so a type-5 reader is never taken for an MMC writer).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "scsi/opcodes.h"
#include "scsi/scsi_target.h"

class InquiryOnlyDevice : public ScsiTarget {
public:
  InquiryOnlyDevice(uint8_t type, std::string identification)
      : type(type), identification(std::move(identification)) {}
  uint8_t Device_Type() override { return type; }
  ScsiReply Execute(const uint8_t* cdb, uint8_t, uint8_t* data, uint32_t length) override {
    ScsiReply reply;
    if (cdb[0] != scsi::op::Inquiry) {
      reply.outcome = ScsiOutcome::Check_Condition;
      reply.sense[0] = 0x70;
      reply.sense[2] = 5;      // illegal request
      reply.sense[12] = 0x20;  // invalid command operation code
      return reply;
    }
    std::vector<uint8_t> answer(36, ' ');
    answer[0] = type;
    std::memcpy(answer.data() + 8, identification.data(), std::min<size_t>(identification.size(), 28));
    const uint32_t n = std::min<uint32_t>(length, uint32_t(answer.size()));
    std::memcpy(data, answer.data(), n);
    reply.transferred = n;
    return reply;
  }

private:
  uint8_t type;
  std::string identification;  // vendor (8) and product (16)
};

// A CD-ROM reader: device type 5 like an MMC writer.
class CdRomReader final : public InquiryOnlyDevice {
public:
  CdRomReader() : InquiryOnlyDevice(5, "ACME    CD-ROM READER   ") {}
};
