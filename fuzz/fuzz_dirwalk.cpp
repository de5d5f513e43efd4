// libFuzzer entry: a disc image held in memory, its primary volume descriptor parsed and its whole
// directory tree walked as the builder walks a previous session, its path table read as the
// builder reads it.
//
// The input is the disc from block 16 on, so the descriptor is the first 2048 bytes: blocks below
// 16 read as zeros, a partial last block is zero-filled, and blocks past the input fail to read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "iso9660/dir_record_tree.h"
#include "iso9660/prev_session_check.h"
#include "iso9660/iso9660_types.h"
#include "support/error_queue.h"

namespace {

constexpr uint32_t Block = iso9660::Block_Size;
constexpr uint32_t First_Block = 16;

void Drain_Messages() {
  std::vector<char> headline(size_t(ErrQ.Width()) + 1), detail(headline.size());  // Get fills a whole line
  while (!ErrQ.Empty()) ErrQ.Get(headline.data(), detail.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < Block) return 0;
  const uint64_t blocks = First_Block + (size + Block - 1) / Block;
  const BlockReader reader = [data, size, blocks](uint32_t address, uint16_t count, uint8_t* out) -> int16_t {
    if (uint64_t(address) + count > blocks) return -1;
    for (uint32_t i = 0; i < count; ++i, out += Block) {
      std::memset(out, 0, Block);
      const uint64_t block = uint64_t(address) + i;
      if (block < First_Block) continue;
      const uint64_t at = (block - First_Block) * Block;
      std::memcpy(out, data + at, size - at < Block ? size - at : Block);
    }
    return 0;
  };

  uint8_t sector[Block];
  PriVolDesc desc;
  desc.Parse(data);
  desc.Serialize(sector);
  PriVolDesc again;
  again.Parse(sector);

  // The checks a previous session passes first, with the input's end as the new session's start.
  if (Previous_Descriptor_Sane(desc, uint32_t(blocks))) {
    std::unordered_set<uint32_t> listed;
    Path_Table_Extents(desc, reader, listed);
  }
  Walk_CD_Tree(desc.Root, reader, [&sector](const DirRec& entry, const char*, int) -> int16_t {
    entry.Serialize(sector);
    DirRec back;
    back.Parse(sector, entry.Write_Len);
    return 0;
  });
  Drain_Messages();
  return 0;
}
