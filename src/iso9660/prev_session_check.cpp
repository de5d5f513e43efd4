#include "iso9660/prev_session_check.h"

#include <cstring>
#include <vector>

#include "iso9660/dir_record_check.h"
#include "support/error_queue.h"

namespace {

constexpr uint32_t Block = iso9660::Block_Size;
constexpr uint32_t First_Data_Block = 18;  // behind the system area and the first descriptors
// The largest table there can be: 65535 directories (the parent numbers are 16 bits), each with
// the longest identifier.
constexpr uint32_t Max_Path_Table = 65535u * (sizeof(iso9660::PathRecDisc) + 256);

bool Inside(uint32_t extent, uint32_t bytes, uint32_t limit) {
  return extent >= First_Data_Block && uint64_t(extent) + iso9660::Blocks_For(bytes) <= limit;
}

}  // namespace

bool Previous_Descriptor_Sane(const PriVolDesc& d, uint32_t limit) {
  if (d.Type != 1 || std::strcmp(d.Std_Id, "CD001") != 0 || d.Version != 1 || d.Block_Size != Block) return false;
  const DirRec& root = d.Root;
  if (root.Rec_Len < sizeof(iso9660::DirRecDisc) + 1 || !root.Is_Dir() || root.Name[0] != 0 ||
      root.Ext_Attr_Len != 0 || root.Data_Len == 0 || !Inside(root.Extent, root.Data_Len, limit))
    return false;
  return d.Path_Table_Size >= 10 && d.Path_Table_Size <= Max_Path_Table &&
         Inside(d.Path_L, d.Path_Table_Size, limit) && Inside(d.Path_M, d.Path_Table_Size, limit);
}

int16_t Path_Table_Extents(const PriVolDesc& d, const BlockReader& reader, std::unordered_set<uint32_t>& extents) {
  const uint32_t blocks = iso9660::Blocks_For(d.Path_Table_Size);
  std::vector<uint8_t> table(size_t(blocks) * Block);
  for (uint32_t i = 0; i < blocks; ++i)
    if (reader(d.Path_L + i, 1, table.data() + size_t(i) * Block) != 0) {
      User_Message(ErrQ, "Failure reading device in add cd directory");
      return -1;
    }
  // Records of LEN_DI, a zero, the extent and the parent's number, the identifier and a pad to an
  // even length; the root comes first and is its own parent, every other parent comes before it.
  uint32_t number = 0;
  for (uint32_t at = 0; at < d.Path_Table_Size;) {
    const uint8_t* rec = table.data() + at;
    if (d.Path_Table_Size - at < sizeof(iso9660::PathRecDisc)) return Structure_Error();
    const uint8_t len_di = rec[0];
    const uint32_t size = uint32_t(sizeof(iso9660::PathRecDisc)) + len_di + len_di % 2;
    if (len_di == 0 || size > d.Path_Table_Size - at) return Structure_Error();
    const uint32_t extent = byte_order::Get_LE32(rec + offsetof(iso9660::PathRecDisc, extent));
    const uint16_t parent = byte_order::Get_LE16(rec + offsetof(iso9660::PathRecDisc, parent));
    ++number;
    const bool root_ok = len_di == 1 && rec[8] == 0 && parent == 1 && extent == d.Root.Extent;
    if (number == 1 ? !root_ok : (parent == 0 || parent >= number || !extents.insert(extent).second))
      return Structure_Error();
    if (number == 1) extents.insert(extent);
    at += size;
  }
  return 0;
}
