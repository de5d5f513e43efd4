#pragma once
// What a run of starloom-cli sent to the virtual writer, in order among its status lines: its
// standard output with the writer's log (STARLOOM_VIRTUAL_LOG=/dev/stdout) mixed in. A test names a
// command by what it is (the phase of the job it belongs to, which one of that phase, the block it
// reads or writes) and finds here which occurrence of its operation code that is, for the fault
// rules, which count occurrences.
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace trail {

constexpr int64_t Any_Block = -1;

// The phase a status line begins; null for the run's start, before its first status line.
struct Target {
  int op = -1;                  // -1: no one command is aimed at
  const char* phase = nullptr;  // the start of the status line the phase begins with
  int which = 1;                // 1, 2, ... from the phase's start; -1, -2, ... from its end; 0 the middle one
  int64_t block = Any_Block;    // only the READs or WRITEs whose blocks include this one
};

struct Entry {
  bool command = false;  // else a status line
  std::string line;
  uint8_t op = 0;
  int64_t block = Any_Block;  // the first block of a READ or WRITE, and how many
  int64_t blocks = 0;
};

inline std::vector<Entry> Parse(const std::string& out) {
  std::vector<Entry> entries;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    Entry e;
    e.line = line;
    unsigned long long sequence = 0;
    unsigned op = 0;
    long long block = 0, blocks = 0;
    const int got = std::sscanf(line.c_str(), "#%llu op=%2X block=%lld blocks=%lld", &sequence, &op, &block, &blocks);
    if (got >= 2 && line[0] == '#') {
      e.command = true;
      e.op = uint8_t(op);
      if (got == 4) e.block = block, e.blocks = blocks;
    }
    entries.push_back(e);
  }
  return entries;
}

// The entries of the phase: after the first status line that starts with `phase` (or from the run's
// start), up to the next status line.
inline std::pair<size_t, size_t> Phase(const std::vector<Entry>& entries, const char* phase) {
  size_t begin = 0;
  if (phase) {
    const std::string start = phase;
    while (begin < entries.size() && (entries[begin].command || entries[begin].line.rfind(start, 0) != 0)) ++begin;
    if (begin == entries.size()) return {begin, begin};
    ++begin;
  }
  size_t end = begin;
  while (end < entries.size() && entries[end].command) ++end;
  return {begin, end};
}

// Which occurrence of the target's operation code in the whole run the target is (from 1), or 0
// when the run has no such command.
inline uint32_t Occurrence(const std::vector<Entry>& entries, const Target& t) {
  const auto [begin, end] = Phase(entries, t.phase);
  std::vector<size_t> matching;
  for (size_t i = begin; i < end; ++i) {
    const Entry& e = entries[i];
    if (int(e.op) != t.op) continue;
    if (t.block != Any_Block && (e.block == Any_Block || t.block < e.block || t.block >= e.block + e.blocks)) continue;
    matching.push_back(i);
  }
  if (matching.empty()) return 0;
  const int count = int(matching.size());
  const int index = t.which > 0 ? t.which - 1 : t.which < 0 ? count + t.which : (count - 1) / 2;
  if (index < 0 || index >= count) return 0;
  uint32_t n = 0;
  for (size_t i = 0; i <= matching[size_t(index)]; ++i) n += entries[i].command && int(entries[i].op) == t.op;
  return n;
}

}  // namespace trail
