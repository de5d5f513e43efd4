#pragma once
// The image library's side of directory records: the identifier a CD path gives.
#include <cstddef>

#include "iso9660/iso9660_types.h"

// The identifier of a CD path's last component: upper-case base, then "." and the extension when
// there is one; "" gives the single byte 0x00. Fills out (at most max bytes, then a zero) and
// returns the identifier's length.
size_t Identifier_From_Path(const char* cd_path, char* out, size_t max);
