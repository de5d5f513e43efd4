#pragma once
// A walk over a whole directory tree of a session on the CD, below a root directory record.
#include <cstdint>
#include <functional>

#include "iso9660/iso9660_types.h"

// Deepest level a CD path of this system reaches: a file's path has at most 8 components.
inline constexpr int Max_CD_Depth = 8;
// Deepest level a walk goes to at all. ISO 9660 paths are at most 255 bytes, so no sound tree
// comes near it; it bounds the walk's recursion on a disc that says otherwise.
inline constexpr int Max_Walk_Depth = 128;

// Called for every entry but "." and "..", parents before their children, at every depth: the
// visitor decides what an entry deeper than Max_CD_Depth means. path is the entry's CD path
// without a leading backslash ("DOCS\\README"), depth its number of components. Returns 0 to go
// on, 1 to go on without entering this directory, -1 to stop the walk.
using CDTreeVisitor = std::function<int16_t(const DirRec& entry, const char* path, int depth)>;

// Walks the directory of root and every directory below it, depth first in recorded order. Bad
// data ends it with a message and -1: the walk's own faults, a directory without its "." and ".."
// records first (or with them anywhere else, or pointing elsewhere), a directory met twice (a
// loop) and a tree deeper than Max_Walk_Depth. A -1 of the visitor ends it with -1 and no message
// of its own.
int16_t Walk_CD_Tree(const DirRec& root, const BlockReader& reader, const CDTreeVisitor& visit);
