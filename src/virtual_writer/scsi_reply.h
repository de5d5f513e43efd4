#pragma once
// Building the drive's answers: good with a transfer count, or check condition with fixed sense.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/aspi/scsi_target.h"
#include "virtual_writer/sense_codes.h"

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
  r.sense[3] = static_cast<uint8_t>(information >> 24);
  r.sense[4] = static_cast<uint8_t>(information >> 16);
  r.sense[5] = static_cast<uint8_t>(information >> 8);
  r.sense[6] = static_cast<uint8_t>(information);
  r.sense[7] = Sense::Length - 8;  // additional sense length
  r.sense[12] = code;
  return r;
}

inline uint32_t Get_BE16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }
inline uint32_t Get_BE24(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 16 | Get_BE16(p + 1); }
inline uint32_t Get_BE32(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 24 | Get_BE24(p + 1); }
inline void Put_BE16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void Put_BE32(uint8_t* p, uint32_t v) {
  Put_BE16(p, v >> 16);
  Put_BE16(p + 2, v);
}

// Copies a prepared answer into the caller's buffer, as much as both the allocation length and the
// buffer allow.
inline ScsiReply Answer(const uint8_t* bytes, uint32_t size, uint32_t allocation, uint8_t* data, uint32_t length) {
  const uint32_t n = std::min({size, allocation, data ? length : 0u});
  if (n > 0) std::memcpy(data, bytes, n);
  return Good(n);
}
