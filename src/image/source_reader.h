#pragma once
// Reads the new files' sources ahead of the image builder on a few threads, in the order the builder
// takes them, so that for many small files it only copies bytes that are already in memory. A small
// file is read whole (one byte past its length, to tell that it grew); a large one is only opened and
// the builder reads it straight into the output. The threads say nothing: every failure comes back
// with its number, and the builder reports it when it reaches that file.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class SourceReader {
public:
  static constexpr uint32_t Whole_Limit = 65536;  // files up to this length are read whole
  static constexpr size_t Window = 256;           // files read ahead of the builder at most
  static constexpr size_t Claim = 8;              // files a thread takes on at once

  struct Item {
    std::string path;
    uint32_t length;
  };
  struct Result {
    int open_error = 0;   // the open failed with this number
    int fd = -1;          // a large file, opened: the builder reads it and closes it
    std::vector<uint8_t> data;  // a small file's bytes (length + 1 of them when it grew)
    int read_error = 0;   // the read failed with this number after the bytes in data
    int close_error = 0;  // a small file's close failed with this number
  };

  // threads: 0 reads nothing ahead; every Take then opens (and reads) on the caller's thread.
  SourceReader(std::vector<Item> items, unsigned threads);
  ~SourceReader();  // stops the threads; files opened but not taken are closed
  SourceReader(const SourceReader&) = delete;
  SourceReader& operator=(const SourceReader&) = delete;

  size_t Count() const { return items.size(); }
  const Item& At(size_t index) const { return items[index]; }
  // The next file's result, in order, waiting for it when it is not read yet.
  Result Take();

  // The readers (and directory listers) to use beside the builder on the cores this process may
  // run on: none on one or two.
  static unsigned Threads_For_Host();
  // Reads until want bytes, the data's end or a failure (its number in error); the bytes read.
  static size_t Read_Up_To(int fd, uint8_t* at, size_t want, int& error);

private:
  struct Slot {
    std::atomic<bool> ready{false};  // set by the thread that read it, cleared by the taker
    Result result;
  };
  // The directory of the file read last, kept open so that the next file of it resolves one name.
  struct DirCache {
    std::string path;
    int fd = -1;
    ~DirCache();
  };
  void Run();
  Result Read(size_t index, DirCache& dir);
  int Open(const std::string& path, DirCache& dir, int flags);

  std::vector<Item> items;
  std::unique_ptr<Slot[]> slots;  // Window of them, by index modulo Window
  std::mutex lock;
  std::condition_variable work;
  size_t next_claim = 0;               // the next file a thread reads (under the lock)
  std::atomic<size_t> next_take{0};    // the next file the builder takes
  bool stopping = false;               // under the lock
  std::atomic<bool> halt{false};       // the same, for a thread between two files of its claim
  DirCache own_dir;          // the builder's, when no thread reads
  std::atomic<bool> no_atime{true};  // dropped once the system refuses O_NOATIME for a file not ours
  std::vector<std::thread> threads;
};
