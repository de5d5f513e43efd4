#include "virtual_writer/fault_rules.h"

#include <charconv>
#include <sstream>

FaultRule FaultRule::Fail(uint8_t opcode, uint32_t nth, uint8_t key, uint8_t code, bool deferred) {
  FaultRule r;
  r.kind = Kind::Fail;
  r.opcode = opcode;
  r.first = nth;
  r.key = key;
  r.code = code;
  r.deferred = deferred;
  return r;
}

FaultRule FaultRule::Busy(uint32_t times, int opcode) {
  FaultRule r;
  r.kind = Kind::Busy;
  r.opcode = opcode;
  r.count = times;
  return r;
}

FaultRule FaultRule::Hold(uint8_t opcode, uint32_t ms, uint32_t nth) {
  FaultRule r;
  r.kind = Kind::Hold;
  r.opcode = opcode;
  r.hold_ms = ms;
  r.first = nth;
  return r;
}

FaultRule FaultRule::Power_Cut(uint32_t after_blocks) {
  FaultRule r;
  r.kind = Kind::Power;
  r.blocks = after_blocks;
  return r;
}

FaultRule FaultRule::Flip_Block(uint32_t block, uint32_t offset, uint8_t mask) {
  FaultRule r;
  r.kind = Kind::Flip;
  r.block = block;
  r.offset = offset;
  r.mask = mask;
  r.count = 0;  // a bad spot stays bad
  return r;
}

FaultRule FaultRule::Flip_Read(uint32_t nth, uint32_t offset, uint8_t mask) {
  FaultRule r;
  r.kind = Kind::Flip;
  r.first = nth;
  r.offset = offset;
  r.mask = mask;
  return r;
}

// Text form of the rules (STARLOOM_VIRTUAL_FAULTS). Rules are separated by ';' or new lines; a rule
// is a kind followed by name=value fields, separated by blanks or commas:
//
//   fail  op=<hex> key=<n> code=<hex> [deferred] [n=<first>] [count=<k>]
//   busy  [op=<hex>] [n=<first>] [count=<k>]
//   hold  [op=<hex>] ms=<milliseconds> [n=<first>] [count=<k>]
//   power blocks=<n>
//   flip  [block=<address>] [offset=<byte>] [xor=<hex>] [n=<first>] [count=<k>]
//
// op, code and xor are hexadecimal, with or without 0x; the other values are decimal, or hexadecimal
// with 0x. A rule hits the matching commands from the n-th (default 1) on, count of them (default 1;
// 0 means every one from there). busy answers without taking the command; hold keeps it pending,
// then runs it; fail ends it with check condition and fixed sense 0x70, or 0x71 with deferred (key 1,
// a recovered error, is told after the command was carried out).
// power cuts the power once that many blocks have been written since the rule was set: the files
// keep what was recorded and the drive comes back as after a power-on. flip xors a byte (default
// FF) into what READ(10) returns: with block, in that block at offset, counting the READs that return
// it (count 0 unless given); without, at offset of the data of the n-th READ.
//
// Example: "fail op=2A n=3 key=3 code=0C; busy count=2; hold op=E9 ms=1500; flip block=16 offset=0"
std::optional<std::vector<FaultRule>> Parse_Fault_Rules(const std::string& text, std::string* error) {
  std::vector<FaultRule> rules;
  std::string rule_text;
  std::istringstream all(text);
  while (std::getline(all, rule_text, ';')) {
    std::istringstream lines(rule_text);
    for (std::string line; std::getline(lines, line);) {
      for (char& c : line)
        if (c == ',' || c == '\t' || c == '\r') c = ' ';
      std::istringstream words(line);
      std::string kind;
      if (!(words >> kind)) continue;
      auto bad = [&](const std::string& why) {
        if (error) *error = "'" + line + "': " + why;
        return std::nullopt;
      };
      FaultRule r;
      bool have_count = false, have_key = false, have_code = false, have_ms = false, have_blocks = false;
      if (kind == "fail") r.kind = FaultRule::Kind::Fail;
      else if (kind == "busy") r.kind = FaultRule::Kind::Busy;
      else if (kind == "hold") r.kind = FaultRule::Kind::Hold;
      else if (kind == "power") r.kind = FaultRule::Kind::Power;
      else if (kind == "flip") r.kind = FaultRule::Kind::Flip;
      else return bad("unknown kind '" + kind + "'");
      for (std::string field; words >> field;) {
        if (field == "deferred" && r.kind == FaultRule::Kind::Fail) {
          r.deferred = true;
          continue;
        }
        const auto eq = field.find('=');
        if (eq == std::string::npos) return bad("'" + field + "' is not name=value");
        const std::string name = field.substr(0, eq);
        std::string value = field.substr(eq + 1);
        const bool hex = name == "op" || name == "code" || name == "xor";
        int base = hex ? 16 : 10;
        if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
          value.erase(0, 2);
          base = 16;
        }
        uint64_t v = 0;
        const char* end = value.data() + value.size();
        auto [p, ec] = std::from_chars(value.data(), end, v, base);
        if (value.empty() || ec != std::errc() || p != end || v > UINT32_MAX) return bad("bad value in '" + field + "'");
        const auto k = r.kind;
        using K = FaultRule::Kind;
        if (name == "op" && (k == K::Fail || k == K::Busy || k == K::Hold) && v <= 0xFF) r.opcode = static_cast<int>(v);
        else if (name == "n" && k != K::Power && v >= 1) r.first = static_cast<uint32_t>(v);
        else if (name == "count" && k != K::Power) r.count = static_cast<uint32_t>(v), have_count = true;
        else if (name == "key" && k == K::Fail && v <= 15) r.key = static_cast<uint8_t>(v), have_key = true;
        else if (name == "code" && k == K::Fail && v <= 0xFF) r.code = static_cast<uint8_t>(v), have_code = true;
        else if (name == "ms" && k == K::Hold) r.hold_ms = static_cast<uint32_t>(v), have_ms = true;
        else if (name == "blocks" && k == K::Power) r.blocks = static_cast<uint32_t>(v), have_blocks = true;
        else if (name == "block" && k == K::Flip) r.block = static_cast<int64_t>(v);
        else if (name == "offset" && k == K::Flip) r.offset = static_cast<uint32_t>(v);
        else if (name == "xor" && k == K::Flip && v >= 1 && v <= 0xFF) r.mask = static_cast<uint8_t>(v);
        else return bad("'" + field + "' does not fit a " + kind + " rule");
      }
      if (r.kind == FaultRule::Kind::Fail && (r.opcode == FaultRule::Any_Opcode || !have_key || !have_code))
        return bad("fail needs op, key and code");
      if (r.kind == FaultRule::Kind::Hold && !have_ms) return bad("hold needs ms");
      if (r.kind == FaultRule::Kind::Power && !have_blocks) return bad("power needs blocks");
      if (r.kind == FaultRule::Kind::Flip && r.block != FaultRule::Any_Block && !have_count) r.count = 0;
      if (r.kind == FaultRule::Kind::Flip && r.block != FaultRule::Any_Block && r.offset >= 2048)
        return bad("offset must lie inside the block");
      rules.push_back(r);
    }
  }
  return rules;
}

bool FaultSet::Hit(Live& live) {
  ++live.seen;
  const auto& r = live.rule;
  return live.seen >= r.first && (r.count == 0 || live.seen < static_cast<uint64_t>(r.first) + r.count);
}

FaultSet::Decision FaultSet::On_Command(uint8_t opcode) {
  Decision d;
  auto matches = [&](const Live& l, FaultRule::Kind kind) {
    return l.rule.kind == kind && (l.rule.opcode == FaultRule::Any_Opcode || l.rule.opcode == opcode);
  };
  for (auto& l : rules)
    if (matches(l, FaultRule::Kind::Busy) && Hit(l)) d.busy = true;
  if (d.busy) return d;
  for (auto& l : rules) {
    if (matches(l, FaultRule::Kind::Hold) && Hit(l)) d.hold_ms += l.rule.hold_ms;
    if (matches(l, FaultRule::Kind::Fail) && Hit(l) && !d.fail) {
      d.fail = true;
      d.key = l.rule.key;
      d.code = l.rule.code;
      d.deferred = l.rule.deferred;
    }
  }
  return d;
}

bool FaultSet::On_Write(uint32_t blocks, uint32_t* keep) {
  auto live = [](const Live& l) { return l.rule.kind == FaultRule::Kind::Power && l.seen <= l.rule.blocks; };
  bool cut = false;
  uint32_t done = blocks;  // blocks that reach the disc before the earliest cut
  for (const auto& l : rules)
    if (live(l) && l.rule.blocks - l.seen <= done) done = static_cast<uint32_t>(l.rule.blocks - l.seen), cut = true;
  for (auto& l : rules) {
    if (!live(l)) continue;
    if (cut && l.rule.blocks - l.seen == done) l.seen = static_cast<uint64_t>(l.rule.blocks) + 1;  // spent
    else l.seen += done;
  }
  if (cut) *keep = done;
  return cut;
}

void FaultSet::On_Read(uint32_t lba, uint32_t blocks, uint8_t* data, uint32_t length) {
  for (auto& l : rules) {
    const auto& r = l.rule;
    if (r.kind != FaultRule::Kind::Flip) continue;
    if (r.block == FaultRule::Any_Block) {
      if (Hit(l) && r.offset < length) data[r.offset] ^= r.mask;
    } else if (r.block >= lba && r.block < static_cast<int64_t>(lba) + blocks) {
      const uint64_t at = static_cast<uint64_t>(r.block - lba) * 2048 + r.offset;
      if (Hit(l) && at < length) data[at] ^= r.mask;
    }
  }
}
