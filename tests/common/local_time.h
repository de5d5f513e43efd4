#pragma once
// Local time in tests: a time zone pinned for one test, and seconds for a local calendar time.
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

class Zone {
public:
  explicit Zone(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved = old, had = true;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~Zone() {
    if (had) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
  }
  Zone(const Zone&) = delete;
  Zone& operator=(const Zone&) = delete;

private:
  std::string saved;
  bool had = false;
};

// The zone decides daylight saving.
inline int32_t Local(int y, int mo, int d, int h, int mi, int s) {
  std::tm t{};
  t.tm_year = y - 1900, t.tm_mon = mo - 1, t.tm_mday = d, t.tm_hour = h, t.tm_min = mi, t.tm_sec = s;
  t.tm_isdst = -1;
  return int32_t(std::mktime(&t));
}
