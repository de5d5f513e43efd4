#pragma once
// The low memory pool: 11 fixed blocks taken once at device-layer start and lent out for the rest of
// the program's life. A block's "real-mode address" is its token (pool index as segment, offset 0),
// which the ASPI manager resolves back to the block.
#include <cstdint>

class LowMemoryPool_C {
public:
  static constexpr int Entries = 11;
  static constexpr uint16_t Small_Size = 2048;
  static constexpr uint16_t Large_Size = 61440;

  LowMemoryPool_C() = default;
  ~LowMemoryPool_C();
  LowMemoryPool_C(const LowMemoryPool_C&) = delete;
  LowMemoryPool_C& operator=(const LowMemoryPool_C&) = delete;

  int Init();                       // 0, or -1 if any allocation failed
  uint32_t Take(uint16_t size);     // handle, or 0 when no free block is large enough
  int Give_Back(uint32_t handle);   // 0, or -1 when the handle is not a lent-out block

  // The block behind a real-mode segment, or null when the segment names no allocated block.
  uint8_t* Resolve(uint16_t segment, uint16_t* size = nullptr) const;
  // Protected-mode address of a handle's block.
  uint8_t* Address(uint32_t handle) const;

private:
  struct Entry {
    uint32_t handle = 0;
    uint16_t size = 0;
    uint8_t in_use = 0;
    uint8_t* memory = nullptr;
    bool locked = false;
  };
  void Release_All();
  Entry entries[Entries];
};

extern LowMemoryPool_C Low_Memory_Pool;

class LowMemory_C {
public:
  LowMemory_C() = default;
  ~LowMemory_C() { Free(); }
  LowMemory_C(const LowMemory_C&) = delete;
  LowMemory_C& operator=(const LowMemory_C&) = delete;

  int Allocate(uint16_t size);  // 0 / -1
  void Free();

  uint32_t Handle = 0;
  uint8_t* Address = nullptr;   // protected-mode address
  uint16_t Real_Offset = 0;
  uint16_t Real_Segment = 0;
  uint16_t Selector = 0;
  uint16_t Segment = 0;
  uint16_t Size = 0;
  uint8_t Allocated = 0;
};
