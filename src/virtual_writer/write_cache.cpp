#include "virtual_writer/write_cache.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

namespace {
// Large enough that the file system sees few, long writes; small enough that room comes back in
// steps while the host keeps sending.
constexpr size_t Max_Piece = 2u << 20;
}  // namespace

WriteCache::WriteCache(DiscImage& image, uint32_t capacity) : image(image), capacity(capacity) {}

WriteCache::~WriteCache() {
  {
    std::lock_guard hold(lock);
    stop = true;
  }
  work.notify_one();
  if (thread.joinable()) thread.join();  // the thread lands everything before it ends
}

bool WriteCache::Fits(uint32_t blocks) {
  if (blocks > capacity) return false;
  std::lock_guard hold(lock);
  if (thread.joinable()) return true;
  buffer.reset(new (std::nothrow) uint8_t[Bytes()]);
  if (!buffer) return false;
  try {
    thread = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    buffer.reset();
    return false;
  }
  return true;
}

int WriteCache::Put(uint32_t lba, const uint8_t* data, uint32_t blocks) {
  const size_t n = size_t(blocks) * Block;
  std::unique_lock hold(lock);
  if (failed) return -1;
  if (head != tail && lba != head_lba + (tail - head) / Block) landed.wait(hold, [&] { return head == tail; });
  landed.wait(hold, [&] { return failed || Bytes() - (tail - head) >= n; });
  if (failed) return -1;
  if (head == tail) head_lba = lba;
  // The bytes behind tail are this side's until tail moves past them, so the copy needs no lock.
  const size_t at = tail % Bytes();
  hold.unlock();
  const size_t first = std::min(n, Bytes() - at);
  std::memcpy(buffer.get() + at, data, first);
  std::memcpy(buffer.get(), data + first, n - first);
  hold.lock();
  if (failed) return -1;
  tail += n;
  const bool wake = idle;
  hold.unlock();
  if (wake) work.notify_one();
  return 0;
}

void WriteCache::Run() {
  std::unique_lock hold(lock);
  for (;;) {
    idle = true;
    work.wait(hold, [&] { return stop || head != tail; });
    idle = false;
    if (head == tail) return;
    const size_t at = head % Bytes();
    const size_t n = std::min({size_t(tail - head), Bytes() - at, Max_Piece});
    const uint32_t lba = head_lba;
    hold.unlock();
    const int written = image.Write(lba, buffer.get() + at, uint32_t(n / Block));
    hold.lock();
    if (written == 0) {
      head += n;
      head_lba += uint32_t(n / Block);
    } else {
      // The image refuses the blocks: these and every later one are lost, and the next command
      // hears of it.
      failed = true;
      failed_lba = lba;
      head = tail;
    }
    landed.notify_all();
  }
}

int WriteCache::Land(uint32_t* lost) {
  std::unique_lock hold(lock);
  landed.wait(hold, [&] { return head == tail; });
  if (!failed) return 0;
  failed = false;
  *lost = failed_lba;
  return -1;
}

bool WriteCache::Holding() const {
  std::lock_guard hold(lock);
  return head != tail;
}

uint32_t WriteCache::Landed_End(uint32_t next) const {
  std::lock_guard hold(lock);
  if (failed) return failed_lba;
  return head == tail ? next : head_lba;
}

bool WriteCache::Failed() const {
  std::lock_guard hold(lock);
  return failed;
}
