// The Rock Ridge fields of the directory records both layout passes make: the attributes of each
// record, and its system use area with the overflow placed in the continuation areas.
#include <sys/stat.h>

#include "image/cd_image.h"
#include "image/layout_walk.h"
#include "support/error_queue.h"

rock_ridge::Attrs CDImage_C::Dir_Attrs(const std::string& cd_path) const {
  rock_ridge::Attrs out;
  if (!Long_Names->Get(Long_Names->Dir(cd_path), out)) {
    // No source described it (a root made only of typed paths): a new directory of the job's time.
    out.mode = S_IFDIR | 0755;
    out.mtime = out.atime = out.ctime = Job_Time;
  }
  // What readers expect of a directory: its own "." and one ".." in each subdirectory.
  const auto sub = Subdirs.find(cd_path);
  out.links = 2 + (sub == Subdirs.end() ? 0 : sub->second);
  return out;
}

rock_ridge::Attrs CDImage_C::File_Attrs(const Image_Rec& rec) const {
  rock_ridge::Attrs out;
  if (Long_Names->Get(rec.Ext_Index(), out)) return out;
  out.mode = S_IFREG | 0444;
  out.mtime = out.atime = out.ctime = rec.Date();
  return out;
}

int16_t CDImage_C::Dress(DirRec& rec, rock_ridge::Place place, const rock_ridge::Attrs& attrs, ContPlacer& cont) {
  const size_t room = size_t(255 - rec.Rec_Len) & ~size_t(1);
  rock_ridge::Encoded enc = rock_ridge::Encode(attrs, place, room);
  if (!enc.overflow.empty()) {
    uint32_t block = 0, offset = 0;
    const uint32_t n = uint32_t(enc.overflow.size());
    if (!cont.Put(enc.overflow.data(), n, block, offset)) {
      Problem_Occurred(ErrQ, "Write failure in create directories");
      return -1;
    }
    rock_ridge::Patch_CE(enc.in_record.data(), enc.ce_at, Cont_Block + block, offset, n);
  }
  rec.Set_System_Use(enc.in_record.data(), enc.in_record.size());
  return 0;
}

int16_t CDImage_C::Dress_Dots(const std::string& cd_path, DirRec& self, DirRec& parent, ContPlacer& cont) {
  if (!Long) return 0;
  const rock_ridge::Place own = cd_path.empty() ? rock_ridge::Place::Root_Dot : rock_ridge::Place::Dot;
  if (Dress(self, own, Dir_Attrs(cd_path), cont) != 0) return -1;
  return Dress(parent, rock_ridge::Place::Dot_Dot, Dir_Attrs(Parent_Path(cd_path)), cont);
}
