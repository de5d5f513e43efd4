/*
 * Scans a meminfo file for its MemAvailable line and converts that figure to whole pages; out is
 * written only on success.
 */
#include "platform/host/memory_info.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

uint64_t Page_Size() {
  const long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? uint64_t(size) : 4096;
}

int Memory_Figures(MemoryFigures* out, const std::string& meminfo_file, uint64_t page_size) {
  if (!out || page_size == 0) return -1;
  std::ifstream in(meminfo_file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key, number, unit;
    if (!(fields >> key >> number >> unit) || key != "MemAvailable:" || unit != "kB") continue;
    // strtoull would accept a sign and wrap a negative number, so only digits pass.
    if (number.find_first_not_of("0123456789") != std::string::npos) return -1;
    errno = 0;
    const unsigned long long kib = std::strtoull(number.c_str(), nullptr, 10);
    if (errno == ERANGE || kib > std::numeric_limits<uint64_t>::max() / 1024) return -1;
    // Division rounds down: 10 kB with 4096-byte pages gives 2 pages.
    out->free_pages = kib * 1024 / page_size;
    out->page_size = page_size;
    return 0;
  }
  return -1;
}
