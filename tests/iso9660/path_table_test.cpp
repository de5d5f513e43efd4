// Path table records byte by byte, and against the tables genisoimage writes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/iso_readers.h"
#include "common/temp_dir.h"
#include "iso9660/iso9660_types.h"

namespace {

template <class T>
std::vector<uint8_t> Bytes(const T& r) {
  std::vector<uint8_t> out(size_t(r.Rec_Size) + 1, 0xEE);
  r.Serialize(out.data());
  EXPECT_EQ(out.back(), 0xEE);  // nothing beyond the record
  out.pop_back();
  return out;
}

}  // namespace

TEST(PathTable, RecordsOfBothTypes) {
  struct Case {
    const char* path;
    uint32_t extent;
    uint16_t parent;
    std::vector<uint8_t> l, m;
  };
  const Case cases[] = {
      {"", 20, 1, {1, 0, 20, 0, 0, 0, 1, 0, 0, 0}, {1, 0, 0, 0, 0, 20, 0, 1, 0, 0}},
      {"DOCS", 0x1234, 2, {4, 0, 0x34, 0x12, 0, 0, 2, 0, 'D', 'O', 'C', 'S'},
       {4, 0, 0, 0, 0x12, 0x34, 0, 2, 'D', 'O', 'C', 'S'}},
      {"SRC", 0x01020304, 0x0102, {3, 0, 4, 3, 2, 1, 2, 1, 'S', 'R', 'C', 0},
       {3, 0, 1, 2, 3, 4, 1, 2, 'S', 'R', 'C', 0}},
      // A deep directory is recorded by its own name only; lower case becomes upper case.
      {"\\top\\mid\\low.d", 77, 3, {5, 0, 77, 0, 0, 0, 3, 0, 'L', 'O', 'W', '.', 'D', 0},
       {5, 0, 0, 0, 0, 77, 0, 3, 'L', 'O', 'W', '.', 'D', 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const PathTableL l(c.path, c.extent, c.parent);
    const PathTableM m(c.path, c.extent, c.parent);
    EXPECT_EQ(l.Rec_Size, c.l.size());
    EXPECT_EQ(m.Rec_Size, l.Rec_Size);
    EXPECT_EQ(l.Id_Len, c.l[0]);
    EXPECT_EQ(Bytes(l), c.l);
    EXPECT_EQ(Bytes(m), c.m);
  }
}

// Every record of genisoimage's tables is rebuilt from its name, extent and parent and must come
// out byte for byte the same, in both byte orders.
TEST(PathTable, SameBytesAsGenisoimage) {
  TempDir tmp;
  for (const char* f : {"src/A/X.TXT", "src/A/B/C/Y.TXT", "src/BB/Z", "src/CCC.D/W", "src/EMPTY/.keep"})
    tmp.Write(f, "x");
  const auto image = tmp / "t.iso";
  if (iso::Run_Program({"genisoimage", "-quiet", "-o", image.string(), (tmp / "src").string()}).status != 0)
    GTEST_SKIP() << "genisoimage is not available";
  const std::string disc = Read_File(image);
  const auto* pvd = reinterpret_cast<const uint8_t*>(disc.data()) + 16 * 2048;
  const uint32_t size = byte_order::Get_LE32(pvd + 132);
  const uint32_t l_at = byte_order::Get_LE32(pvd + 140), m_at = byte_order::Get_BE32(pvd + 148);
  ASSERT_EQ(byte_order::Get_BE32(pvd + 136), size);
  const auto* lt = reinterpret_cast<const uint8_t*>(disc.data()) + size_t(l_at) * 2048;
  const auto* mt = reinterpret_cast<const uint8_t*>(disc.data()) + size_t(m_at) * 2048;
  int records = 0;
  for (uint32_t off = 0; off < size; ++records) {
    const uint8_t len_di = lt[off];
    const std::string id(reinterpret_cast<const char*>(lt + off + 8), len_di);
    const std::string path = id == std::string(1, '\0') ? "" : "\\ANY\\" + id;
    const PathTableL l(path.c_str(), byte_order::Get_LE32(lt + off + 2), byte_order::Get_LE16(lt + off + 6));
    const PathTableM m(path.c_str(), byte_order::Get_LE32(lt + off + 2), byte_order::Get_LE16(lt + off + 6));
    SCOPED_TRACE(path);
    ASSERT_EQ(Bytes(l), std::vector<uint8_t>(lt + off, lt + off + l.Rec_Size));
    ASSERT_EQ(Bytes(m), std::vector<uint8_t>(mt + off, mt + off + m.Rec_Size));
    off += l.Rec_Size;
  }
  EXPECT_EQ(records, 7);  // the root, A, BB, CCC_D, EMPTY, A\B, A\B\C
}
