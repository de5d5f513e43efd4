// The previous session's Joliet names, for a session without Rock Ridge: a Linux reader shows
// them, so the next session carries them as its long names.
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "device/cd_info.h"
#include "device/writer_commands.h"
#include "image/cd_image.h"
#include "iso9660/joliet.h"

namespace {
constexpr uint32_t Block = iso9660::Block_Size;
constexpr uint32_t First_After_Primary = 17;  // the descriptor set's block after the primary
constexpr uint32_t Max_Descriptors = 16;       // a longer set is no volume this reads
constexpr int Max_Depth = 128;                 // as the level 1 walk bounds itself
constexpr size_t Max_Dirs = 1u << 20;

// The identifier of a Joliet record as UTF-8, its ";version" left off.
std::string Joliet_Name(const uint8_t* id, size_t len_fi) {
  std::string name = joliet::To_Utf8(id, len_fi & ~size_t(1));
  const size_t semi = name.rfind(';');
  if (semi != std::string::npos && semi > 0 &&
      name.find_first_not_of("0123456789", semi + 1) == std::string::npos)
    name.resize(semi);
  return name;
}
}  // namespace

bool CDImage_C::Previous_Joliet(const CDInfo_C& info, uint32_t& extent, uint32_t& length) {
  extent = length = 0;
  if (info.Descriptor_Session <= 0) return false;
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[Block]);
  if (!block) return false;
  for (uint32_t i = 0; i < Max_Descriptors; ++i) {
    const uint32_t at = info.Descriptor_Start + First_After_Primary + i;
    if (Read_Blocks(Writer, block.get(), int32_t(at), 1) != 0) return false;
    if (std::memcmp(block.get() + 1, "CD001", 5) != 0 || block[0] == 255) return false;
    if (!joliet::Is_Joliet(block.get())) continue;
    DirRec root;
    root.Parse(block.get() + 156, 34);
    if (root.Rec_Len < 34 || !root.Is_Dir() || root.Extent == 0) return false;
    extent = root.Extent;
    length = root.Data_Len;
    return true;
  }
  return false;
}

void CDImage_C::Read_Joliet_Names(std::unordered_map<uint32_t, std::string>& names, JolietSubdirs& subdirs) {
  names.clear();
  subdirs.clear();
  if (Prev_Joliet_Extent == 0) return;
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[Block]);
  if (!block) return;
  std::unordered_set<uint32_t> shared, entered;
  struct Dir {
    uint32_t extent, length;
    int depth;
  };
  std::vector<Dir> todo{{Prev_Joliet_Extent, Prev_Joliet_Length, 0}};
  // Anything odd ends the reading: the level 1 names serve then, and the level 1 walk tells of
  // the session's faults itself.
  auto give_up = [&] {
    names.clear();
    subdirs.clear();
  };
  while (!todo.empty()) {
    const Dir dir = todo.back();
    todo.pop_back();
    if (!entered.insert(dir.extent).second || entered.size() > Max_Dirs || dir.depth > Max_Depth) return give_up();
    const uint32_t blocks = iso9660::Blocks_For(dir.length);
    if (uint64_t(dir.extent) + blocks > Layout.Session_Start) return give_up();
    for (uint32_t b = 0; b < blocks; ++b) {
      if (Read_Blocks(Writer, block.get(), int32_t(dir.extent + b), 1) != 0) return give_up();
      for (uint32_t off = 0; off < Block && block[off] != 0;) {
        const uint8_t* rec = block.get() + off;
        const uint32_t len_dr = rec[0], len_fi = rec[32];
        if (len_dr < 34 || off + len_dr > Block || 33 + len_fi > len_dr) return give_up();
        off += len_dr;
        if (len_fi == 1 && (rec[33] == 0 || rec[33] == 1)) continue;  // "." and ".."
        const uint32_t extent = byte_order::Get_LE32(rec + 2);
        const uint32_t data_len = byte_order::Get_LE32(rec + 10);
        const bool is_dir = (rec[25] & DirRec::Directory_Flag) != 0;
        std::string name = Joliet_Name(rec + 33, len_fi);
        if (is_dir) {
          todo.push_back(Dir{extent, data_len, dir.depth + 1});
          subdirs[dir.extent].emplace_back(std::move(name), extent);
          continue;
        }
        if (shared.count(extent)) continue;
        const auto [it, added] = names.emplace(extent, name);
        if (!added && it->second != name) {
          names.erase(it);
          shared.insert(extent);
        }
      }
    }
  }
}
