#pragma once
// Rock Ridge (RRIP 1.12 over SUSP 1.12): the POSIX name, attributes and times a directory record
// carries in its system use area, and a reader of them on a disc written by this or another
// recorder. Continuation areas never cross a block, as the Linux kernel's reader requires.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "iso9660/iso9660_types.h"

namespace rock_ridge {

// What one record says of its file. name: bytes as the host stores them (UTF-8 on Linux), "" none.
struct Attrs {
  std::string name;
  uint32_t mode = 0;  // st_mode with its type bits
  uint32_t links = 1;
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint32_t serial = 0;
  int64_t mtime = 0;  // seconds since 1970-01-01 UTC
  int64_t atime = 0;
  int64_t ctime = 0;
  // What a parse found; Encode writes NM when name is not empty and PX and TF always.
  bool has_nm = false;
  bool has_px = false;
  bool has_tf = false;
};

// Where a record stands in its directory.
enum class Place : uint8_t {
  Root_Dot,  // the root's "." record: SP first, the ER in the continuation area
  Dot,       // "." of another directory (no NM)
  Dot_Dot,   // ".." (no NM)
  Entry,     // a file or subdirectory
};

// The system use bytes of one record. in_record fits the room given; when the fields do not, it ends
// with a CE entry (location not yet known) and overflow holds what the continuation area must take.
struct Encoded {
  std::vector<uint8_t> in_record;
  std::vector<uint8_t> overflow;  // at most one block; empty when everything fits
  size_t ce_at = 0;               // offset of the CE entry inside in_record when overflow is not empty
};

// room: bytes the record has left for its system use (255 - LEN_DR without it, made even).
Encoded Encode(const Attrs& attrs, Place place, size_t room);

// Fills the CE entry at ce_at once the layout has placed the continuation area.
void Patch_CE(uint8_t* in_record, size_t ce_at, uint32_t block, uint32_t offset, uint32_t length);

// Whether the root's "." record begins its system use with SP (check bytes BE EF); skip receives
// LEN_SKP, the bytes every later record's system use area starts with before its entries.
bool Has_SP(const uint8_t* su, size_t len, uint8_t& skip);

// Reads the entries of one record's system use area (after skip bytes), following CE entries through
// read (bounded: a loop or an area that crosses a block is bad data). NM parts are joined. 0, or -1
// with a message for bad data; fields it does not know are stepped over.
int16_t Parse(const uint8_t* su, size_t len, uint8_t skip, const BlockReader& read, Attrs& out);

}  // namespace rock_ridge
