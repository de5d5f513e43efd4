#include "support/byte_order.h"

#include <gtest/gtest.h>

#include <array>

namespace {

// Each writer lays its value out in the order the field demands, and each reader takes it back.
TEST(ByteOrder, FieldsLieInTheirOrderAndReadBack) {
  std::array<uint8_t, 4> b{};
  byte_order::Put_BE32(b.data(), 0x01020304u);
  EXPECT_EQ(b, (std::array<uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(byte_order::Get_BE32(b.data()), 0x01020304u);
  EXPECT_EQ(byte_order::Get_BE24(b.data() + 1), 0x020304u);
  EXPECT_EQ(byte_order::Get_BE16(b.data() + 2), 0x0304u);
  EXPECT_EQ(byte_order::Get_LE32(b.data()), 0x04030201u);
  EXPECT_EQ(byte_order::Get_LE16(b.data()), 0x0201u);

  byte_order::Put_LE32(b.data(), 0xFFFEFDFCu);
  EXPECT_EQ(b, (std::array<uint8_t, 4>{0xFC, 0xFD, 0xFE, 0xFF}));
  byte_order::Put_BE24(b.data(), 0xABCDEFu);
  EXPECT_EQ(b, (std::array<uint8_t, 4>{0xAB, 0xCD, 0xEF, 0xFF}));
  byte_order::Put_BE16(b.data(), 0x1234);
  byte_order::Put_LE16(b.data() + 2, 0x1234);
  EXPECT_EQ(b, (std::array<uint8_t, 4>{0x12, 0x34, 0x34, 0x12}));
}

// High bytes must not sign-extend into the neighbours when read back.
TEST(ByteOrder, HighBitsStayUnsigned) {
  const uint8_t b[4] = {0x80, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(byte_order::Get_BE32(b), 0x80FFFFFFu);
  EXPECT_EQ(byte_order::Get_LE32(b), 0xFFFFFF80u);
  EXPECT_EQ(byte_order::Get_BE16(b), 0x80FFu);
}

}  // namespace
