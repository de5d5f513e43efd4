// The Joliet hierarchy of a build with long names: every directory and file of the level 1 tree
// under its long name, laid out after the level 1 path tables and written into its work files.
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>

#include "image/cd_image.h"
#include "image/joliet_tree.h"
#include "image/layout_walk.h"
#include "support/error_queue.h"
#include "support/message_pump.h"

int16_t CDImage_C::Build_Joliet() {
  // The tree and the table of long names are let go once the tree is in its work files: the image
  // write needs neither, and a large build's memory is at its height there.
  std::unique_ptr<JolietTree> tree(new (std::nothrow) JolietTree);
  if (!tree) {
    errno = ENOMEM;
    Problem_Occurred(ErrQ, "Unable to allocate the Joliet tree");
    return -1;
  }
  if (Move_File(Move_First) != 1) {
    Program_Error(ErrQ, "Unable to go to first in build Joliet");
    return -1;
  }
  // Entry numbers of the directories by CD path. The path key puts a directory, one level up,
  // before every entry inside it.
  std::unordered_map<std::string, int32_t> dirs{{std::string(), 0}};
  tree->Set_Root_Date(Rec.Date());
  for (;;) {
    Service_Messages_If_Due();
    if (Cancel) return -1;
    if (Move_File(Move_Next) < 0) {
      Program_Error(ErrQ, "Unable to go next in build Joliet");
      return -1;
    }
    if (!On_Record()) break;
    const CDPath path = Path_Of(Rec.Key);
    const auto parent = dirs.find(Parent_Of(Rec.Key).text);
    if (parent == dirs.end()) {
      Program_Error(ErrQ, "A directory came after its entries in build Joliet");
      return -1;
    }
    const bool is_dir = Rec.Kind == Image_Rec::Kind_Dir;
    std::string name(Long_Names->Name(is_dir ? Long_Names->Dir(path.text) : Rec.Ext_Index()));
    if (name.empty()) {
      const char* cut = std::strrchr(path.text, '\\');
      name = cut ? cut + 1 : path.text;
    }
    const int32_t number = is_dir ? tree->Add_Dir(parent->second, name, Rec.Date())
                                  : tree->Add_File(parent->second, name, Rec.Extent(), Rec.Data_Length(), Rec.Date());
    if (number < 0) return -1;
    if (is_dir) dirs.emplace(path.text, number);
  }
  Joliet_Block = Layout.Next_Block;
  uint32_t next = 0;
  if (tree->Lay_Out(Layout.Next_Block, next) != 0) return -1;
  Layout.Next_Block = next;
  if (tree->Write(Joliet_Dir_File, Joliet_Path_L_File, Joliet_Path_M_File) != 0) return -1;
  Joliet = JolietPlace{tree->Root_Extent(), tree->Root_Length(), tree->Dir_Bytes(),
                       tree->Path_L_Block(), tree->Path_M_Block(),  tree->Path_Table_Size()};
  Long_Names->Clear();
  LongNames().Swap(*Long_Names);
  return 0;
}
