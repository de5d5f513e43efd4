// The remote-SCSI server's answers, over one SCSI target.
#include "app/rscsi/rscsi_session.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#ifndef STARLOOM_VERSION
// Must be a string literal, because Version joins it to the neighbouring literals.
#define STARLOOM_VERSION "0"
#endif

namespace rscsi {
namespace {

// The one address this server has.
constexpr int Our_Bus = 0;
constexpr int Our_Target = 0;
constexpr int Our_Lun = 0;
// What Select answers for our target: the clients take any number from 0 up for "there".
constexpr int Target_Handle = 3;

// The clients' Version requests.
constexpr int Version_Text = 0;
constexpr int Version_Author = 1;
constexpr int Version_Source = 2;

constexpr uint8_t Status_Check_Condition = 0x02;
constexpr uint8_t Status_Busy = 0x08;

std::string Ok(long number) { return "A" + std::to_string(number) + "\n"; }

// The detail travels as a length line and then that many bytes: "not a number" has 12 characters,
// so the line says 13, counting the zero. Without a detail the length is 0 and nothing follows.
std::string Failure(int err, const char* detail = nullptr) {
  std::string out = "E" + std::to_string(err) + "\n" + std::strerror(err) + "\n";
  if (!detail) return out + "0\n";
  const size_t length = std::strlen(detail) + 1;
  out += std::to_string(length) + "\n";
  out.append(detail, length);  // the terminating zero too
  return out;
}

// "bus,target,lun" or "target,lun" (bus 0) in decimal, as the clients' device names give them.
bool Address(std::string_view name, int& bus, int& target, int& lun) {
  int parts[3];
  int count = 0;
  for (;;) {
    const size_t end = std::min(name.find(','), name.size());
    // Refuses a fourth part, an empty part (as in "0,,0" or after a trailing comma) and more than
    // three digits, which keeps v at 999 or below.
    if (count == 3 || end == 0 || end > 3) return false;
    int v = 0;
    for (char ch : name.substr(0, end)) {
      if (ch < '0' || ch > '9') return false;
      v = v * 10 + (ch - '0');
    }
    parts[count++] = v;
    if (end == name.size()) break;
    name.remove_prefix(end + 1);
  }
  if (count < 2) return false;
  bus = count == 3 ? parts[0] : 0;
  // Target and lun are counted from the end, so "2,0" gives target 2 and lun 0, and "1,2,0" gives
  // the same two on bus 1.
  target = parts[count - 2];
  lun = parts[count - 1];
  return true;
}

}  // namespace

Session::Session(ScsiTarget& target, int open_error) : target(target), open_error(open_error) {}

std::string Session::Malformed(const char* fault) { return Failure(EINVAL, fault); }

// Asked twice for a data-out Send: by the serving loop, to choose between storing and dropping the
// data, and by Send, which then refuses what was dropped. Parse_Request has ruled out a negative
// count, so the cast cannot wrap. Before Get_Buffer the buffer is empty and only a count of 0
// passes.
bool Session::Takes_Payload(const Request& r) const {
  return open && r.op == Op::Send && r.cdb_length >= 1 && r.cdb_length <= Max_Cdb &&
         static_cast<size_t>(r.count) <= buffer.size();
}

std::string Session::Answer(const Request& r) {
  switch (r.op) {
    case Op::Open: return Open_Device(r);
    case Op::Version: return Version(r.number[0]);
    default: break;
  }
  // Open and Version are answered above without an open device; everything else, Close included,
  // needs one.
  if (!open) return Failure(EBADF);
  switch (r.op) {
    case Op::Close:
      open = selected = false;
      buffer.clear();
      buffer.shrink_to_fit();
      return Ok(0);
    case Op::Max_Dma:
      return r.number[0] > 0 ? Ok(std::min<long>(r.number[0], Max_Transfer)) : Failure(EINVAL);
    case Op::Get_Buffer: {
      if (r.number[0] <= 0) return Failure(EINVAL);
      // A wish above Max_Transfer is cut down, not refused, so the client must go by the size in
      // the answer.
      const uint32_t size = std::min<uint32_t>(r.number[0], Max_Transfer);
      buffer.assign(size, 0);
      return Ok(size);
    }
    case Op::Free_Buffer:
      buffer.clear();
      buffer.shrink_to_fit();
      return Ok(0);
    case Op::Have_Bus: return Ok(r.number[0] == Our_Bus ? 1 : 0);
    case Op::Select: return Select(r);
    case Op::Initiator: return Ok(-1);  // not known, as for most host adapters
    case Op::Is_Atapi: return Ok(0);
    case Op::Reset: return Failure(EINVAL);  // nothing to reset on a target of this kind
    case Op::Send: return Send(r);
    default: return Failure(EINVAL);
  }
}

std::string Session::Open_Device(const Request& r) {
  // A second Open replaces the first, as with any client that reopens.
  open = selected = false;
  // The old buffer goes too: after a reopen the client needs Get_Buffer again before it can send a
  // command with data.
  buffer.clear();
  int bus = Our_Bus, tgt = Our_Target, lun = Our_Lun;
  // An empty name is the bus scan's: it gets our one target too.
  const bool named = !r.name.empty();
  if ((named && !Address(r.name, bus, tgt, lun)) || bus != Our_Bus || tgt != Our_Target || lun != Our_Lun)
    return Failure(ENODEV, "only the virtual writer at 0,0,0 is here");
  // Tested after the address, so a wrong address gets ENODEV even while the disc is taken.
  if (open_error != 0) return Failure(open_error, "the virtual disc is in use by another program");
  // Opening also selects, so Send works without a Select before it.
  open = selected = true;
  return "A0\n" + std::to_string(Our_Bus) + "\n0\n" + std::to_string(Our_Target) + "\n" +
         std::to_string(Our_Lun) + "\n";
}

std::string Session::Select(const Request& r) {
  // The channel, number[1], is not looked at. A Select of another address also drops the current
  // selection, and Send then answers ENXIO until a matching Select or a new Open.
  selected = r.number[0] == Our_Bus && r.number[2] == Our_Target && r.number[3] == Our_Lun;
  return Ok(selected ? Target_Handle : -1);
}

std::string Session::Version(int what) const {
  const char* text = nullptr;
  switch (what) {
    case Version_Text: text = "starloom-rscsi-" STARLOOM_VERSION; break;
    case Version_Author: text = "starloom"; break;
    case Version_Source: text = "starloom-rscsi " STARLOOM_VERSION; break;
    default: return Failure(EINVAL);
  }
  // Counts the terminating zero: "starloom" is answered as "A9", a newline and nine bytes.
  const size_t length = std::strlen(text) + 1;
  std::string out = Ok(static_cast<long>(length));
  out.append(text, length);
  return out;
}

std::string Session::Send(const Request& r) {
  if (!Takes_Payload(r)) return Failure(EINVAL);
  // A transport error is still an "A" answer: no bytes moved, the error, its errno, then zero for
  // the SCSI status and for the sense length.
  auto transport = [](int error, int err) {
    return "A0\n" + std::to_string(error) + "\n" + std::to_string(err) + "\n0\n0\n";
  };
  if (!selected) return transport(Transport_Fatal, ENXIO);

  const uint32_t count = static_cast<uint32_t>(r.count);
  // A data-in command never hands back what an earlier one left in the buffer.
  if (r.Receives()) std::fill_n(buffer.begin(), count, 0);
  target.Begin_Command();
  const ScsiReply reply =
      target.Execute(r.cdb.data(), static_cast<uint8_t>(r.cdb_length), buffer.data(), count);

  int error = Transport_Ok, err = 0;
  uint8_t status = 0;
  // Check Condition and Busy come from a target that did answer, so they set only the SCSI status;
  // the last three outcomes are transport errors and return without sense or data.
  switch (reply.outcome) {
    case ScsiOutcome::Good: break;
    case ScsiOutcome::Check_Condition: status = Status_Check_Condition; break;
    case ScsiOutcome::Busy: status = Status_Busy; break;
    case ScsiOutcome::Timeout: error = Transport_Timeout; err = ETIMEDOUT; break;
    case ScsiOutcome::Not_Present: error = Transport_Fatal; err = ENXIO; break;
    case ScsiOutcome::Aborted: error = Transport_Retryable; err = EINTR; break;
  }
  if (error != Transport_Ok) return transport(error, err);

  // Capped at count, which Takes_Payload has held within the buffer, so the append below cannot
  // read past its end.
  const uint32_t moved = std::min(reply.transferred, count);
  const size_t sense = status == Status_Check_Condition
                           ? std::min<size_t>({sizeof reply.sense, static_cast<size_t>(r.sense_length),
                                               static_cast<size_t>(Max_Sense)})
                           : 0;
  std::string out = Ok(moved) + std::to_string(error) + "\n" + std::to_string(err) + "\n" +
                    std::to_string(status) + "\n" + std::to_string(sense) + "\n";
  // Sense goes before data, matching the client's way to split them: the last number line gives
  // the sense length, the "A" line the data length. For data out, moved is reported but no data
  // follows.
  out.append(reinterpret_cast<const char*>(reply.sense), sense);
  if (r.Receives()) out.append(reinterpret_cast<const char*>(buffer.data()), moved);
  return out;
}

}  // namespace rscsi
