// Conversions between CD paths and path keys, and the names of the work files.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "image/cd_image.h"
#include "support/message_pump.h"

namespace {
// The work directory holds at most 255 characters; a separator and the longest work file name
// always fit behind it.
char work_path[512];

bool Separator(char c) { return c == '\\' || c == '/'; }
}  // namespace

void CDImage_C::Make_Key(Dir_Key& key, const char* cd_path) {
  Service_Messages();
  std::memset(&key, 0, sizeof key);
  int depth = 0;
  const char* p = cd_path ? cd_path : "";
  while (*p) {
    while (Separator(*p)) ++p;
    if (!*p) break;
    const char* end = p;
    while (*end && !Separator(*end)) ++end;
    // Components past the eighth are counted, not stored; the caller refuses such a depth.
    if (depth < Dir_Key::Max_Depth) {
      char* slot = key.Names[depth];
      const size_t n = std::min(size_t(end - p), size_t(Dir_Key::Name_Size - 1));
      for (size_t i = 0; i < n; ++i) slot[i] = (p[i] >= 'a' && p[i] <= 'z') ? char(p[i] - 'a' + 'A') : p[i];
    }
    ++depth;
    p = end;
  }
  key.Depth = uint8_t(depth > 255 ? 255 : depth);
}

void CDImage_C::Key_Path(const Dir_Key& key, int16_t n, char* text, size_t size) {
  Service_Messages();
  if (size == 0) return;
  if (n < 0) n = 1;
  if (n > Dir_Key::Max_Depth) n = Dir_Key::Max_Depth;
  size_t at = 0;
  for (int k = 0; k < n; ++k) {
    const char* name = key.Names[k];
    const size_t len = strnlen(name, Dir_Key::Name_Size);
    if (k > 0 && at + 1 < size) text[at++] = '\\';
    const size_t take = std::min(len, size - 1 - at);
    std::memcpy(text + at, name, take);
    at += take;
  }
  text[at] = 0;
}

const char* CDImage_C::Work_Path(const char* directory, const char* name) {
  std::snprintf(work_path, sizeof work_path, "%s/%s", directory, name);
  return work_path;
}
