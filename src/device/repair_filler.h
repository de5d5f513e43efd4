#pragma once
// The blocks Fix CD writes into the unwritten end of a track. They carry a mark of their own, so a
// later query tells a session that was cut short and filled from one whose blocks are merely zero.
#include <cstdint>
#include <cstring>

inline constexpr char Repair_Filler_Mark[] = "STARLOOM FIX CD FILLER BLOCK";

// block: 2048 bytes, all of them set.
inline void Fill_Repair_Block(uint8_t* block, size_t size) {
  std::memset(block, 0, size);
  std::memcpy(block, Repair_Filler_Mark, sizeof Repair_Filler_Mark);
}

inline bool Is_Repair_Block(const uint8_t* block) {
  return std::memcmp(block, Repair_Filler_Mark, sizeof Repair_Filler_Mark) == 0;
}
