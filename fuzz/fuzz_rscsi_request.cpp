// libFuzzer entry: a remote-SCSI client's byte stream, read request by request as starloom-rscsi
// reads it and answered by a session over a target that misbehaves on purpose (it claims to move
// more than it was given, and fails every other command with sense). Every answer must stay within
// what the request allowed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/rscsi/rscsi_request.h"
#include "app/rscsi/rscsi_session.h"

namespace {

class LoudTarget : public ScsiTarget {
public:
  uint8_t Device_Type() override { return 5; }
  ScsiReply Execute(const uint8_t* cdb, uint8_t, uint8_t* data, uint32_t length) override {
    ScsiReply r;
    if (length > 0) std::memset(data, 0xA5, length);  // no buffer is set up before the first 'M'
    r.transferred = length + 100;
    if (cdb[0] & 1) {
      r.outcome = ScsiOutcome::Check_Condition;
      std::memset(r.sense, 0x70, sizeof r.sense);
    }
    return r;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LoudTarget target;
  rscsi::Session session(target, 0);
  size_t at = 0;
  while (at < size) {
    const rscsi::ParseResult r = rscsi::Parse_Request(data + at, size - at);
    if (r.status != rscsi::ParseStatus::Complete) {
      if (r.status == rscsi::ParseStatus::Malformed && !r.fault) std::abort();
      break;
    }
    if (r.consumed == 0 || r.consumed > size - at) std::abort();
    at += r.consumed;
    const size_t payload = r.request.payload;
    if (payload > size - at) break;
    if (payload > 0 && session.Takes_Payload(r.request)) std::memcpy(session.Buffer(), data + at, payload);
    at += payload;
    const std::string answer = session.Answer(r.request);
    // A status line, four numbers, at most the sense a client takes and the data asked for.
    const size_t limit = 200 + rscsi::Max_Sense + static_cast<size_t>(r.request.Receives() ? r.request.count : 0);
    if (answer.empty() || answer.size() > limit) std::abort();
  }
  return 0;
}
