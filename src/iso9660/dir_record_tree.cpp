#include "iso9660/dir_record_tree.h"

#include <string>
#include <unordered_set>

#include "iso9660/dir_record_check.h"
#include "support/error_queue.h"

namespace {

bool Is_Self(const DirRec& e) { return e.Name[0] == 0; }
bool Is_Parent(const DirRec& e) { return e.Name[0] == 1 && e.Name[1] == 0; }

struct TreeWalk {
  const BlockReader& reader;
  const CDTreeVisitor& visit;
  std::unordered_set<uint32_t> seen;  // extents of the directories entered so far

  int16_t Walk(const DirRec& dir_rec, uint32_t parent_extent, const std::string& path, int depth) {
    if (depth > Max_Walk_Depth || !seen.insert(dir_rec.Extent).second) return Structure_Error();
    DirRec dir = dir_rec;
    if (dir.Open_Dir(reader) != 0) return -1;
    DirRec entry;
    int index = 0;
    while (!dir.End_Of_Dir()) {
      if (dir.Next_Entry(entry) != 0) return -1;
      // The directory's own record and its parent's come first and describe just those two; a
      // changed byte that makes any other record look like them would drop it unseen.
      const int position = index++;
      if (position == 0 || Is_Self(entry)) {
        if (position != 0 || !Is_Self(entry) || !entry.Is_Dir() || entry.Extent != dir.Extent ||
            entry.Data_Len != dir.Data_Len)
          return Structure_Error();
        continue;
      }
      if (position == 1 || Is_Parent(entry)) {
        if (position != 1 || !Is_Parent(entry) || !entry.Is_Dir() || entry.Extent != parent_extent)
          return Structure_Error();
        continue;
      }
      const std::string child = path.empty() ? std::string(entry.Name) : path + "\\" + entry.Name;
      const int16_t go = visit(entry, child.c_str(), depth + 1);
      if (go < 0) return -1;
      if (go == 0 && entry.Is_Dir() && Walk(entry, dir.Extent, child, depth + 1) != 0) return -1;
    }
    // Even an empty directory holds its "." and ".." records; a length of 0 is no directory.
    if (index < 2) return Structure_Error();
    return 0;
  }
};

}  // namespace

int16_t Walk_CD_Tree(const DirRec& root, const BlockReader& reader, const CDTreeVisitor& visit) {
  TreeWalk walk{reader, visit, {}};
  return walk.Walk(root, root.Extent, std::string(), 0);
}
