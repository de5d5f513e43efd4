#include "app/disc_report.h"

#include <cstdio>
#include <ctime>

const char* const Session_Header = "  Ses  Trks         Start         Length";

std::string Bytes_Available_Line(int32_t blocks) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "Bytes Available: %ld", long(int32_t(uint32_t(blocks) * 2048u)));
  return buf;
}

std::string Session_Line(int32_t session, int32_t tracks, int32_t last_start, int32_t last_length) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%5d%5d%15ld%15ld", int(session), int(tracks),
                long(int32_t(uint32_t(last_start) * 2048u)), long(int32_t(uint32_t(last_length) * 2048u)));
  return buf;
}

std::string Volume_Space_Text(const PriVolDesc& desc) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld", long(int32_t(desc.Volume_Space * 2048u)));
  return buf;
}

std::string Creation_Time_Text(const PriVolDesc& desc) {
  const std::time_t t = std::time_t(desc.Created.Time);
  std::tm local = {};
  char buf[32] = {};
  if (!localtime_r(&t, &local) || !asctime_r(&local, buf)) return "";
  std::string text(buf);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}
