// Joliet names both ways and the supplementary volume descriptor, the latter field by field and
// against the one genisoimage writes for the same volume.
#include "iso9660/joliet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/iso_readers.h"
#include "common/temp_dir.h"

namespace {

// UCS-2BE of code units.
std::string Units(std::initializer_list<uint16_t> units) {
  // High byte first: 0x65E5 becomes the bytes 65 E5. Expected values built here don't depend on
  // the byte order of the host.
  std::string s;
  for (uint16_t u : units) {
    s.push_back(char(u >> 8));
    s.push_back(char(u & 0xFF));
  }
  return s;
}

// Each byte of text becomes a unit of its own, so this suits single-byte characters only and the
// result is twice as long as text.
std::string Ascii(const std::string& text) {
  std::string s;
  // Going through uint8_t keeps a byte of 0x80 or more from being sign-extended into the high half
  // of the unit.
  for (char c : text) s += Units({uint16_t(uint8_t(c))});
  return s;
}

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace

TEST(Joliet, NamesBecomeUcs2) {
  struct Case {
    const char* what;
    std::string utf8;
    std::string ucs2;
  };
  // A well-formed character that can't be kept costs one underscore, while malformed input costs
  // one per byte: the four-byte emoji gives "_", the encoded surrogate ED A0 80 gives "___".
  // Literals such as "\x80" "b" are split because a hex escape would otherwise take the b as
  // another digit.
  const Case cases[] = {
      {"ASCII keeps case and spaces", "Read Me.txt", Ascii("Read Me.txt")},
      {"accents", "caf\xC3\xA9 \xC3\x9C", Units({'c', 'a', 'f', 0xE9, ' ', 0xDC})},
      {"CJK", "\xE6\x97\xA5\xE6\x9C\xAC.doc", Units({0x65E5, 0x672C, '.', 'd', 'o', 'c'})},
      {"the last BMP character", "\xEF\xBF\xBD", Units({0xFFFD})},
      {"an emoji lies outside the BMP", "a\xF0\x9F\x98\x80" "b", Ascii("a_b")},
      {"the six forbidden characters", "a*b/c:d;e?f\\g", Ascii("a_b_c_d_e_f_g")},
      {"controls", std::string("\x01x\x1F", 3) + std::string(1, '\0'), Ascii("_x__")},
      {"DEL and the rest of ASCII stay", "\x7F!#$%&'()+,-=@[]^`{}~", Ascii("\x7F!#$%&'()+,-=@[]^`{}~")},
      {"a stray continuation byte", "a\x80" "b", Ascii("a_b")},
      {"a cut sequence, one _ per byte", "a\xE6\x97", Ascii("a__")},
      {"an overlong slash", "\xC0\xAF", Ascii("__")},
      {"an encoded surrogate", "\xED\xA0\x80", Ascii("___")},
      {"past U+10FFFF", "\xF4\x90\x80\x80", Ascii("____")},
      {"bytes that start nothing", "\xF8\xFF", Ascii("__")},
      {"no cut", std::string(100, 'x'), Ascii(std::string(100, 'x'))},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(joliet::Ucs2_Name(c.utf8), c.ucs2);
  }
}

TEST(Joliet, Ucs2BackToUtf8) {
  // Every name that converts without loss comes back as it was.
  for (const std::string name : {"Read Me.txt", "caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "\xEF\xBF\xBD",
                                 "\xDF\xBF\xE0\xA0\x80", "\x7F"}) {
    // Only names without replaced characters can be used here, since an underscore can't be turned
    // back into what it stood for. DF BF and E0 A0 80 are U+07FF and U+0800, the two sides of the
    // step from two to three UTF-8 bytes.
    const std::string ucs2 = joliet::Ucs2_Name(name);
    // The length is passed in bytes, not units: the four characters of the accented name make 8.
    EXPECT_EQ(joliet::To_Utf8(Bytes(ucs2), ucs2.size()), name);
  }
  struct Case {
    const char* what;
    std::string ucs2;
    std::string utf8;
  };
  // The pair D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 = U+1F600, hence F0 9F 98 80. Ucs2_Name
  // makes no such pairs, but To_Utf8 must still read them. The zero unit needs a string with an
  // explicit length, or the expected text would end at the "a".
  const Case cases[] = {
      {"a surrogate pair is one character", Units({'a', 0xD83D, 0xDE00}), "a\xF0\x9F\x98\x80"},
      {"a lone high surrogate", Units({0xD83D, 'b'}), "_b"},
      {"a lone low surrogate", Units({'a', 0xDE00}), "a_"},
      {"a high surrogate at the end", Units({0xD83D}), "_"},
      {"an odd last byte is dropped", Ascii("ab") + "\x00", "ab"},
      {"a zero unit stays", Units({'a', 0, 'b'}), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(joliet::To_Utf8(Bytes(c.ucs2), c.ucs2.size()), c.utf8);
  }
}

TEST(Joliet, SupplementaryDescriptorFields) {
  PriVolDesc pvd;
  std::strcpy(pvd.System_Id, "LINUX");
  // 28 characters fit the primary's 32-byte field, but at two bytes each only 16 fit the same
  // field in UCS-2.
  std::strcpy(pvd.Volume_Id, "A VOLUME NAME LONGER THAN 16");
  std::strcpy(pvd.Publisher_Id, "Publisher");
  // Set so that the check for zeros at offset 702 fails if this identifier is carried over.
  std::strcpy(pvd.Copyright_Id, "COPYING.TXT");
  pvd.Volume_Space = 123456;
  pvd.Created = CDTime{1766000000, 0};
  pvd.Modified = CDTime{1766000100, 0};
  // None of these numbers is 5000 or 6144, so the root checks below pass only on the values handed
  // to Write_Svd.
  pvd.Root = DirRec("", 0, 20, 2048, 0, 1);
  pvd.Root.Date = CDTime{1766000200, 0};
  uint8_t p[2048], s[2048];
  pvd.Serialize(p);
  // The filler exposes any checked byte that Write_Svd leaves unwritten, above all those expected
  // to be zero.
  std::memset(s, 0xEE, sizeof s);
  // In order: extent and size of the Joliet root, locations of the little-endian and big-endian
  // path tables, and the table size in bytes. All differ, so a swapped pair shows up.
  joliet::Write_Svd(pvd, 5000, 6144, 5003, 5004, 0x1234, s);

  EXPECT_EQ(s[0], 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s + 1), 5), "CD001");
  EXPECT_EQ(s[6], 1);
  EXPECT_EQ(s[7], 0);  // volume flags
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s + 88), 32), std::string("%/E") + std::string(29, '\0'));
  EXPECT_TRUE(joliet::Is_Joliet(s));

  // Identifiers: as many UCS-2 characters as fit, then UCS-2 spaces to the field's end.
  const auto field = [&s](size_t at, size_t width) { return std::string(reinterpret_cast<char*>(s + at), width); };
  const auto padded = [](const std::string& text, size_t width) {
    // The cut is made in bytes. Widths must be even, or it would split a unit and the padding
    // would overshoot by a byte.
    std::string f = Ascii(text).substr(0, width);
    while (f.size() < width) f += Units({0x20});
    return f;
  };
  EXPECT_EQ(field(8, 32), padded("LINUX", 32));
  EXPECT_EQ(field(40, 32), padded("A VOLUME NAME LONGER THAN 16", 32));
  // Spelled out by hand, so the cut after 16 characters doesn't rest on padded alone.
  EXPECT_EQ(field(40, 32), Ascii("A VOLUME NAME LO"));
  EXPECT_EQ(field(190, 128), padded(pvd.Vol_Set_Id, 128));
  EXPECT_EQ(field(318, 128), padded("Publisher", 128));
  EXPECT_EQ(field(446, 128), padded(pvd.Preparer_Id, 128));
  EXPECT_EQ(field(574, 128), padded(pvd.Application_Id, 128));
  // The primary's file identifiers name level 1 files: none here.
  EXPECT_EQ(field(702, 37 * 3), std::string(37 * 3, '\0'));

  // As the primary: volume space, set size, sequence, block size, the four dates, the rest.
  for (auto [at, n] : {std::pair<size_t, size_t>{72, 16}, {120, 12}, {813, 17 * 4 + 2}, {883, 2048 - 883}})
    EXPECT_EQ(std::memcmp(s + at, p + at, n), 0) << "bytes from " << at;
  // The comparison above shows only that both descriptors agree; this pins the value itself.
  EXPECT_EQ(byte_order::Get_LE32(s + 80), 123456u);

  // Its own path tables and root.
  EXPECT_EQ(byte_order::Get_LE32(s + 132), 0x1234u);
  EXPECT_EQ(byte_order::Get_BE32(s + 136), 0x1234u);
  // The table size is stored in both byte orders, but each table's location only in the order of
  // that table. The zeros after each mean there is no optional second copy.
  EXPECT_EQ(byte_order::Get_LE32(s + 140), 5003u);
  EXPECT_EQ(byte_order::Get_LE32(s + 144), 0u);
  EXPECT_EQ(byte_order::Get_BE32(s + 148), 5004u);
  EXPECT_EQ(byte_order::Get_BE32(s + 152), 0u);
  const uint8_t* root = s + 156;
  // 33 fixed bytes plus a one-byte identifier, which is zero for the root.
  EXPECT_EQ(root[0], 34);
  EXPECT_EQ(byte_order::Get_LE32(root + 2), 5000u);
  EXPECT_EQ(byte_order::Get_BE32(root + 6), 5000u);
  EXPECT_EQ(byte_order::Get_LE32(root + 10), 6144u);
  EXPECT_EQ(byte_order::Get_BE32(root + 14), 6144u);
  EXPECT_EQ(std::memcmp(root + 18, p + 156 + 18, 7), 0);  // the primary's root date
  // The directory flag.
  EXPECT_EQ(root[25], 2);
  EXPECT_EQ(byte_order::Get_LE16(root + 28), 1);
  EXPECT_EQ(root[32], 1);
  EXPECT_EQ(root[33], 0);
}

TEST(Joliet, OnlyUcs2EscapesAreJoliet) {
  uint8_t b[2048] = {};
  b[0] = 2;
  std::memcpy(b + 1, "CD001", 5);
  b[6] = 1;
  struct Case {
    uint8_t type;
    const char* escape;
    bool joliet;
  };
  const Case cases[] = {{2, "%/@", true}, {2, "%/C", true}, {2, "%/E", true}, {2, "%/F", false},
                        {2, "", false},    {1, "%/E", false}, {255, "%/E", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.escape);
    b[0] = c.type;
    // Without this the row with the empty escape would still hold the "%/F" of the row before it.
    std::memset(b + 88, 0, 32);
    std::memcpy(b + 88, c.escape, std::strlen(c.escape));
    EXPECT_EQ(joliet::Is_Joliet(b), c.joliet);
  }
  std::memcpy(b + 1, "CD002", 5);
  // The last row left type 255; with type and escape valid again, only the identifier can cause
  // the refusal.
  b[0] = 2;
  std::memcpy(b + 88, "%/E", 3);
  EXPECT_FALSE(joliet::Is_Joliet(b));
}

// genisoimage's own supplementary descriptor, rebuilt from its primary and its Joliet root and
// path tables, agrees in every field both descriptors share and in the identifiers.
TEST(Joliet, SameDescriptorAsGenisoimage) {
  TempDir tmp;
  tmp.Write("src/a.txt", "x");
  const auto image = tmp / "j.iso";
  if (iso::Run_Program({"genisoimage", "-quiet", "-J", "-V", "Vol Label", "-sysid", "SYS", "-publisher", "Pub",
                        "-p", "Prep", "-A", "App", "-o", image.string(), (tmp / "src").string()})
          .status != 0)
    GTEST_SKIP() << "genisoimage is not available";
  const std::string disc = Read_File(image);
  // Volume descriptors start at sector 16, after the system area; the supplementary one is
  // expected in the very next sector, which the assertion confirms before its fields are read.
  const auto* p = reinterpret_cast<const uint8_t*>(disc.data()) + 16 * 2048;
  const auto* g = p + 2048;
  ASSERT_TRUE(joliet::Is_Joliet(g));
  EXPECT_FALSE(joliet::Is_Joliet(p));
  PriVolDesc pvd;
  pvd.Parse(p);
  uint8_t s[2048];
  // Placement is taken from genisoimage's own descriptor because the Joliet tree has its own root
  // and tables; everything else comes from the parsed primary. Of the first 702 bytes, the
  // comparison below leaves out only the seven of the root date, 174 to 180.
  joliet::Write_Svd(pvd, byte_order::Get_LE32(g + 156 + 2), byte_order::Get_LE32(g + 156 + 10),
                    byte_order::Get_LE32(g + 140), byte_order::Get_BE32(g + 148), byte_order::Get_LE32(g + 132), s);
  // type to the escape sequences, identifiers, sizes, path tables and the root record up to its
  // date, its flags to its end; the dates carry genisoimage's zone and hundredths.
  for (auto [at, n] : {std::pair<size_t, size_t>{0, 120}, {120, 36}, {156, 18}, {156 + 25, 9}, {190, 128 * 4}})
    EXPECT_EQ(std::memcmp(s + at, g + at, n), 0) << "bytes from " << at;
}
