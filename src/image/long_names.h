#pragma once
// The Rock Ridge names and attributes of one build's records, kept beside the database: a record
// holds the number of its entry (Image_Rec::Ext_Index), 0 when it has none. Directories are made by
// the layout after the files, so theirs are found by their mapped CD path.
//
// A build of 100 000 files keeps as many entries, so each is packed (its name in one shared run of
// bytes) rather than kept as a rock_ridge::Attrs with a string of its own.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "iso9660/rock_ridge.h"

class LongNames {
public:
  // The number of the new entry, from 1.
  uint32_t Add(const rock_ridge::Attrs& attrs) {
    refs.push_back(Store_Name(attrs.name));
    entries.push_back(Pack(attrs));
    return uint32_t(refs.size());
  }
  // False for 0, a number never given, or once only the names are kept.
  bool Get(uint32_t number, rock_ridge::Attrs& out) const {
    if (!Valid(number) || entries.size() < number) return false;
    const Entry& e = entries[number - 1];
    out = rock_ridge::Attrs();
    out.name = Name(number);
    out.mode = e.mode;
    out.links = e.links;
    out.uid = e.uid;
    out.gid = e.gid;
    out.serial = e.serial;
    out.mtime = e.mtime;
    out.atime = e.atime;
    out.ctime = e.ctime;
    return true;
  }
  // The name alone; "" for 0 or a number never given.
  std::string_view Name(uint32_t number) const {
    if (!Valid(number)) return {};
    const NameRef& r = refs[number - 1];
    return std::string_view(names).substr(r.at, r.len);
  }
  void Set(uint32_t number, const rock_ridge::Attrs& attrs) {
    if (!Valid(number) || entries.size() < number) return;
    entries[number - 1] = Pack(attrs);
    Set_Name(number, attrs.name);
  }
  void Set_Name(uint32_t number, std::string_view name) {
    if (Valid(number) && Name(number) != name) refs[number - 1] = Store_Name(name);
  }
  // Lets go of everything but the names (the Joliet tree asks for nothing more).
  void Keep_Names_Only() { std::vector<Entry>().swap(entries); }
  // A directory's entry by its mapped CD path ("" the root, components joined by "\").
  void Set_Dir(const std::string& cd_path, uint32_t number) { dirs[cd_path] = number; }
  uint32_t Dir(const std::string& cd_path) const {
    const auto it = dirs.find(cd_path);
    return it == dirs.end() ? 0 : it->second;
  }
  void Clear() {
    entries.clear();
    refs.clear();
    names.clear();
    dirs.clear();
  }
  // Trades contents with other: with an empty table, gives the memory back.
  void Swap(LongNames& other) noexcept {
    entries.swap(other.entries);
    refs.swap(other.refs);
    names.swap(other.names);
    dirs.swap(other.dirs);
  }

private:
  struct Entry {
    int64_t mtime, atime, ctime;
    uint32_t mode, links, uid, gid, serial;
  };
  struct NameRef {
    uint32_t at, len;  // in names
  };

  bool Valid(uint32_t number) const { return number != 0 && number <= refs.size(); }
  static Entry Pack(const rock_ridge::Attrs& a) {
    return Entry{a.mtime, a.atime, a.ctime, a.mode, a.links, a.uid, a.gid, a.serial};
  }
  NameRef Store_Name(std::string_view name) {
    const NameRef r{uint32_t(names.size()), uint32_t(name.size())};
    names.append(name);
    return r;
  }

  std::vector<Entry> entries;  // empty once only the names are kept
  std::vector<NameRef> refs;
  std::string names;
  std::unordered_map<std::string, uint32_t> dirs;
};
