#pragma once
// What the layout passes ask of every record they visit: its parent's CD path and its own.
#include <cstdio>
#include <cstring>
#include <string>

#include "image/cd_image.h"

// A CD path of up to eight 12-character components and their separators.
struct CDPath {
  char text[Dir_Key::Max_Depth * Dir_Key::Name_Size + 8] = {};
  bool operator==(const CDPath& o) const { return std::strcmp(text, o.text) == 0; }
};

inline CDPath Parent_Of(const Dir_Key& key) {
  CDPath p;
  CDImage_C::Key_Path(key, int16_t(key.Depth) - 1, p.text, sizeof p.text);
  return p;
}

inline CDPath Path_Of(const Dir_Key& key) {
  CDPath p;
  CDImage_C::Key_Path(key, int16_t(key.Depth), p.text, sizeof p.text);
  return p;
}

// The continuation areas of the Rock Ridge fields, packed into blocks in the order the records
// come; an area never crosses a block. Measuring (no file) and writing place them alike.
struct CDImage_C::ContPlacer {
  std::FILE* out = nullptr;  // null while only measuring
  uint32_t block = 0;        // the block being filled, from 0
  uint32_t offset = 0;       // bytes of it taken
  bool any = false;

  // Where an area of n bytes (at most a block) goes; false when the write failed.
  bool Put(const uint8_t* bytes, uint32_t n, uint32_t& at_block, uint32_t& at_offset) {
    if (any && offset + n > iso9660::Block_Size) {
      if (!Zeros(iso9660::Block_Size - offset)) return false;
      ++block;
      offset = 0;
    }
    any = true;
    at_block = block;
    at_offset = offset;
    offset += n;
    return !out || std::fwrite(bytes, 1, n, out) == n;
  }
  // Pads the last block; false when the write failed.
  bool Finish() { return !any || Zeros(iso9660::Block_Size - offset); }
  uint32_t Blocks() const { return any ? block + 1 : 0; }

private:
  bool Zeros(uint32_t n) {
    static const uint8_t zeros[iso9660::Block_Size] = {};
    return !out || n == 0 || std::fwrite(zeros, 1, n, out) == n;
  }
};

// The CD path of the directory a directory's path lies in ("" for the root and its entries).
inline std::string Parent_Path(const std::string& cd_path) {
  const size_t cut = cd_path.rfind('\\');
  return cut == std::string::npos ? std::string() : cd_path.substr(0, cut);
}
