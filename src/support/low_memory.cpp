/*
 * Lends page-aligned blocks from a pool that Init fills once, so a later request never reaches the
 * allocator. Allocate gets a handle from Take, splits it into segment and selector, and zeroes the
 * bytes asked for; Free passes the handle to Give_Back. The high half of a handle is the pool
 * index, which lets Address and Resolve find the block without a search.
 */
#include "support/low_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "support/error_queue.h"

LowMemoryPool_C Low_Memory_Pool;

// A handle carries the real-mode segment (the pool index) in its high half and the selector
// (index + 1, so no valid handle is 0) in its low half.
static uint32_t Make_Handle(int index) { return (uint32_t(index) << 16) | uint32_t(index + 1); }

LowMemoryPool_C::~LowMemoryPool_C() { Release_All(); }

// Frees lent-out blocks too, so no LowMemory_C may still use its Address when this runs, be it
// from Init or from the destructor.
void LowMemoryPool_C::Release_All() {
  for (Entry& e : entries) {
    if (e.memory) {
      if (e.locked) munlock(e.memory, e.size);
      std::free(e.memory);
    }
    e = Entry{};
  }
}

int LowMemoryPool_C::Init() {
  Release_All();
  const long page = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
  int result = 0;
  for (int i = 0; i < Entries; ++i) {
    const uint16_t size = i < 10 ? Small_Size : Large_Size;
    void* p = nullptr;
    if (posix_memalign(&p, size_t(page), size) != 0 || !p) {
      // A failed block keeps handle 0, which Take and Resolve skip; the remaining blocks are still
      // tried.
      result = -1;
      continue;
    }
    std::memset(p, 0, size);
    entries[i].memory = static_cast<uint8_t*>(p);
    entries[i].size = size;
    entries[i].handle = Make_Handle(i);
    // Best effort: the kernel pins pages during I/O anyway, so a refused lock is not a failure.
    entries[i].locked = mlock(p, size) == 0;
  }
  return result;
}

uint32_t LowMemoryPool_C::Take(uint16_t size) {
  for (Entry& e : entries) {
    // First fit, with the ten small blocks ahead of the large one: a request for 2048 bytes gets a
    // small block while one is free, one for 2049 fits only entry 10.
    if (e.handle != 0 && e.size >= size && !e.in_use) {
      e.in_use = 1;
      return e.handle;
    }
  }
  return 0;
}

int LowMemoryPool_C::Give_Back(uint32_t handle) {
  for (Entry& e : entries) {
    if (e.handle != 0 && e.handle == handle && e.in_use) {
      e.in_use = 0;
      return 0;
    }
  }
  Program_Error(ErrQ, "Invalid handle passed to low memory pool free");
  return -1;
}

uint8_t* LowMemoryPool_C::Resolve(uint16_t segment, uint16_t* size) const {
  if (segment >= Entries || entries[segment].handle == 0) return nullptr;
  if (size) *size = entries[segment].size;
  return entries[segment].memory;
}

uint8_t* LowMemoryPool_C::Address(uint32_t handle) const {
  const uint16_t segment = uint16_t(handle >> 16);
  if (segment >= Entries || entries[segment].handle != handle) return nullptr;
  return entries[segment].memory;
}

int LowMemory_C::Allocate(uint16_t size) {
  Size = size;
  Handle = Low_Memory_Pool.Take(size);
  if (Handle == 0) {
    User_Message(ErrQ, "Did not allocate enough memory at program startup");
    User_Message(ErrQ, "This is a program error");
    return -1;
  }
  Selector = uint16_t(Handle & 0xFFFF);
  Segment = uint16_t(Handle >> 16);
  Real_Offset = 0;
  Real_Segment = Segment;
  Address = Low_Memory_Pool.Address(Handle);
  // Only the requested bytes are cleared; the rest of the block may hold an earlier borrower's
  // data.
  std::memset(Address, 0, size);
  Allocated = 1;
  return 0;
}

void LowMemory_C::Free() {
  if (Allocated != 1) return;
  if (Low_Memory_Pool.Give_Back(Handle) != 0) User_Message(ErrQ, "Unable to free low memory");
  Allocated = 0;
}
