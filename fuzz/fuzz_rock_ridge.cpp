// libFuzzer entry: the Rock Ridge reader on one record's system use area, its continuation areas
// read from the input itself; and the writer on attributes made of the input, which must read back.
//
// Input: byte 0 is the skip count, byte 1 the length of the area that follows from byte 2; block n
// of the disc is the input from n * 2048 (a partial block zero-filled, blocks past it fail to read).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "iso9660/iso9660_types.h"
#include "iso9660/rock_ridge.h"
#include "support/error_queue.h"

namespace {

constexpr size_t Block = iso9660::Block_Size;

void Drain_Messages() {
  std::vector<char> headline(size_t(ErrQ.Width()) + 1), detail(headline.size());  // Get fills a whole line
  while (!ErrQ.Empty()) ErrQ.Get(headline.data(), detail.data());
}

uint32_t Word(const uint8_t* data, size_t size, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = v << 8 | (at + i < size ? data[at + i] : 0);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const BlockReader reader = [data, size](uint32_t address, uint16_t count, uint8_t* out) -> int16_t {
    if ((uint64_t(address) + count) * Block > size + Block - 1) return -1;
    for (uint32_t i = 0; i < count; ++i, out += Block) {
      std::memset(out, 0, Block);
      const size_t at = (size_t(address) + i) * Block;
      if (at < size) std::memcpy(out, data + at, size - at < Block ? size - at : Block);
    }
    return 0;
  };
  const uint8_t skip = data[0];
  const size_t len = data[1] < size - 2 ? data[1] : size - 2;
  uint8_t sp_skip = 0;
  rock_ridge::Has_SP(data + 2, len, sp_skip);
  rock_ridge::Attrs read;
  rock_ridge::Parse(data + 2, len, skip, reader, read);

  // The area as a record's: kept by a parse, written again only within LEN_DR.
  DirRec rec;
  rec.Parse(data + 2, len);
  FUZZ_CHECK(rec.System_Use_Len <= 255 - sizeof(iso9660::DirRecDisc) - 1);
  rec.Set_System_Use(rec.System_Use, rec.System_Use_Len);
  uint8_t out[256];
  rec.Serialize(out);

  // Attributes from the input: whatever the name and room, the fields fit and read back.
  rock_ridge::Attrs a;
  a.name.assign(reinterpret_cast<const char*>(data + 2), len);
  a.mode = Word(data, size, 2);
  a.uid = Word(data, size, 6);
  a.serial = Word(data, size, 10);
  a.mtime = int64_t(Word(data, size, 14)) * 187 / 100 - 2208988800;  // 1900 to 2154: the short form's years
  const size_t room = skip;
  const rock_ridge::Place place = rock_ridge::Place(data[1] % 4);
  rock_ridge::Encoded enc = rock_ridge::Encode(a, place, room);
  FUZZ_CHECK(enc.in_record.size() <= room);
  FUZZ_CHECK(enc.overflow.size() <= Block);
  std::vector<uint8_t> disc(2 * Block, 0);
  if (!enc.overflow.empty()) {
    FUZZ_CHECK(enc.ce_at + 28 == enc.in_record.size());
    std::memcpy(disc.data() + Block, enc.overflow.data(), enc.overflow.size());
    rock_ridge::Patch_CE(enc.in_record.data(), enc.ce_at, 1, 0, uint32_t(enc.overflow.size()));
  }
  const BlockReader own = [&disc](uint32_t address, uint16_t count, uint8_t* to) -> int16_t {
    if (uint64_t(address) + count > 2) return -1;
    std::memcpy(to, disc.data() + size_t(address) * Block, size_t(count) * Block);
    return 0;
  };
  rock_ridge::Attrs back;
  FUZZ_CHECK(rock_ridge::Parse(enc.in_record.data(), enc.in_record.size(), 0, own, back) == 0);
  // Room for a CE (and SP before it in the root) is room for everything; an odd room counts one less.
  if ((room & ~size_t(1)) >= (place == rock_ridge::Place::Root_Dot ? 35u : 28u)) {
    FUZZ_CHECK(back.has_px && back.has_tf);
    FUZZ_CHECK(back.mode == a.mode && back.uid == a.uid && back.serial == a.serial);
    FUZZ_CHECK(back.mtime == a.mtime);
    if (place == rock_ridge::Place::Entry && a.name.size() <= 1024) FUZZ_CHECK(back.name == a.name);
  }
  Drain_Messages();
  return 0;
}
