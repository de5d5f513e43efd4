#pragma once
// Big- and little-endian fields in byte buffers: SCSI command blocks and replies are big-endian,
// SRBs and the record kit's keys little-endian, ISO 9660 both. One place for all of them, pointer
// first; header-only, so the lowest layers may use it without linking anything.
#include <cstdint>

namespace byte_order {

inline constexpr uint16_t Get_BE16(const uint8_t* p) { return uint16_t(uint16_t(p[0]) << 8 | p[1]); }
inline constexpr uint32_t Get_BE24(const uint8_t* p) {
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[2]);
}
inline constexpr uint32_t Get_BE32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline constexpr uint16_t Get_LE16(const uint8_t* p) { return uint16_t(p[0] | uint16_t(p[1]) << 8); }
inline constexpr uint32_t Get_LE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline constexpr void Put_BE16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
inline constexpr void Put_BE24(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 16);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v);
}
inline constexpr void Put_BE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
inline constexpr void Put_LE16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline constexpr void Put_LE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

}  // namespace byte_order
