#pragma once
// Building the drive's answers: good with a transfer count, or check condition with fixed sense.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "scsi/scsi_target.h"
#include "scsi/sense_codes.h"
#include "support/byte_order.h"

inline ScsiReply Good(uint32_t transferred = 0) {
  ScsiReply r;
  r.transferred = transferred;
  return r;
}

// `information` is the block address the error is about, where there is one.
inline ScsiReply Check(uint8_t key, uint8_t code, bool deferred = false, uint32_t information = 0) {
  ScsiReply r;
  r.outcome = ScsiOutcome::Check_Condition;
  r.sense[0] = deferred ? Sense::Deferred_Error : Sense::Current_Error;
  r.sense[2] = key & 0x0F;
  byte_order::Put_BE32(r.sense + 3, information);
  r.sense[7] = Sense::Length - 8;  // additional sense length
  r.sense[12] = code;
  return r;
}

// Copies a prepared answer into the caller's buffer, as much as both the allocation length and the
// buffer allow.
inline ScsiReply Answer(const uint8_t* bytes, uint32_t size, uint32_t allocation, uint8_t* data, uint32_t length) {
  const uint32_t n = std::min({size, allocation, data ? length : 0u});
  if (n > 0) std::memcpy(data, bytes, n);
  return Good(n);
}
