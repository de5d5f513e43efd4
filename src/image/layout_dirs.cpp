// The directory hierarchy the file paths imply: one record per directory, then their sizes and
// places after the files.
#include "image/cd_image.h"
#include "image/layout_walk.h"
#include "support/error_queue.h"
#include "support/message_pump.h"

namespace {
constexpr uint32_t Block = 2048;
constexpr uint32_t Dot_Records = 2 * 34;  // "." and ".."
}  // namespace

int16_t CDImage_C::Create_Directories() {
  if (Move_File(Move_Last) != 1) {
    Program_Error(ErrQ, "Unable to go to last in create directories");
    return -1;
  }
  // Walking from the deepest key towards the root, a group (the entries of one directory) is
  // complete when the parent path changes; its directory sorts before it and is met later as an
  // entry of its own parent.
  CDPath current = Parent_Of(Rec.Key);
  uint32_t latest = 0;
  bool first = true;
  do {
    Service_Messages_If_Due();
    if (Cancel) return -1;
    if (!first) {
      uint32_t pos = No_Pos;
      if (Get_Pos(pos) != 0 || pos == No_Pos) {
        Program_Error(ErrQ, "Unable to get record position in create dirs");
        return -1;
      }
      if (Move_File(Move_Prev) < 0) {
        Program_Error(ErrQ, "Unable to go next in Create Directories.");
        return -1;
      }
      const CDPath old = current;
      const bool on = On_Record();
      if (on) current = Parent_Of(Rec.Key);
      if (!on || !(current == old)) {
        Rec.Clear();
        Make_Key(Rec.Key, old.text);
        Rec.Kind = Image_Rec::Kind_Dir;
        Rec.Set_Date(latest);
        if (Insert() != 0) {
          Program_Error(ErrQ, "CD destination file specified twice");
          return -1;
        }
        if (Rec.Key.Depth == 0) {
          Set_Pos(No_Pos);
        } else {
          if (Set_Pos(pos) != 0) {
            Program_Error(ErrQ, "Unable to set pos in create directories");
            return -1;
          }
          if (Move_File(Move_Prev) < 0) {
            Program_Error(ErrQ, "Unable to go next in Create Directories.");
            return -1;
          }
        }
        if (On_Record()) current = Parent_Of(Rec.Key);
        latest = 0;
      }
    }
    if (On_Record() && Rec.Date() > latest) latest = Rec.Date();
    first = false;
  } while (On_Record());

  if (Get_Dir_Locs() != 0) return -1;
  if (Output_Directories() != 0) return -1;
  // The Rock Ridge fields are written: what is left to ask of the table is names.
  Long_Names->Keep_Names_Only();
  return 0;
}

int16_t CDImage_C::Get_Dir_Locs() {
  const uint32_t start_block = Layout.Next_Block;
  if (Move_File(Move_First) != 1) {
    Program_Error(ErrQ, "Unable to go to first in get dir locs");
    return -1;
  }
  CDPath current = Parent_Of(Rec.Key);
  // With long names the records grow by their Rock Ridge fields, and what does not fit goes to
  // continuation areas placed here as Output_Directories will write them.
  ContPlacer cont;
  Subdirs.clear();
  auto dots = [&](const CDPath& dir, uint32_t& length) -> int16_t {
    DirRec self("", 1, 0, 0, 0, 1), parent("\x01", 1, 0, 0, 0, 1);
    if (Dress_Dots(dir.text, self, parent, cont) != 0) return -1;
    length = uint32_t(self.Write_Len) + parent.Write_Len;
    return 0;
  };
  uint32_t running = Dot_Records;  // the root's group starts at its first record
  if (Long && dots(current, running) != 0) return -1;
  for (;;) {
    Service_Messages_If_Due();
    if (Cancel) return -1;
    if (Move_File(Move_Next) < 0) {
      Program_Error(ErrQ, "Unable to go next in get dir locs.");
      return -1;
    }
    const CDPath old = current;
    const bool ended = !On_Record();
    if (!ended) current = Parent_Of(Rec.Key);
    const bool changed = !ended && !(current == old);

    if (changed || ended) {
      // The group of old is complete: its directory gets its size and its blocks.
      uint32_t pos = No_Pos;
      if (!ended) Get_Pos(pos);
      Dir_Key key;
      Make_Key(key, old.text);
      if (Read(key) != 0) {
        Program_Error(ErrQ, "Unable to read parent in get dir locs");
        return -1;
      }
      const uint32_t blocks = iso9660::Blocks_For(running);
      Rec.Set_Data_Length(running);
      Rec.Set_Extent(Layout.Next_Block);
      Rec.Set_Blocks(blocks);
      if (Rec.Key.Depth == 0) {
        Layout.Root_Extent = Layout.Next_Block;
        Layout.Root_Length = running;
      }
      Layout.Next_Block += blocks;
      if (Replace() != 0) {
        Program_Error(ErrQ, "Error replacing in get dir locs");
        return -1;
      }
      if (!ended && Set_Pos(pos) != 0) {
        Program_Error(ErrQ, "Unable to set pos in get dir locs");
        return -1;
      }
    }
    if (ended) break;
    if (changed) {
      running = Dot_Records;
      if (Long && dots(current, running) != 0) return -1;
    }

    // The current entry's record; one that would cross a block boundary starts the next block,
    // and the entry before it carries the pad.
    const CDPath path = Path_Of(Rec.Key);
    const bool is_dir = Rec.Kind == Image_Rec::Kind_Dir;
    DirRec entry(path.text, Rec.Version(), 0, 0, 0, is_dir ? 1 : 2);
    if (Long) {
      if (is_dir) ++Subdirs[current.text];
      const rock_ridge::Attrs attrs = is_dir ? Dir_Attrs(path.text) : File_Attrs(Rec);
      if (Dress(entry, rock_ridge::Place::Entry, attrs, cont) != 0) return -1;
    }
    const uint32_t length = entry.Rec_Len;
    if (running / Block != (running + length) / Block) {
      if (Move_File(Move_Prev) != 1) {
        Program_Error(ErrQ, "Unable to go prev in get dir locs.");
        return -1;
      }
      const uint32_t pad = Block - running % Block;
      Rec.Set_Pad(uint16_t(pad));
      if (Replace() != 0) {
        Program_Error(ErrQ, "Unable to replace updated rec create dirs");
        return -1;
      }
      running += pad;
      if (Move_File(Move_Next) != 1) {
        Program_Error(ErrQ, "Unable to go next in get dir locs.");
        return -1;
      }
    }
    running += length;
  }
  Layout.Dir_Bytes = (Layout.Next_Block - start_block) * Block;
  Cont_Block = Layout.Next_Block;
  Cont_Blocks = cont.Blocks();
  Layout.Next_Block += Cont_Blocks;
  return 0;
}
