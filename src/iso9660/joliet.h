#pragma once
// Joliet: UCS-2 big-endian names and the supplementary volume descriptor that announces them to
// readers (escape sequence "%/E", UCS-2 level 3). The hierarchy itself is the image builder's.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "iso9660/iso9660_types.h"

namespace joliet {

// Characters of a Joliet name at most, and the bytes they take.
inline constexpr size_t Max_Name_Chars = 64;
inline constexpr size_t Max_Name_Bytes = 2 * Max_Name_Chars;

// The UCS-2BE bytes of a host name (UTF-8). Each invalid UTF-8 byte, each character outside the
// Basic Multilingual Plane, each control below 0x20 and each of * / : ; ? \ becomes '_'. No cut.
std::string Ucs2_Name(std::string_view utf8);

// UTF-8 of UCS-2BE bytes as read from a disc; a pair of surrogates (as some writers put them) is
// one character, a lone surrogate becomes '_', an odd last byte is dropped.
std::string To_Utf8(const uint8_t* ucs2be, size_t bytes);

// Fills out (2048 bytes) with the supplementary volume descriptor of a Joliet hierarchy: the
// primary's identifiers in UCS-2BE padded with UCS-2 spaces, its volume space, set, sequence,
// block size and dates, and the Joliet root record and path tables given here.
void Write_Svd(const PriVolDesc& primary, uint32_t root_extent, uint32_t root_length, uint32_t path_l,
               uint32_t path_m, uint32_t path_size, uint8_t* out);

// True for a supplementary volume descriptor that carries one of the UCS-2 escape sequences
// (levels 1 to 3: "%/@", "%/C", "%/E"). block: 2048 bytes.
bool Is_Joliet(const uint8_t* block);

}  // namespace joliet
