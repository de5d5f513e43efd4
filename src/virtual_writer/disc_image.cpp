/*
 * Stores a disc's blocks in a flat file, each at its block number times the block size. Write
 * finishes its pwrite calls first, then gathers adjoining writes into ranges that a background
 * thread hands to the kernel for early writeback. Read opens the file on demand and gives zeros
 * for whatever was never stored. Close ends the thread before it closes the descriptor.
 */
#include "virtual_writer/disc_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// Widening before the multiplication keeps large block numbers from wrapping at 32 bits.
off_t Offset(uint32_t lba) { return static_cast<off_t>(lba) * DiscImage::Block; }

constexpr off_t Writeback_Chunk = 4 << 20;

}  // namespace

int DiscImage::Prepare_Write(bool fresh) {
  // An already writable descriptor is kept and, for a fresh disc, only truncated; one that Read
  // opened read-only is closed and opened again below.
  if (fd >= 0 && writable) return fresh && ::ftruncate(fd, 0) != 0 ? -1 : 0;
  Close();
  std::error_code ec;
  const auto folder = std::filesystem::path(path).parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (fresh ? O_TRUNC : 0), 0644);
  writable = fd >= 0;
  return writable ? 0 : -1;
}

int DiscImage::Write(uint32_t lba, const uint8_t* data, uint32_t blocks) {
  if (fd < 0 || !writable) return -1;
  size_t left = static_cast<size_t>(blocks) * Block;
  off_t at = Offset(lba);
  while (left > 0) {
    const ssize_t n = ::pwrite(fd, data, left, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    data += n;
    at += n;
    left -= static_cast<size_t>(n);
  }
  const off_t start = Offset(lba);
  // A jump to another place ends the gathered range, so what came before it is queued even when
  // shorter than a chunk.
  if (start != pending_end) {
    Queue_Writeback(pending_start, pending_end);
    pending_start = start;
  }
  pending_end = at;
  if (pending_end - pending_start >= Writeback_Chunk) {
    Queue_Writeback(pending_start, pending_end);
    pending_start = pending_end;
  }
  return 0;
}

void DiscImage::Queue_Writeback(off_t at, off_t end) {
  if (fd < 0 || end <= at) return;
  std::lock_guard<std::mutex> hold(flush_lock);
  if (!flusher.joinable()) {
    flush_stop = false;
    // The thread gets its own copy of the descriptor number, which stays valid because Close joins
    // the thread before closing it.
    const int flush_fd = fd;
    flusher = std::thread([this, flush_fd] {
      std::unique_lock<std::mutex> lock(flush_lock);
      for (;;) {
        flush_ready.wait(lock, [&] { return flush_stop || !flush_queue.empty(); });
        if (flush_queue.empty()) return;
        const auto [from, to] = flush_queue.front();
        flush_queue.pop_front();
        // The lock is released during the system call, so a writer can queue further ranges
        // meanwhile.
        lock.unlock();
        // Starts the writeback only; a file system without it loses nothing but speed.
        ::sync_file_range(flush_fd, from, to - from, SYNC_FILE_RANGE_WRITE);
        lock.lock();
      }
    });
  }
  flush_queue.emplace_back(at, end);
  flush_ready.notify_one();
}

void DiscImage::Stop_Flusher() {
  {
    std::lock_guard<std::mutex> hold(flush_lock);
    flush_stop = true;
    // Dropping queued ranges loses no data, since pwrite has already given it to the kernel; the
    // thread finishes at most the range in hand.
    flush_queue.clear();
  }
  flush_ready.notify_one();
  if (flusher.joinable()) flusher.join();
  pending_start = pending_end = 0;
}

int DiscImage::Write_Zeros(uint32_t lba, uint32_t blocks) {
  const std::vector<uint8_t> zeros(static_cast<size_t>(blocks) * Block, 0);
  return Write(lba, zeros.data(), blocks);
}

int DiscImage::Read(uint32_t lba, uint8_t* data, uint32_t blocks) {
  size_t left = static_cast<size_t>(blocks) * Block;
  if (fd < 0) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    writable = false;
    if (fd < 0) {
      // A missing file reads as a blank disc, all zeros; any other open failure is an error.
      if (errno != ENOENT) return -1;
      std::memset(data, 0, left);
      return 0;
    }
  }
  off_t at = Offset(lba);
  while (left > 0) {
    const ssize_t n = ::pread(fd, data, left, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) {  // past the end of the file: never stored, so zero
      std::memset(data, 0, left);
      return 0;
    }
    data += n;
    at += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

// With no file open for writing there is nothing to flush, which counts as success.
int DiscImage::Sync() { return fd >= 0 && writable && ::fdatasync(fd) != 0 ? -1 : 0; }

void DiscImage::Close() {
  Stop_Flusher();  // before the descriptor it uses goes away
  if (fd >= 0) ::close(fd);
  fd = -1;
  writable = false;
}
