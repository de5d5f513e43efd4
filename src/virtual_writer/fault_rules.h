#pragma once
// Faults the virtual writer can be told to show, for tests of the layers above it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct FaultRule {
  enum class Kind : uint8_t {
    Fail,   // end matching commands with check condition: key/code, current or deferred (a current
            // key 1, recovered error, after carrying the command out)
    Busy,   // answer matching commands busy (not accepted; the sender retries)
    Hold,   // keep matching commands pending for hold_ms before they run
    Power,  // cut the power once `blocks` blocks have been written
    Flip,   // xor `mask` into a byte of what a READ returns
  };
  static constexpr int Any_Opcode = -1;
  static constexpr int64_t Any_Block = -1;

  Kind kind = Kind::Fail;
  int opcode = Any_Opcode;  // Fail, Busy, Hold: which commands match (READ(10) for Flip)
  // Matching occurrences from `first` (counted from 1) on are hit, `count` of them; 0 = all.
  uint32_t first = 1;
  uint32_t count = 1;
  uint8_t key = 0;  // Fail
  uint8_t code = 0;
  bool deferred = false;
  uint32_t hold_ms = 0;  // Hold
  uint32_t blocks = 0;   // Power
  // Flip: with a block, READs that return that block match and offset is inside the block; without,
  // every READ matches and offset is inside the returned data.
  int64_t block = Any_Block;
  uint32_t offset = 0;
  uint8_t mask = 0xFF;

  static FaultRule Fail(uint8_t opcode, uint32_t nth, uint8_t key, uint8_t code, bool deferred = false);
  static FaultRule Busy(uint32_t times, int opcode = Any_Opcode);
  static FaultRule Hold(uint8_t opcode, uint32_t ms, uint32_t nth = 1);
  static FaultRule Power_Cut(uint32_t after_blocks);
  static FaultRule Flip_Block(uint32_t block, uint32_t offset, uint8_t mask = 0xFF);
  static FaultRule Flip_Read(uint32_t nth, uint32_t offset, uint8_t mask = 0xFF);
};

// Parses the text form of a list of rules (syntax at the parser). On a bad rule returns nullopt and
// sets error to the rule and what is wrong with it.
std::optional<std::vector<FaultRule>> Parse_Fault_Rules(const std::string& text, std::string* error);

// The live rules of one drive with their occurrence counters. Not thread-safe: the drive's lock
// guards it.
class FaultSet {
public:
  struct Decision {
    bool busy = false;
    uint32_t hold_ms = 0;
    bool fail = false;  // with the sense of the first Fail rule hit
    uint8_t key = 0;
    uint8_t code = 0;
    bool deferred = false;
  };

  void Add(const FaultRule& rule) { rules.push_back({rule, 0}); }
  void Clear() { rules.clear(); }
  // Counts one received command against the Busy, Hold and Fail rules and says what to do with it.
  // Busy commands were not accepted, so they do not count for Hold and Fail.
  Decision On_Command(uint8_t opcode);
  // Counts written blocks; true when a Power rule fires now. Blocks before the cut: *keep.
  bool On_Write(uint32_t blocks, uint32_t* keep);
  // Applies the Flip rules to a READ of `blocks` blocks from `lba` returned in data.
  void On_Read(uint32_t lba, uint32_t blocks, uint8_t* data, uint32_t length);

private:
  struct Live {
    FaultRule rule;
    uint64_t seen;  // matching occurrences so far (blocks for Power)
  };
  static bool Hit(Live& live);
  std::vector<Live> rules;
};
