#pragma once
// The Joliet hierarchy of a build: the same directories and file extents as the level 1 tree, under
// UCS-2 names of up to 64 characters, with its own directories and path tables after the level 1
// tree's. Filled in the database's path order (a directory before its entries), then laid out and
// written into two work files.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "iso9660/iso9660_types.h"

class JolietTree {
public:
  JolietTree();
  ~JolietTree();
  // The root is entry 0. parent: the entry number Add gave the directory it lies in. name: the
  // long name (UTF-8 as the host stores it); the tree makes it a Joliet name, cuts it at 64
  // characters on a character boundary and keeps it unique in its directory. Returns the entry's
  // number, or -1 (with a message) when out of memory.
  int32_t Add_Dir(int32_t parent, const std::string& name, uint32_t date);
  int32_t Add_File(int32_t parent, const std::string& name, uint32_t extent, uint32_t data_len, uint32_t date);
  // The date of the root's "." and ".." records; until set, the time the tree was made. (The
  // supplementary descriptor's root record takes the primary's root date.)
  void Set_Root_Date(uint32_t date);
  // Sorts every directory, gives the directories their blocks from first_block on, then the two
  // path tables theirs; returns the first block after all of them. 0 / -1.
  int16_t Lay_Out(uint32_t first_block, uint32_t& next_block);
  // Writes the directories (whole blocks) into dirs and the L and M path tables (each padded to a
  // block) into path_l and path_m. 0 / -1 with a message.
  int16_t Write(std::FILE* dirs, std::FILE* path_l, std::FILE* path_m) const;
  // After Lay_Out: what the supplementary volume descriptor points at.
  uint32_t Root_Extent() const;
  uint32_t Root_Length() const;
  uint32_t Dir_Bytes() const;        // all directories, whole blocks
  uint32_t Path_L_Block() const;
  uint32_t Path_M_Block() const;
  uint32_t Path_Table_Size() const;  // bytes of one path table, unpadded

private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};
