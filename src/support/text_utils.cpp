#include "support/text_utils.h"

#include <cstdint>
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

namespace {
// Bytes of the well-formed UTF-8 character at p (at most n bytes there) that is no control
// character; 0 when there is none.
size_t Printable_Utf8(const unsigned char* p, size_t n) {
  const unsigned char c = p[0];
  size_t length;
  uint32_t code;
  if (c >= 0xC2 && c <= 0xDF) length = 2, code = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) length = 3, code = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4) length = 4, code = c & 0x07;
  else return 0;
  if (n < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (p[i] & 0x3F);
  }
  // Overlong forms, surrogates and the C1 controls (U+0080 to U+009F) are not shown as they are.
  static constexpr uint32_t least[5] = {0, 0, 0xA0, 0x800, 0x10000};
  if (code < least[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  return length;
}
}  // namespace

std::string Visible_Text(const char* text, size_t max) {
  std::string out;
  if (!text) return out;
  const size_t n = strnlen(text, max);
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  out.reserve(n);
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c >= 0x20 && c < 0x7F) {
      out += char(c);
      ++i;
    } else if (const size_t length = c >= 0x80 ? Printable_Utf8(p + i, n - i) : 0) {
      out.append(text + i, length);
      i += length;
    } else {
      static constexpr char hex[] = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0x0F];
      ++i;
    }
  }
  return out;
}
