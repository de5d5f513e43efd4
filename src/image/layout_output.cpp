// Writing the directories into "DIRFILE" and numbering them into the two path tables.
#include <cstdio>

#include "image/cd_image.h"
#include "image/layout_walk.h"
#include "support/error_queue.h"
#include "support/message_pump.h"

namespace {
constexpr uint32_t Block = 2048;
// One block is enough for both uses: Pad_Block asks for at most 2047 bytes, and the pad
// Get_Dir_Locs stores is never more than a block.
const uint8_t Zeros[Block] = {};

bool Write(std::FILE* f, const void* bytes, size_t n) { return n == 0 || std::fwrite(bytes, 1, n, f) == n; }

bool Write_Record(std::FILE* f, const DirRec& rec) {
  // A record's length is held in one byte, so 255 is the most a record can take here.
  uint8_t bytes[256];
  rec.Serialize(bytes);
  return Write(f, bytes, rec.Write_Len);
}

// Zeros up to the next multiple of a block.
bool Pad_Block(std::FILE* f, uint32_t written) {
  // A directory of 2100 bytes leaves r = 52 and gets 1996 zeros; one of 4096 leaves 0 and gets
  // none.
  const uint32_t r = written % Block;
  return r == 0 || Write(f, Zeros, Block - r);
}
}  // namespace

// Walks the records in the same order as Get_Dir_Locs and relies on the extents, lengths, pads and
// Cont_Block it stored. A change to what is dressed, or in which order, has to be made in both
// passes, or the directories and continuation areas no longer match their layout.
int16_t CDImage_C::Output_Directories() {
  if (Move_File(Move_First) != 1) {
    Program_Error(ErrQ, "Unable to go to last in output directories");
    return -1;
  }
  CDPath current;
  uint32_t dir_length = 0;  // data length of the directory being written
  bool first = true;
  ContPlacer cont;
  cont.out = Cont_File;
  for (;;) {
    Service_Messages_If_Due();
    if (Cancel) return -1;
    if (!first && Move_File(Move_Next) < 0) {
      Program_Error(ErrQ, "Unable to go next in output Directories.");
      return -1;
    }
    const CDPath old = current;
    const bool ended = !On_Record();
    if (!ended) current = Parent_Of(Rec.Key);
    const bool changed = !first && !ended && !(current == old);

    // The finished directory is padded here, while dir_length is still its own; the new group's
    // value replaces it further down.
    if ((changed || ended) && !Pad_Block(Dir_File, dir_length)) {
      Problem_Occurred(ErrQ, "Write failure in output directories");
      return -1;
    }
    if (ended) {
      if (!Long) return 0;
      if (!cont.Finish()) {
        Problem_Occurred(ErrQ, "Write failure in output directories");
        return -1;
      }
      // Both passes place areas through ContPlacer, so a different block count shows that they
      // dressed different records.
      if (cont.Blocks() != Cont_Blocks) {
        Program_Error(ErrQ, "Continuation areas unlike their layout in output directories");
        return -1;
      }
      return 0;
    }

    if (changed || first) {
      // A new directory starts with its "." and ".." records.
      uint32_t pos = No_Pos;
      // The two reads below replace Rec, so the walk's place is kept and restored before the entry
      // itself is written.
      if (Get_Pos(pos) != 0 || pos == No_Pos) {
        Program_Error(ErrQ, "Unable to get record position in output dirs");
        return -1;
      }
      Dir_Key key;
      Make_Key(key, current.text);
      if (Read(key) != 0) return -1;
      dir_length = Rec.Data_Length();
      DirRec self("", 1, Rec.Extent(), Rec.Data_Length(), 0, 1);
      // Rec is now the directory itself, so this is the path one level above it; self had to be
      // built first, as the next read overwrites Rec.
      Make_Key(key, Parent_Of(Rec.Key).text);
      if (Read(key) != 0) return -1;
      DirRec parent("\x01", 1, Rec.Extent(), Rec.Data_Length(), 0, 1);
      if (Dress_Dots(current.text, self, parent, cont) != 0) return -1;
      if (!Write_Record(Dir_File, self) || !Write_Record(Dir_File, parent)) {
        Problem_Occurred(ErrQ, "Write failure in create directories");
        return -1;
      }
      if (Set_Pos(pos) != 0) {
        Program_Error(ErrQ, "Unable to set pos in create directories");
        return -1;
      }
    }

    // The root is no entry of any directory: its record only opens the first group, whose dots are
    // written above.
    if (Rec.Key.Depth != 0) {
      const CDPath path = Path_Of(Rec.Key);
      const bool is_dir = Rec.Kind == Image_Rec::Kind_Dir;
      // The pad goes out on its own: a long record and its pad may pass the 255 a record's length holds.
      DirRec entry(path.text, Rec.Version(), Rec.Extent(), Rec.Data_Length(), 0, is_dir ? 1 : 2);
      entry.Date = CDTime{int32_t(Rec.Date()), 0};
      // Dressing comes before the write because it adds the system use area to the record and
      // sends any overflow to the continuation file.
      if (Long && Dress(entry, rock_ridge::Place::Entry, is_dir ? Dir_Attrs(path.text) : File_Attrs(Rec), cont) != 0)
        return -1;
      if (!Write_Record(Dir_File, entry) || !Write(Dir_File, Zeros, Rec.Pad())) {
        Problem_Occurred(ErrQ, "Write failure in create directories");
        return -1;
      }
    }
    first = false;
  }
}

// Numbers the directories from 1 in key order and writes one record for each into both tables. It
// needs the extents from Get_Dir_Locs, and places the tables at Layout.Next_Block once their sizes
// are known.
int16_t CDImage_C::Create_Path_Tables() {
  if (Move_File(Move_First) != 1) {
    Program_Error(ErrQ, "Unable to go to first in create directories");
    return -1;
  }
  uint32_t number = 1;
  uint32_t total_l = 0, total_m = 0;
  for (bool first = true;; first = false) {
    Service_Messages_If_Due();
    if (Cancel) return -1;
    if (!first && Move_File(Move_Next) < 0) {
      Program_Error(ErrQ, "Unable to go next in Create Directories.");
      return -1;
    }
    if (!On_Record()) break;
    if (Rec.Kind != Image_Rec::Kind_Dir) continue;

    const CDPath path = Path_Of(Rec.Key);
    const CDPath parent_path = Parent_Of(Rec.Key);
    const uint32_t extent = Rec.Extent();
    // The number is stored before the parent is read: a directory's parent comes earlier in the
    // walk, so its number is already there. The first subdirectory of the root gets 2 and finds
    // parent 1.
    Rec.Set_Dir_Number(uint16_t(number++));
    if (Replace() != 0) {
      Program_Error(ErrQ, "Unable to replace record in create path tbls");
      return -1;
    }
    uint32_t pos = No_Pos;
    if (Get_Pos(pos) != 0 || pos == No_Pos) {
      Program_Error(ErrQ, "Unable to get record position in create dirs");
      return -1;
    }
    Dir_Key key;
    Make_Key(key, parent_path.text);
    if (Read(key) != 0) {
      Program_Error(ErrQ, "Unable to read parent in create directories");
      return -1;
    }
    // Taken while Rec is still the parent; Set_Pos then returns to the directory so that the walk
    // goes on from it.
    const uint16_t parent = Rec.Dir_Number();
    if (Set_Pos(pos) != 0) {
      Program_Error(ErrQ, "Unable to set pos in create directories");
      return -1;
    }
    const PathTableL l(path.text, extent, parent);
    const PathTableM m(path.text, extent, parent);
    // Eight fixed bytes, an identifier of up to 255 and a pad byte make 264.
    uint8_t bytes[2][264];
    l.Serialize(bytes[0]);
    m.Serialize(bytes[1]);
    if (!Write(Path_L_File, bytes[0], l.Rec_Size) || !Write(Path_M_File, bytes[1], m.Rec_Size)) {
      Problem_Occurred(ErrQ, "Write failure in create directories");
      return -1;
    }
    total_l += l.Rec_Size;
    total_m += m.Rec_Size;
  }
  if (!Pad_Block(Path_L_File, total_l)) {
    Problem_Occurred(ErrQ, "Write failure on path table L");
    return -1;
  }
  if (!Pad_Block(Path_M_File, total_m)) {
    Problem_Occurred(ErrQ, "Write failure on path table M");
    return -1;
  }
  // The L table comes first, then M, each in whole blocks: with 5000 bytes apiece and Next_Block
  // at 900, L starts at 900, M at 903, and 906 is the next free block.
  Layout.Path_L_Block = Layout.Next_Block;
  Layout.Next_Block += iso9660::Blocks_For(total_l);
  Layout.Path_M_Block = Layout.Next_Block;
  Layout.Next_Block += iso9660::Blocks_For(total_m);
  // The size kept is the bytes of the records alone, without the zeros that fill the last block.
  Layout.Path_Table_Size = total_l;
  return 0;
}
