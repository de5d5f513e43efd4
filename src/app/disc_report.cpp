#include "app/disc_report.h"

#include <cstdio>
#include <ctime>

const char* const Session_Header = "  Ses  Trks         Start         Length";

namespace {
// Blocks as bytes, wrapped to a signed 32-bit number as the display has always shown them.
long Bytes_Of(uint32_t blocks) { return long(int32_t(blocks * 2048u)); }
}  // namespace

std::string Bytes_Available_Line(int32_t blocks) {
  // A full disc's next writable address may lie past its lead-out (the gap before a next session
  // does not fit): nothing is available then, and a large disc's bytes must not wrap either.
  const long long bytes = blocks > 0 ? (long long)blocks * 2048 : 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "Bytes Available: %lld", bytes);
  return buf;
}

std::string Session_Line(int32_t session, int32_t tracks, int32_t last_start, int32_t last_length,
                         bool incomplete) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%5d%5d%15ld%15ld", int(session), int(tracks),
                Bytes_Of(uint32_t(last_start)), Bytes_Of(uint32_t(last_length)));
  return std::string(buf) + (incomplete ? " (incomplete)" : "");
}

std::string Volume_Space_Text(const PriVolDesc& desc) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld", Bytes_Of(desc.Volume_Space));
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
