#pragma once
// The drive's write cache, as real CD writers have one: a WRITE completes once its blocks are here,
// and the drive's own thread writes them to the image file in order, in large pieces, while the host
// sends the next ones.
//
// The blocks held are one run of consecutive addresses. While the cache holds blocks only its thread
// writes the image; the command side uses the image again once Land has returned.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "virtual_writer/disc_image.h"

class WriteCache {
public:
  static constexpr uint32_t Block = DiscImage::Block;

  // Room for `capacity` blocks, taken at the first Put.
  WriteCache(DiscImage& image, uint32_t capacity);
  ~WriteCache();  // lands what it holds
  WriteCache(const WriteCache&) = delete;
  WriteCache& operator=(const WriteCache&) = delete;

  // Whether a WRITE of `blocks` blocks can go through the cache; the first call takes the memory
  // and starts the thread, and without them every WRITE goes straight to the image.
  bool Fits(uint32_t blocks);
  // Takes `blocks` blocks for address lba; a run that does not follow the blocks held waits until
  // those have landed, and so does a Put that finds no room. -1 (nothing taken) when a landing has
  // failed and Land has not reported it yet. Only after Fits(blocks).
  int Put(uint32_t lba, const uint8_t* data, uint32_t blocks);
  // Waits until every block held is in the image file. 0, or -1 when a landing failed: *lost is then
  // the first block that did not land; it and every block held after it are gone.
  int Land(uint32_t* lost);
  bool Holding() const;  // blocks not yet in the image file
  // The first block not yet in the image file of a run whose next block is `next`: next itself
  // when nothing is held, the first lost block after a failed landing.
  uint32_t Landed_End(uint32_t next) const;
  bool Failed() const;   // a landing failed that Land has not reported yet

private:
  void Run();
  size_t Bytes() const { return size_t(capacity) * Block; }

  DiscImage& image;
  const uint32_t capacity;
  std::unique_ptr<uint8_t[]> buffer;
  mutable std::mutex lock;
  std::condition_variable work;    // for the drive thread: blocks to land, or stop
  std::condition_variable landed;  // for the command side: blocks landed or dropped
  // Byte counters since the start; positions in the buffer are taken modulo its size.
  uint64_t head = 0;  // first byte not yet landed
  uint64_t tail = 0;  // end of the bytes taken
  uint32_t head_lba = 0;
  bool failed = false;
  uint32_t failed_lba = 0;
  bool idle = false;  // the drive thread waits for work
  bool stop = false;
  std::thread thread;
};
