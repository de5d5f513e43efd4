/*
 * Builds one path table record from a directory's path, extent and parent number, then writes it
 * in the byte order the template argument picks. The constructor settles the size that Serialize
 * relies on.
 */
#include <cstring>

#include "iso9660/dir_record.h"
#include "iso9660/iso9660_types.h"

namespace {
// The longest identifier whose record size still fits its byte.
constexpr size_t Max_Id = 246;
}  // namespace

template <bool Big_Endian>
PathTableRec<Big_Endian>::PathTableRec(const char* cd_path, uint32_t extent, uint16_t parent) {
  Id_Len = uint8_t(Identifier_From_Path(cd_path, Id, Max_Id));
  Extent = extent;
  Parent = parent;
  // An odd identifier gets a pad byte to keep the record even: 5 bytes give 8 + 5 + 1 = 14.
  Rec_Size = uint8_t(sizeof(iso9660::PathRecDisc) + Id_Len + (Id_Len % 2 != 0 ? 1 : 0));
}

template <bool Big_Endian>
void PathTableRec<Big_Endian>::Serialize(uint8_t* out) const {
  if (Rec_Size < sizeof(iso9660::PathRecDisc) + Id_Len) return;  // never built: nothing to write
  // Also zeroes the pad byte, which the identifier copy below does not reach.
  std::memset(out, 0, Rec_Size);
  out[offsetof(iso9660::PathRecDisc, len_di)] = Id_Len;
  out[offsetof(iso9660::PathRecDisc, ext_attr_len)] = Ext_Attr_Len;
  if constexpr (Big_Endian) {
    byte_order::Put_BE32(out + offsetof(iso9660::PathRecDisc, extent), Extent);
    byte_order::Put_BE16(out + offsetof(iso9660::PathRecDisc, parent), Parent);
  } else {
    byte_order::Put_LE32(out + offsetof(iso9660::PathRecDisc, extent), Extent);
    byte_order::Put_LE16(out + offsetof(iso9660::PathRecDisc, parent), Parent);
  }
  std::memcpy(out + sizeof(iso9660::PathRecDisc), Id, Id_Len);
}

template class PathTableRec<false>;
template class PathTableRec<true>;
