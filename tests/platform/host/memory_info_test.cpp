/*
 * Feeds Memory_Figures small files in the style of /proc/meminfo to check its arithmetic and its
 * refusals, then calls it with its defaults on the running machine.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/temp_dir.h"
#include "platform/host/memory_info.h"

namespace {

TEST(MemoryInfo, FreePagesAreMemAvailableOverThePageSize) {
  TempDir dir;
  const auto file = dir.Write("meminfo",
                              "MemTotal:       16283528 kB\n"
                              "MemFree:          500000 kB\n"
                              "MemAvailable:    8000000 kB\n"
                              "Buffers:          123456 kB\n");
  MemoryFigures m;
  ASSERT_EQ(Memory_Figures(&m, file.string(), 4096), 0);
  // 8000000 kB * 1024 / 4096 = 2000000 pages; MemFree would have given 125000.
  EXPECT_EQ(m.free_pages, 2000000u);
  EXPECT_EQ(m.page_size, 4096u);
  ASSERT_EQ(Memory_Figures(&m, file.string(), 65536), 0);
  EXPECT_EQ(m.free_pages, 125000u);
  // Beyond 4 GiB the figures stay exact.
  const auto big = dir.Write("big", "MemAvailable: 1073741824 kB\n");
  ASSERT_EQ(Memory_Figures(&m, big.string(), 4096), 0);
  // 1073741824 kB is 2^40 bytes, and 2^40 / 4096 = 2^28 pages; 32-bit byte arithmetic would lose
  // it.
  EXPECT_EQ(m.free_pages, 268435456u);
}

TEST(MemoryInfo, UnusableFilesAreFailures) {
  TempDir dir;
  // Each text breaks one thing: the line is missing, the number has a stray letter, the unit is
  // not kB, the number is absent or too large for 64 bits, or the file is empty.
  const char* bad[] = {
      "MemTotal: 1000 kB\nMemFree: 500 kB\n",  // no MemAvailable (old kernels)
      "MemAvailable: 12x kB\n",
      "MemAvailable: 1000 MB\n",
      "MemAvailable:\n",
      "MemAvailable: 99999999999999999999999 kB\n",
      "",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    MemoryFigures m;
    EXPECT_EQ(Memory_Figures(&m, dir.Write("meminfo", text).string(), 4096), -1);
  }
  MemoryFigures m;
  EXPECT_EQ(Memory_Figures(&m, (dir / "missing").string()), -1);
  EXPECT_EQ(Memory_Figures(nullptr, dir.Write("ok", "MemAvailable: 8 kB\n").string()), -1);
}

TEST(MemoryInfo, ThisMachinesFigures) {
  MemoryFigures m;
  ASSERT_EQ(Memory_Figures(&m), 0);
  EXPECT_EQ(m.page_size, uint64_t(sysconf(_SC_PAGESIZE)));
  EXPECT_GT(m.free_pages, 0u);
}

}  // namespace
