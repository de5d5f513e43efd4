#pragma once
// The record both kit test programs work with: an 8-byte unique name key, a 32-bit location key with
// duplicates, a payload that tells the records apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/recordkit/record_kit.h"

namespace kit_test {

constexpr int Name = 0;
constexpr int Loc = 2;
struct Rec {
  uint8_t name[8];
  uint8_t loc[4];
  uint8_t payload[4];
};
static_assert(sizeof(Rec) == 16);

inline const kit::Layout Test_Layout{
    16, {{Name, 0, 8, kit::KeyType::Bytes, true}, {Loc, 8, 4, kit::KeyType::U32, false}}};

inline uint32_t Get_LE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline Rec Make(const std::vector<uint8_t>& name, uint32_t loc, uint32_t payload = 0) {
  Rec r{};
  std::memcpy(r.name, name.data(), std::min(name.size(), sizeof r.name));
  for (int i = 0; i < 4; ++i) {
    r.loc[i] = uint8_t(loc >> (8 * i));
    r.payload[i] = uint8_t(payload >> (8 * i));
  }
  return r;
}
inline uint32_t Loc_Of(const Rec& r) { return Get_LE32(r.loc); }
inline uint32_t Payload_Of(const Rec& r) { return Get_LE32(r.payload); }

// The database at path, opened and locked; null when either fails.
inline std::unique_ptr<kit::Database> Open_Locked(const std::string& path) {
  auto d = kit::Database::Open(path.c_str(), Test_Layout);
  if (d && d->Lock(200) != 0) return nullptr;
  return d;
}

// Every payload in a walk on one key; forward from First or backward from Last.
inline std::vector<uint32_t> Walk(kit::Database& db, int field, bool forward) {
  std::vector<uint32_t> seen;
  int rc = forward ? db.First(field) : db.Last(field);
  while (rc == 1) {
    Rec r;
    EXPECT_EQ(db.Get_Record(&r), 0);
    seen.push_back(Payload_Of(r));
    rc = forward ? db.Next(field) : db.Prev(field);
  }
  EXPECT_EQ(rc, 0);
  return seen;
}

}  // namespace kit_test
