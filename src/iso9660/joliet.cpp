#include "iso9660/joliet.h"

#include <cstring>

namespace {

constexpr char32_t Bad = 0xFFFFFFFF;  // an invalid byte: it stands for itself and one '_'

// The next character of utf8 from at (advanced past it), or Bad for a byte that starts no valid
// sequence, in which case at moves past that byte alone so the next one is tried afresh.
char32_t Next_Char(std::string_view utf8, size_t& at) {
  const auto byte = [&](size_t i) { return uint8_t(utf8[i]); };
  const uint8_t b0 = byte(at);
  if (b0 < 0x80) {
    ++at;
    return b0;
  }
  size_t n;
  char32_t c, min;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    ++at;
    return Bad;
  }
  if (utf8.size() - at < n) {
    ++at;
    return Bad;
  }
  for (size_t i = 1; i < n; ++i) {
    const uint8_t b = byte(at + i);
    if ((b & 0xC0) != 0x80) {
      ++at;
      return Bad;
    }
    c = c << 6 | (b & 0x3F);
  }
  // Overlong forms, encoded surrogates and values past Unicode are no characters.
  if (c < min || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
    ++at;
    return Bad;
  }
  at += n;
  return c;
}

void Put_Unit(std::string& out, char32_t c) {
  out.push_back(char(c >> 8 & 0xFF));
  out.push_back(char(c & 0xFF));
}

// UCS-2BE of UTF-8; what is no BMP character becomes '_', and so does what forbidden says.
template <class Forbidden>
std::string To_Ucs2(std::string_view utf8, Forbidden forbidden) {
  std::string out;
  out.reserve(utf8.size() * 2);
  for (size_t at = 0; at < utf8.size();) {
    const char32_t c = Next_Char(utf8, at);
    Put_Unit(out, c == Bad || c > 0xFFFF || forbidden(c) ? U'_' : c);
  }
  return out;
}

void Put_Utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(char(c));
  } else if (c < 0x800) {
    out.push_back(char(0xC0 | c >> 6));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(char(0xE0 | c >> 12));
    out.push_back(char(0x80 | (c >> 6 & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else {
    out.push_back(char(0xF0 | c >> 18));
    out.push_back(char(0x80 | (c >> 12 & 0x3F)));
    out.push_back(char(0x80 | (c >> 6 & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  }
}

// A descriptor text field (an even width): the text's characters as far as they fit, then UCS-2
// spaces.
template <size_t N>
void Put_Ucs2_Field(uint8_t* field, size_t width, const char (&text)[N]) {
  const std::string ucs2 = To_Ucs2(std::string_view(text, strnlen(text, N)), [](char32_t) { return false; });
  const size_t n = ucs2.size() < width ? ucs2.size() : width;
  std::memcpy(field, ucs2.data(), n);
  for (size_t i = n; i + 1 < width; i += 2) {
    field[i] = 0x00;
    field[i + 1] = 0x20;
  }
}

}  // namespace

namespace joliet {

std::string Ucs2_Name(std::string_view utf8) {
  return To_Ucs2(utf8, [](char32_t c) { return c < 0x20 || (c < 0x80 && std::strchr("*/:;?\\", int(c))); });
}

std::string To_Utf8(const uint8_t* ucs2be, size_t bytes) {
  std::string out;
  out.reserve(bytes * 3 / 2);
  const size_t units = bytes / 2;
  for (size_t i = 0; i < units; ++i) {
    char32_t c = char32_t(ucs2be[2 * i]) << 8 | ucs2be[2 * i + 1];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
      const char32_t low = char32_t(ucs2be[2 * i + 2]) << 8 | ucs2be[2 * i + 3];
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    Put_Utf8(out, c >= 0xD800 && c <= 0xDFFF ? U'_' : c);
  }
  return out;
}

void Write_Svd(const PriVolDesc& primary, uint32_t root_extent, uint32_t root_length, uint32_t path_l,
               uint32_t path_m, uint32_t path_size, uint8_t* out) {
  using D = iso9660::PriVolDescDisc;
  // The primary's own bytes carry everything both descriptors share: volume space, set size,
  // sequence number, block size, dates, application use. What differs is written over them.
  primary.Serialize(out);
  out[offsetof(D, type)] = 2;
  out[offsetof(D, unused1)] = 0;  // volume flags: only escape sequences of ISO 2375 are used
  std::memset(out + offsetof(D, unused3), 0, sizeof D::unused3);
  std::memcpy(out + offsetof(D, unused3), "%/E", 3);
  Put_Ucs2_Field(out + offsetof(D, system_id), sizeof D::system_id, primary.System_Id);
  Put_Ucs2_Field(out + offsetof(D, volume_id), sizeof D::volume_id, primary.Volume_Id);
  Put_Ucs2_Field(out + offsetof(D, vol_set_id), sizeof D::vol_set_id, primary.Vol_Set_Id);
  Put_Ucs2_Field(out + offsetof(D, publisher_id), sizeof D::publisher_id, primary.Publisher_Id);
  Put_Ucs2_Field(out + offsetof(D, preparer_id), sizeof D::preparer_id, primary.Preparer_Id);
  Put_Ucs2_Field(out + offsetof(D, application_id), sizeof D::application_id, primary.Application_Id);
  // The primary's file identifiers name level 1 files, which carry other names in this tree.
  std::memset(out + offsetof(D, copyright_id), 0, sizeof D::copyright_id);
  std::memset(out + offsetof(D, abstract_id), 0, sizeof D::abstract_id);
  std::memset(out + offsetof(D, biblio_id), 0, sizeof D::biblio_id);
  iso9660::Put_Both32(out + offsetof(D, path_size), path_size);
  byte_order::Put_LE32(out + offsetof(D, path_l), path_l);
  std::memset(out + offsetof(D, opt_path_l), 0, 4);
  byte_order::Put_BE32(out + offsetof(D, path_m), path_m);
  std::memset(out + offsetof(D, opt_path_m), 0, 4);

  using R = iso9660::DirRecDisc;
  uint8_t* root = out + offsetof(D, root);
  std::memset(root, 0, sizeof D::root);
  root[offsetof(R, len_dr)] = uint8_t(sizeof D::root);
  iso9660::Put_Both32(root + offsetof(R, extent), root_extent);
  iso9660::Put_Both32(root + offsetof(R, data_len), root_length);
  primary.Root.Date.Write_Short(root + offsetof(R, date));
  root[offsetof(R, flags)] = DirRec::Directory_Flag;
  iso9660::Put_Both16(root + offsetof(R, vol_seq), 1);
  root[offsetof(R, len_fi)] = 1;  // the identifier 0x00
}

bool Is_Joliet(const uint8_t* block) {
  using D = iso9660::PriVolDescDisc;
  if (block[offsetof(D, type)] != 2 || std::memcmp(block + offsetof(D, std_id), "CD001", 5) != 0) return false;
  const uint8_t* esc = block + offsetof(D, unused3);
  return esc[0] == '%' && esc[1] == '/' && (esc[2] == '@' || esc[2] == 'C' || esc[2] == 'E');
}

}  // namespace joliet
