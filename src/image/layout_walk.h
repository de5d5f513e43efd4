#pragma once
// What the layout passes ask of every record they visit: its parent's CD path and its own.
#include <cstring>

#include "image/cd_image.h"

// A CD path of up to eight 12-character components and their separators.
struct CD_Path {
  char text[Dir_Key::Max_Depth * Dir_Key::Name_Size + 8] = {};
  bool operator==(const CD_Path& o) const { return std::strcmp(text, o.text) == 0; }
};

inline CD_Path Parent_Of(const Dir_Key& key) {
  CD_Path p;
  CDImage_C::Key_Path(key, int16_t(key.Depth) - 1, p.text, sizeof p.text);
  return p;
}

inline CD_Path Path_Of(const Dir_Key& key) {
  CD_Path p;
  CDImage_C::Key_Path(key, int16_t(key.Depth), p.text, sizeof p.text);
  return p;
}
