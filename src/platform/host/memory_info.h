#pragma once
// The memory figures the write engine sizes its ring from.
#include <cstdint>
#include <string>

struct MemoryFigures {
  uint64_t free_pages = 0;  // memory available for new allocations, in pages
  uint64_t page_size = 0;   // bytes
};

uint64_t Page_Size();

// Free pages are MemAvailable of the meminfo file divided by the page size. 0 with the figures, or -1
// when the file cannot be read or gives no MemAvailable in kB.
int Memory_Figures(MemoryFigures* out, const std::string& meminfo_file = "/proc/meminfo",
                   uint64_t page_size = Page_Size());
