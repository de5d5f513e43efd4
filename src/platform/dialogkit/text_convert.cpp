#include "platform/dialogkit/text_convert.h"

#include <cstring>

int Copy_Utf8(const std::string& text, char* buf, int size) {
  if (!buf || size < 1) return 0;
  size_t n = text.size();
  if (n > size_t(size - 1)) {
    n = size_t(size - 1);
    // Back off continuation bytes so the cut falls before a character, not inside it.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(buf, text.data(), n);
  buf[n] = 0;
  return int(n);
}
