/*
 * Visits everything below a root directory depth first, handing each entry to the visitor with its
 * backslash-joined path before going into it. The recursion shares one set of extents, and the
 * first failure ends the whole walk with -1.
 */
#include "image/dir_record_tree.h"

#include <string>
#include <unordered_set>

#include "support/error_queue.h"

namespace {

struct Tree_Walk {
  const BlockReader& reader;
  const CDTreeVisitor& visit;
  std::unordered_set<uint32_t> seen;  // extents of the directories entered so far

  int16_t Walk(const DirRec& dir_rec, const std::string& path, int depth) {
    // A directory that leads back to an ancestor would keep the walk going round, so meeting an
    // extent again is an error.
    if (!seen.insert(dir_rec.Extent).second) {
      User_Message(ErrQ, "The CD Directory structure is in error");
      return -1;
    }
    DirRec dir = dir_rec;
    if (dir.Open_Dir(reader) != 0) return -1;
    DirRec entry;
    while (!dir.End_Of_Dir()) {
      if (dir.Next_Entry(entry) != 0) return -1;
      const bool self_or_parent = entry.Name[0] == 0 || (entry.Name[0] == 1 && entry.Name[1] == 0);
      if (self_or_parent) continue;
      if (depth + 1 > Max_CD_Depth) {
        User_Error(ErrQ, "The maximum depth of 8 has been exceeded");
        return -1;
      }
      const std::string child = path.empty() ? std::string(entry.Name) : path + "\\" + entry.Name;
      const int16_t go = visit(entry, child.c_str(), depth + 1);
      if (go < 0) return -1;
      // The visitor steers: 0 enters a directory, a positive answer passes over its contents.
      if (go == 0 && entry.Is_Dir() && Walk(entry, child, depth + 1) != 0) return -1;
    }
    return 0;
  }
};

}  // namespace

int16_t Walk_CD_Tree(const DirRec& root, const BlockReader& reader, const CDTreeVisitor& visit) {
  Tree_Walk walk{reader, visit, {}};
  return walk.Walk(root, std::string(), 0);
}
