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

// A command named by the phase of the run it belongs to and which of that phase it is.
struct Target {
  int op = -1;                  // -1: no one command is aimed at
  const char* phase = nullptr;  // the start of the status line the phase begins with; null: the run's start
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

inline bool Begins(const Entry& e, const std::string& phase) { return !e.command && e.line.rfind(phase, 0) == 0; }

// The entries of the phase: after the first status line that begins with `phase` (or from the run's
// start), up to the next status line that begins one of `phases`; other status lines (the echoes of
// messages, notes a job adds) do not end it.
inline std::pair<size_t, size_t> Phase(const std::vector<Entry>& entries, const char* phase,
                                       const std::vector<std::string>& phases) {
  size_t begin = 0;
  if (phase) {
    while (begin < entries.size() && !Begins(entries[begin], phase)) ++begin;
    if (begin == entries.size()) return {begin, begin};
    ++begin;
  }
  size_t end = begin;
  auto next_phase = [&](const Entry& e) {
    for (const std::string& p : phases)
      if (Begins(e, p)) return true;
    return false;
  };
  while (end < entries.size() && !next_phase(entries[end])) ++end;
  return {begin, end};
}

// Which occurrence of the target's operation code in the whole run the target is (from 1), or 0
// when the run has no such command. `phases`: the status lines that begin phases.
inline uint32_t Occurrence(const std::vector<Entry>& entries, const Target& t, const std::vector<std::string>& phases) {
  const auto [begin, end] = Phase(entries, t.phase, phases);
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
