#pragma once
// What the layout passes ask of every record they visit: its parent's CD path and its own.
#include <cstring>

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
