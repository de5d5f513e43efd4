#include "support/text_utils.h"

#include <cstring>

namespace {
// Each result holds at most the whole input's last component; 256 covers every caller's fields.
char base_buf[257];
char ext_buf[257];

void Copy_Upper(char* dst, const char* src, size_t n) {
  if (n > 256) n = 256;
  for (size_t i = 0; i < n; ++i) {
    char c = src[i];
    dst[i] = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
  }
  dst[n] = 0;
}
}  // namespace

int Split_Name(const char* name, char** base, char** ext) {
  if (!name) name = "";
  const size_t len = std::strlen(name);
  size_t start = 0;
  long last_dot = -1;
  for (size_t i = 0; i < len; ++i) {
    if (name[i] == '\\' || name[i] == '/') start = i + 1;
    if (name[i] == '.') last_dot = long(i);
  }
  if (last_dot >= long(start)) {
    Copy_Upper(base_buf, name + start, size_t(last_dot) - start);
    Copy_Upper(ext_buf, name + last_dot + 1, len - size_t(last_dot) - 1);
  } else {
    Copy_Upper(base_buf, name + start, len - start);
    ext_buf[0] = 0;
  }
  *base = base_buf;
  *ext = ext_buf;
  return 0;
}

int Find_Nth(const char* text, char c, int n) {
  if (!text || !text[0]) return -1;
  if (text[0] == c) return 0;
  int seen = 0;
  for (int i = 1; text[i]; ++i)
    if (text[i] == c && ++seen == n) return i;
  return -1;
}

void Copy_Text(char* dst, const char* src, unsigned size) {
  if (size == 0) return;
  std::memset(dst, 0, size);
  if (src) std::strncpy(dst, src, size - 1);
}
