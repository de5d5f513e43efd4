#pragma once
// The Rock Ridge names and attributes of one build's records, kept beside the database: a record
// holds the number of its entry (Image_Rec::Ext_Index), 0 when it has none. Directories are made by
// the layout after the files, so theirs are found by their mapped CD path.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "iso9660/rock_ridge.h"

class LongNames {
public:
  // The number of the new entry, from 1.
  uint32_t Add(rock_ridge::Attrs attrs) {
    entries.push_back(std::move(attrs));
    return uint32_t(entries.size());
  }
  // Null for 0 or a number never given.
  const rock_ridge::Attrs* Get(uint32_t number) const {
    return number == 0 || number > entries.size() ? nullptr : &entries[number - 1];
  }
  rock_ridge::Attrs* Get(uint32_t number) {
    return number == 0 || number > entries.size() ? nullptr : &entries[number - 1];
  }
  // A directory's entry by its mapped CD path ("" the root, components joined by "\").
  void Set_Dir(const std::string& cd_path, uint32_t number) { dirs[cd_path] = number; }
  uint32_t Dir(const std::string& cd_path) const {
    const auto it = dirs.find(cd_path);
    return it == dirs.end() ? 0 : it->second;
  }
  void Clear() {
    entries.clear();
    dirs.clear();
  }

private:
  std::vector<rock_ridge::Attrs> entries;
  std::unordered_map<std::string, uint32_t> dirs;
};
