#include "device/ring_toucher.h"

#include <sys/mman.h>

#include <algorithm>
#include <system_error>

namespace {
// Pages made present per call: short enough that a stop request is noticed soon, and that the
// process's map, held for the call, is soon free for the threads that map memory.
constexpr size_t Populate_Chunk = size_t(2) << 20;
}  // namespace

RingToucher::RingToucher(uint8_t* base, size_t bytes) : base(base), bytes(bytes) {
  try {
    thread = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // No thread: the pages come in as the builder reaches them.
  }
}

RingToucher::~RingToucher() { Stop(); }

void RingToucher::Stop() {
  stop.store(true, std::memory_order_release);
  filled.store(Stopped, std::memory_order_release);  // a waiter wakes only for a changed value
  filled.notify_one();
  if (thread.joinable()) thread.join();
}

void RingToucher::Filled(size_t offset) {
  if (offset < woken_at + Step && offset >= woken_at) return;
  woken_at = offset;
  filled.store(offset, std::memory_order_release);
  filled.notify_one();
}

void RingToucher::Run() {
  size_t done = 0;
  size_t seen = 0;  // the furthest fill heard of; after a wrap every page is present anyway
  for (;;) {
    const size_t now = filled.load(std::memory_order_acquire);
    if (stop.load(std::memory_order_acquire)) return;
    seen = std::max(seen, now);
    const size_t target = std::min(bytes, seen + std::min(Ahead, bytes));
    if (done >= target) {
      filled.wait(now, std::memory_order_acquire);
      continue;
    }
    const size_t n = std::min(target - done, Populate_Chunk);
    // Populating writable faults the pages in without changing a byte of them.
    if (madvise(base + done, n, MADV_POPULATE_WRITE) != 0) return;  // not offered, or memory short
    done += n;
    made.store(done, std::memory_order_release);
    if (done >= bytes) return;
  }
}
