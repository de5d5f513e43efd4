#pragma once
// The tree of one session on the disc as a reader on Linux sees it: every level 1 record with the
// long name, mode and modification time its Rock Ridge fields give. Shared by the command line's
// ls and extract and by the CD directory dialog and its copy.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "device/device_info.h"
#include "iso9660/iso9660_types.h"

// One record of a directory of the session.
struct DiscEntry {
  DirRec record;           // the level 1 record as it lies in its directory
  std::string long_name;   // the Rock Ridge name; "" when the session has none for this record
  uint32_t mode = 0;       // st_mode with its type bits, when has_mode
  int64_t mtime = 0;       // the Rock Ridge modification time, else the record's date
  bool has_mode = false;

  // The identifier as the level 1 tree has it: "NAME.EXT;1", a directory's "NAME", "." and "..".
  std::string Level1_Name() const;
  // The long name, else the level 1 name.
  std::string Shown_Name() const;
};

class DiscTree {
public:
  // Reads the primary volume descriptor of session (from 1; 0 the last) of the disc in device and
  // looks at its root's "." record for the Rock Ridge SP. 0, or -1 with a message.
  int16_t Open(const DeviceInfo_C& device, int16_t session);
  // The same over any reader, the session's first block given.
  int16_t Open(BlockReader read, uint32_t session_start);
  // The same from the root record of a descriptor already read: reads the root's first block only.
  int16_t Open(BlockReader read, const DirRec& root);
  // For a caller that lists the root itself: Start reads nothing and knows no Rock Ridge until
  // Take_Root_Self is given the root's "." record as that listing read it.
  void Start(BlockReader read, const DirRec& root);
  void Take_Root_Self(const DirRec& self);

  const DirRec& Root() const { return root_; }
  bool Rock_Ridge() const { return rock_ridge_; }
  int16_t Session() const { return session_; }

  // The long name, mode and time of one record read from this session. 0, or -1 with a message
  // when its Rock Ridge fields are bad data.
  int16_t Describe(const DirRec& record, DiscEntry& out) const;
  // Gives visit every record of the directory dir in recorded order, "." and ".." first, one at a
  // time, so that a directory of any size is read in the room of one entry; visit returns false to
  // stop there. 0 (also when visit stopped), or -1 with a message.
  int16_t Each(const DirRec& dir, const std::function<bool(const DiscEntry&)>& visit) const;
  // Every record of the directory dir in recorded order, "." and ".." first. 0, or -1 with a message.
  int16_t List(const DirRec& dir, std::vector<DiscEntry>& out) const;
  // The entry a path names from the root: components in long or level 1 names (a file's level 1
  // name with or without its ";version"), separated by "/" or "\"; "" or "/" is the root's ".".
  // 1 found, 0 not there (no message), -1 bad data with a message.
  int16_t Find(std::string_view path, DiscEntry& found) const;

private:
  BlockReader read_;
  DirRec root_;
  bool rock_ridge_ = false;
  uint8_t skip_ = 0;
  int16_t session_ = 0;
};

// Whether a name read from a disc stays inside the directory it is made in: not empty, not "." or
// "..", and without "/", "\" or a zero byte.
bool Safe_Disk_Name(std::string_view name);
