#pragma once
// The checks a previous session passes before its files are carried into a new session: its
// primary volume descriptor and its path table, read against the first block of the new session
// (everything of an earlier session lies before it).
#include <cstdint>
#include <unordered_set>

#include "iso9660/iso9660_types.h"

// True when desc is a primary volume descriptor (type 1, "CD001", version 1, 2048-byte blocks)
// whose root directory record and path tables are sound and lie before limit.
bool Previous_Descriptor_Sane(const PriVolDesc& desc, uint32_t limit);

// Reads the type L path table of desc (checked by Previous_Descriptor_Sane) and gives the extent of
// every directory it lists. 0, or -1 with the message: the table is the second record of the
// session's directories, so a directory the walk did not meet is one it would drop.
int16_t Path_Table_Extents(const PriVolDesc& desc, const BlockReader& reader, std::unordered_set<uint32_t>& extents);
