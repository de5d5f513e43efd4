#pragma once
// CD names for host names. ISO 9660 level 1 allows 8.3 names of A-Z, 0-9 and "_", and a path key
// slot holds 12 characters, so every CD path component is mapped before it becomes part of a key.
// A name that is already a valid level 1 name stays as it is, so a file of a new session still
// meets the file of the same CD path in an earlier session.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "image/cd_image.h"

// Where a name comes from decides when two names are the same name.
enum class NameOrigin : uint8_t {
  Typed,    // a component of a CD path as the user gave it: case does not matter
  Listing,  // a host directory entry: names that differ in case are different files
  Disc,     // a name read from an earlier session: already a CD name, older discs' "~" endings kept
};

// The level 1 form of one name: upper case, other characters "_", 8.3 for a file (the last dot
// splits base and extension), 8 characters and no dot for a directory. Never empty.
std::string Level1_Name(std::string_view name, bool directory, bool keep_tilde = false);

// The CD names given out during one build, one table per CD directory. When a different name in
// the same directory already took a CD name, the later one gets _1, _2, ... at the end of its base
// (REPORT_1.TXT, REPOR_12.TXT), an ending no other name of that directory has.
class CDNames {
public:
  CDNames() = default;
  ~CDNames();  // serves the window while it frees the tables
  CDNames(const CDNames&) = delete;
  CDNames& operator=(const CDNames&) = delete;

  // The CD name of `name` inside the CD directory `parent` (already mapped, "" for the root,
  // components joined by "\"). The same name asked again gets the same answer.
  std::string Map(const std::string& parent, std::string_view name, bool directory, NameOrigin origin);
  // The CD name this build's sources (not the disc) gave `name` in `parent`, or "" when none did:
  // a long name of the previous session that a source gives again finds its record through it.
  std::string Find(const std::string& parent, std::string_view name) const;
  // Reserves the CD name a file or directory of the previous session has in `parent`, before any
  // source of this build is mapped: a source of the same long name (or of that CD name) meets it,
  // one that differs takes another CD name, and the carried file keeps its own.
  void Seed(const std::string& parent, std::string_view long_name, const std::string& cd_name);

private:
  struct Given {
    std::string original;
    NameOrigin origin;
    std::string cd_name;
  };
  // The names of one CD directory.
  struct Directory {
    // By folded spelling: what each name of that spelling was given.
    std::unordered_map<std::string, std::vector<Given>> given;
    std::unordered_set<std::string> taken;
    // By level 1 name: the last _n tried, so long runs of alike names stay cheap.
    std::unordered_map<std::string, uint32_t> next_number;
  };
  std::unordered_map<std::string, Directory> directories;
  // Names come directory by directory, so the last one is kept at hand.
  const std::string* last_parent = nullptr;
  Directory* last = nullptr;
};
