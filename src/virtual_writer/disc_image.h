#pragma once
// The disc's image file: block n at byte offset n * 2048, holes where nothing was written. Opened
// when first needed; the drive's claim on the disc makes the file and its folders.
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <utility>

class DiscImage {
public:
  static constexpr uint32_t Block = 2048;

  explicit DiscImage(std::string path) : path(std::move(path)) {}
  ~DiscImage() { Close(); }
  DiscImage(const DiscImage&) = delete;
  DiscImage& operator=(const DiscImage&) = delete;

  const std::string& Path() const { return path; }
  // Makes the file ready for writing; `fresh` empties it first (a blank disc). 0 / -1.
  int Prepare_Write(bool fresh);
  int Write(uint32_t lba, const uint8_t* data, uint32_t blocks);
  int Write_Zeros(uint32_t lba, uint32_t blocks);
  // Holes and blocks past the end of the file read as zeros. 0 / -1.
  int Read(uint32_t lba, uint8_t* data, uint32_t blocks);
  int Sync();  // data to stable storage; 0 when nothing is open
  void Close();

private:
  // The drive writes its cache to the medium while the host goes on sending: every few MiB written
  // in a row are handed to a flusher thread that starts their writeback without waiting, so the
  // flush of SYNCHRONIZE CACHE finds little left to do. The write path itself never blocks on it.
  void Queue_Writeback(off_t at, off_t end);
  void Stop_Flusher();

  std::string path;
  int fd = -1;
  bool writable = false;
  off_t pending_start = 0;  // written bytes not yet handed to the flusher
  off_t pending_end = 0;
  std::mutex flush_lock;
  std::condition_variable flush_ready;
  std::deque<std::pair<off_t, off_t>> flush_queue;
  bool flush_stop = false;
  std::thread flusher;
};
