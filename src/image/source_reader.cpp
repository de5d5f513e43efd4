// The threads that read the builder's sources ahead of it.
#include "image/source_reader.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>

size_t SourceReader::Read_Up_To(int fd, uint8_t* at, size_t want, int& error) {
  size_t got = 0;
  while (got < want) {
    const ssize_t n = read(fd, at + got, want - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (n == 0) break;
    got += size_t(n);
  }
  return got;
}

SourceReader::SourceReader(std::vector<Item> list, unsigned count) : items(std::move(list)) {
  if (count == 0 || items.empty()) return;
  slots.reset(new (std::nothrow) Slot[Window]);
  if (!slots) return;
  count = unsigned(std::min<size_t>(count, items.size()));
  try {
    for (unsigned i = 0; i < count; ++i) threads.emplace_back([this] { Run(); });
  } catch (...) {
    // Fewer threads, or none: the builder reads what no thread does.
  }
}

SourceReader::~SourceReader() {
  {
    std::lock_guard<std::mutex> guard(lock);
    stopping = true;
  }
  halt.store(true, std::memory_order_relaxed);
  work.notify_all();
  for (std::thread& t : threads) t.join();
  if (!slots) return;
  for (size_t i = 0; i < Window; ++i)
    if (slots[i].ready.load(std::memory_order_acquire) && slots[i].result.fd >= 0) close(slots[i].result.fd);
}

unsigned SourceReader::Threads_For_Host() {
  cpu_set_t set;
  int cpus = 1;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
  // One core stays the builder's, and the writer's threads want one too: on two cores a reader
  // only takes turns with them. More than three readers gain nothing on a small file's open.
  return cpus < 3 ? 0u : unsigned(std::min(cpus - 1, 3));
}

SourceReader::DirCache::~DirCache() {
  if (fd >= 0) close(fd);
}

int SourceReader::Open(const std::string& path, DirCache& dir, int flags) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return open(path.c_str(), flags);
  if (path.compare(0, slash, dir.path) != 0 || dir.path.size() != slash) {
    if (dir.fd >= 0) close(dir.fd);
    dir.path.assign(path, 0, slash);
    dir.fd = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  // A directory that would not open is left to the whole path's open, which tells why.
  if (dir.fd < 0) return open(path.c_str(), flags);
  return openat(dir.fd, path.c_str() + slash + 1, flags);
}

SourceReader::Result SourceReader::Read(size_t index, DirCache& dir) {
  const Item& item = items[index];
  Result r;
  int fd = -1;
  if (no_atime.load(std::memory_order_relaxed)) {
    // Reading for a copy is no use of the file: its access time is left alone where the system lets us.
    fd = Open(item.path, dir, O_RDONLY | O_CLOEXEC | O_NOATIME);
    if (fd < 0 && errno == EPERM) no_atime.store(false, std::memory_order_relaxed);
  }
  if (fd < 0 && !no_atime.load(std::memory_order_relaxed)) fd = Open(item.path, dir, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    r.open_error = errno;
    return r;
  }
  if (item.length > Whole_Limit) {
    r.fd = fd;
    return r;
  }
  try {
    r.data.resize(size_t(item.length) + 1);
  } catch (const std::bad_alloc&) {
    r.fd = fd;  // the builder reads it as it reads a large one
    return r;
  }
  // Asked for one byte past its length: a read that ends at the length has met the file's end, and
  // no further read needs to say so. One that ends sooner is read on, to tell a file that shrank.
  size_t got = 0;
  for (;;) {
    const ssize_t n = read(fd, r.data.data() + got, r.data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      r.read_error = errno;
      break;
    }
    got += size_t(n);
    if (n == 0 || got >= item.length) break;
  }
  r.data.resize(got);
  if (close(fd) != 0) r.close_error = errno;
  return r;
}

void SourceReader::Run() {
  DirCache dir;
  std::unique_lock<std::mutex> guard(lock);
  for (;;) {
    work.wait(guard, [this] {
      return stopping || (next_claim < items.size() && next_claim < next_take.load(std::memory_order_acquire) + Window);
    });
    if (stopping) return;
    // A few files at a time, so that one thread reads a directory's files one after the other.
    const size_t first = next_claim;
    const size_t last = std::min({items.size(), next_take.load(std::memory_order_acquire) + Window, first + Claim});
    next_claim = last;
    guard.unlock();
    // The slots of claimed files are this thread's until it marks them ready: no lock for them.
    for (size_t index = first; index < last; ++index) {
      Slot& slot = slots[index % Window];
      slot.result = Read(index, dir);
      slot.ready.store(true, std::memory_order_release);
      slot.ready.notify_one();
      if (halt.load(std::memory_order_relaxed)) return;
    }
    guard.lock();
  }
}

SourceReader::Result SourceReader::Take() {
  const size_t index = next_take.load(std::memory_order_relaxed);
  if (threads.empty()) {
    next_take.store(index + 1, std::memory_order_relaxed);
    return Read(index, own_dir);
  }
  Slot& slot = slots[index % Window];
  slot.ready.wait(false, std::memory_order_acquire);
  Result r = std::move(slot.result);
  slot.result = Result();
  slot.ready.store(false, std::memory_order_relaxed);
  next_take.store(index + 1, std::memory_order_release);
  if ((index + 1) % Claim == 0) {
    // Room for another claim: told under the lock, so that no thread between its check and its
    // wait misses it.
    { std::lock_guard<std::mutex> guard(lock); }
    work.notify_all();
  }
  return r;
}
