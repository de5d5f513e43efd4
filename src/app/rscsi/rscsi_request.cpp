// Reading one remote-SCSI request off the bytes received so far.
#include "app/rscsi/rscsi_request.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace rscsi {
namespace {

enum class Step { Ok, Incomplete, Malformed };

struct Cursor {
  const uint8_t* at;
  size_t left;
  size_t used = 0;
};

// One line without its newline. `room` is what the line may hold, newline included.
Step Take_Line(Cursor& c, size_t room, std::string_view& line) {
  const size_t look = c.left < room ? c.left : room;
  const void* nl = std::memchr(c.at, '\n', look);
  // Fewer than room bytes without a newline may still be completed; room bytes without one cannot.
  // With room 80, 79 such bytes are Incomplete and 80 are Malformed.
  if (!nl) return c.left < room ? Step::Incomplete : Step::Malformed;
  const size_t length = static_cast<const uint8_t*>(nl) - c.at;
  line = std::string_view(reinterpret_cast<const char*>(c.at), length);
  c.at += length + 1;
  c.left -= length + 1;
  c.used += length + 1;
  return Step::Ok;
}

// A whole line of decimal digits with an optional minus sign, within int32_t.
bool Number(std::string_view text, int32_t& out) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, out);
  // from_chars stops at the first character that does not fit, so p == end is what refuses "12x";
  // an empty ec rules out values beyond int32_t.
  return ec == std::errc() && p == end;
}

// Seconds, optionally with a fraction ("10" or "10.23"), which is dropped.
bool Seconds(std::string_view text, int32_t& out) {
  const size_t dot = text.find('.');
  if (dot != std::string_view::npos) {
    std::string_view fraction = text.substr(dot + 1);
    if (fraction.empty() || fraction.find_first_not_of("0123456789") != std::string_view::npos) return false;
    // "10.23" leaves "10"; ".5" leaves an empty text, which Number refuses.
    text = text.substr(0, dot);
  }
  return Number(text, out) && out >= 0;
}

int Line_Count(Op op) {
  switch (op) {
    case Op::Have_Bus: return 2;
    case Op::Select: return 4;
    case Op::Send: return 5;
    // Even a request without arguments, such as Close, has one line: the newline right after its
    // letter.
    default: return 1;
  }
}

bool Known(char letter) {
  // strchr also finds the string's own terminator, so a zero byte would pass without the second
  // test.
  return std::strchr("VOCDMFBTIARS", letter) != nullptr && letter != '\0';
}

bool Numbered(Op op) {
  switch (op) {
    case Op::Version:
    case Op::Max_Dma:
    case Op::Get_Buffer:
    case Op::Have_Bus:
    case Op::Select:
    case Op::Reset:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Keeps nothing between calls: after Incomplete the caller passes the same bytes again with more
// behind them, and parsing restarts at the letter.
ParseResult Parse_Request(const uint8_t* bytes, size_t size) {
  ParseResult r;
  auto malformed = [&](const char* why) {
    r.status = ParseStatus::Malformed;
    r.fault = why;
    return r;
  };
  if (size == 0) return r;
  if (!Known(static_cast<char>(bytes[0]))) return malformed("unknown request");
  r.request.op = static_cast<Op>(bytes[0]);
  Cursor c{bytes + 1, size - 1, 1};

  // Five is Send's line count, the largest. The views point into bytes, so whatever outlives the
  // call is copied into the request.
  std::string_view lines[5];
  const int count = Line_Count(r.request.op);
  for (int i = 0; i < count; ++i) {
    // The letter shares the first line's room.
    const size_t room = i == 0 ? Line_Limit - 1 : Line_Limit;
    switch (Take_Line(c, room, lines[i])) {
      case Step::Incomplete: return r;
      case Step::Malformed: return malformed("request line too long");
      case Step::Ok: break;
    }
  }

  Request& q = r.request;
  if (q.op == Op::Open) q.name.assign(lines[0]);
  if (Numbered(q.op))
    for (int i = 0; i < count; ++i)
      if (!Number(lines[i], q.number[i])) return malformed("not a number");

  if (q.op == Op::Send) {
    if (!Number(lines[0], q.count) || !Number(lines[1], q.flags) || !Number(lines[2], q.cdb_length) ||
        !Number(lines[3], q.sense_length) || !Seconds(lines[4], q.timeout))
      return malformed("not a number");
    if (q.count < 0 || q.sense_length < 0) return malformed("negative length");
    if (q.cdb_length < 0 || q.cdb_length > Cdb_Limit) return malformed("command block length out of range");
    if (c.left < static_cast<size_t>(q.cdb_length)) return r;
    // A block of 20 bytes has 16 kept, but all 20 count as consumed and cdb_length stays 20: the
    // stream keeps in step and the session can tell that the block is too long.
    const size_t keep = q.cdb_length < Max_Cdb ? q.cdb_length : Max_Cdb;
    std::memcpy(q.cdb.data(), c.at, keep);
    c.used += q.cdb_length;
    if (!q.Receives()) q.payload = static_cast<uint32_t>(q.count);
  }
  r.status = ParseStatus::Complete;
  r.consumed = c.used;
  return r;
}

}  // namespace rscsi
