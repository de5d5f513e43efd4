// libFuzzer entry: the virtual writer's fault rules in their text form. A list that parses has every
// field in range for its kind, gives the same rules when written out and parsed again, and can be
// applied to commands, writes and reads without going outside their data.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "virtual_writer/fault_rules.h"

namespace {

using Kind = FaultRule::Kind;

bool Sound(const FaultRule& r) {
  const bool matches_opcode = r.kind == Kind::Fail || r.kind == Kind::Busy || r.kind == Kind::Hold;
  if (r.opcode != FaultRule::Any_Opcode && (!matches_opcode || r.opcode < 0 || r.opcode > 0xFF)) return false;
  if (r.first < 1 || r.key > 15 || r.mask == 0) return false;
  if (r.block != FaultRule::Any_Block && (r.kind != Kind::Flip || r.block < 0 || r.block > int64_t(UINT32_MAX)))
    return false;
  switch (r.kind) {
    case Kind::Fail: return r.opcode != FaultRule::Any_Opcode;
    case Kind::Busy:
    case Kind::Hold: return !r.deferred;
    case Kind::Power: return !r.deferred && r.first == 1 && r.count == 1;
    case Kind::Flip: return !r.deferred && (r.block == FaultRule::Any_Block || r.offset < 2048);
  }
  return false;
}

std::string Text_Of(const FaultRule& r) {
  static const char* const kinds[] = {"fail", "busy", "hold", "power", "flip"};
  std::string s = kinds[static_cast<int>(r.kind)];
  // Every value in hexadecimal with 0x, which each field takes.
  auto field = [&s](const char* name, uint64_t v) {
    char hex[24];
    std::snprintf(hex, sizeof hex, "=0x%llx", static_cast<unsigned long long>(v));
    s += std::string(" ") + name + hex;
  };
  if (r.opcode != FaultRule::Any_Opcode) field("op", uint64_t(r.opcode));
  switch (r.kind) {
    case Kind::Fail:
      field("key", r.key);
      field("code", r.code);
      if (r.deferred) s += " deferred";
      break;
    case Kind::Hold: field("ms", r.hold_ms); break;
    case Kind::Power: field("blocks", r.blocks); return s;
    case Kind::Flip:
      if (r.block != FaultRule::Any_Block) field("block", uint64_t(r.block));
      field("offset", r.offset);
      field("xor", r.mask);
      break;
    case Kind::Busy: break;
  }
  field("n", r.first);
  field("count", r.count);
  return s;
}

bool Same(const FaultRule& a, const FaultRule& b) {
  return a.kind == b.kind && a.opcode == b.opcode && a.first == b.first && a.count == b.count && a.key == b.key &&
         a.code == b.code && a.deferred == b.deferred && a.hold_ms == b.hold_ms && a.blocks == b.blocks &&
         a.block == b.block && a.offset == b.offset && a.mask == b.mask;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto rules = Parse_Fault_Rules(text, &error);
  if (!rules) {
    FUZZ_CHECK(!error.empty() && error[0] == '\'');
    return 0;
  }
  std::string written;
  for (const FaultRule& r : *rules) {
    FUZZ_CHECK(Sound(r));
    written += Text_Of(r) + ";";
  }
  const auto again = Parse_Fault_Rules(written, &error);
  FUZZ_CHECK(again && again->size() == rules->size());
  for (size_t i = 0; i < rules->size(); ++i) FUZZ_CHECK(Same((*again)[i], (*rules)[i]));

  // A short life of a drive under the rules: commands of every opcode, writes, and reads over the
  // whole address range, each read into a buffer the size it asks for.
  FaultSet set;
  for (const FaultRule& r : *rules) set.Add(r);
  std::vector<uint8_t> buffer(4 * 2048);
  for (int round = 0; round < 3; ++round) {
    for (int op = 0; op <= 0xFF; ++op) {
      const FaultSet::Decision d = set.On_Command(uint8_t(op));
      FUZZ_CHECK(!d.fail || d.key <= 15);
    }
    uint32_t keep = 0;
    for (uint32_t blocks : {1u, 7u, 300u, UINT32_MAX})
      if (set.On_Write(blocks, &keep)) FUZZ_CHECK(keep <= blocks);
    for (const FaultRule& r : *rules) {
      const uint32_t lba = r.block == FaultRule::Any_Block ? 0 : uint32_t(r.block);
      for (uint32_t blocks : {1u, 4u}) set.On_Read(lba, blocks, buffer.data(), blocks * 2048);
      set.On_Read(lba > 2 ? lba - 2 : 0, 4, buffer.data(), 100);  // a short transfer
    }
  }
  return 0;
}
