/*
 * Runs a RingToucher over an anonymous memory mapping and checks two things: how far ahead of the
 * reported fill it makes pages present, and that it leaves bytes already written as they were. The
 * tests move the toucher on through Filled, poll Made for its progress and ask the kernel which
 * pages are really there. Each toucher is declared after its mapping, so it is destroyed before
 * the memory is unmapped.
 */
#include "device/ring_toucher.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {

struct Mapping {
  explicit Mapping(size_t bytes) : bytes(bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
  }
  ~Mapping() {
    if (base) munmap(base, bytes);
  }
  // Pages of [from, to) that are present.
  size_t Resident(size_t from, size_t to) const {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in((to - from + page - 1) / page);
    if (mincore(base + from, to - from, in.data()) != 0) return 0;
    size_t n = 0;
    for (unsigned char c : in) n += c & 1;
    return n * page;
  }
  size_t bytes;
  uint8_t* base;
};

bool Wait_For(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

constexpr size_t MiB = size_t(1) << 20;

TEST(RingToucher, KeepsABoundedDistanceAheadOfTheFill) {
  const size_t bytes = 256 * MiB;
  Mapping ring(bytes);
  ASSERT_NE(ring.base, nullptr);
  RingToucher toucher(ring.base, bytes);
  ASSERT_TRUE(Wait_For([&] { return toucher.Made() >= RingToucher::Ahead; })) << "pages made before any fill";
  // The poll ends as soon as Made reaches Ahead; the pause gives the thread time to run on, which
  // the equality would then show.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(toucher.Made(), RingToucher::Ahead) << "nothing further until the fill moves";
  // (a huge page at the edge may reach one page size further)
  EXPECT_EQ(ring.Resident(RingToucher::Ahead + 2 * MiB, bytes), 0u) << "memory beyond stays untouched";

  toucher.Filled(100 * MiB);
  ASSERT_TRUE(Wait_For([&] { return toucher.Made() >= 100 * MiB + RingToucher::Ahead; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(toucher.Made(), 100 * MiB + RingToucher::Ahead);
  EXPECT_EQ(ring.Resident(0, 100 * MiB + RingToucher::Ahead), 100 * MiB + RingToucher::Ahead);

  // 255 of 256 MiB filled: the usual distance is cut at the end of the ring.
  toucher.Filled(bytes - MiB);
  ASSERT_TRUE(Wait_For([&] { return toucher.Made() == bytes; })) << "and never past the end";
}

TEST(RingToucher, NeverChangesBytesTheFillHasPlaced) {
  // The fill writes a pattern while the toucher works just ahead of it; small steps make the two
  // meet inside the same pages.
  const size_t bytes = 96 * MiB;
  Mapping ring(bytes);
  ASSERT_NE(ring.base, nullptr);
  {
    RingToucher toucher(ring.base, bytes);
    // 61440 is no divisor of 96 MiB, so the last step is only 24576 bytes.
    for (size_t at = 0; at < bytes; at += 61440) {
      const size_t n = std::min<size_t>(61440, bytes - at);
      // One marker per 512 bytes: 1, 8, 15 and so on, modulo 256, repeating only after 128 KiB.
      for (size_t i = 0; i < n; i += 512) ring.base[at + i] = uint8_t((at + i) / 512 * 7 + 1);
      toucher.Filled(at + n);
    }
  }  // stops and joins here
  for (size_t i = 0; i < bytes; i += 512) ASSERT_EQ(ring.base[i], uint8_t(i / 512 * 7 + 1)) << i;
}

}  // namespace
