#pragma once
// Takes the first-touch cost of the direct-mode ring (a fault and a page zeroing per page) off the
// builder: a thread of its own makes the pages a little ahead of the fill position present. It
// never writes them, so bytes the builder has already placed cannot be disturbed, and it stays a
// bounded distance ahead, so the memory touched stays close to the image's size.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

class RingToucher {
public:
  // Far enough ahead that the builder never waits for a page (the thread makes several GB/s present,
  // the builder fills a few hundred MB/s), and no further: pages past the image's end are wasted.
  static constexpr size_t Ahead = size_t(4) << 20;  // how far ahead of the fill pages are made
  static constexpr size_t Step = size_t(1) << 20;   // the fill distance between two wake-ups

  // Starts the thread; without it (no thread, or a kernel without the advice) the builder's own
  // writes fault the pages in as before.
  RingToucher(uint8_t* base, size_t bytes);
  ~RingToucher();  // Stop
  // Stops the thread and waits for it: Made() is final after it.
  void Stop();
  RingToucher(const RingToucher&) = delete;
  RingToucher& operator=(const RingToucher&) = delete;

  // The builder has filled the ring up to byte `offset`. Cheap: a store, and a wake-up only when
  // the fill has moved another Step.
  void Filled(size_t offset);

  size_t Made() const { return made.load(std::memory_order_acquire); }  // bytes made present so far

private:
  void Run();
  static constexpr size_t Stopped = ~size_t(0);

  uint8_t* const base;
  const size_t bytes;
  std::atomic<size_t> filled{0};
  std::atomic<size_t> made{0};
  std::atomic<bool> stop{false};
  size_t woken_at = 0;  // the builder's side: the fill position of the last wake-up
  std::thread thread;
};
