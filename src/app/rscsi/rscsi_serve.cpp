// Reading requests and writing answers over plain file descriptors (a pipe or a socket from the
// remote shell).
#include "app/rscsi/rscsi_serve.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace rscsi {
namespace {

class Input {
public:
  explicit Input(int fd) : fd(fd) {}

  // Appends what one read gives to pending: bytes read, 0 at end of input, -1 on failure.
  long Fill() {
    uint8_t chunk[4096];
    for (;;) {
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) pending.insert(pending.end(), chunk, chunk + n);
      return n;
    }
  }

  // Moves count bytes into to (or drops them when to is null), the pending ones first; false when
  // the input ends before.
  bool Take(uint8_t* to, size_t count) {
    while (count > 0) {
      if (pending.empty() && Fill() <= 0) return false;
      const size_t n = count < pending.size() ? count : pending.size();
      if (to) {
        std::memcpy(to, pending.data(), n);
        to += n;
      }
      pending.erase(pending.begin(), pending.begin() + n);
      count -= n;
    }
    return true;
  }

  std::vector<uint8_t> pending;

private:
  int fd;
};

bool Write_All(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

}  // namespace

int Serve(Session& session, int in_fd, int out_fd) {
  Input in(in_fd);
  for (;;) {
    ParseResult parsed = Parse_Request(in.pending.data(), in.pending.size());
    if (parsed.status == ParseStatus::Incomplete) {
      // Parse_Request says Malformed before a request outgrows a few hundred bytes, so pending
      // stays small.
      const long n = in.Fill();
      if (n > 0) continue;
      return n == 0 && in.pending.empty() ? 0 : 1;
    }
    if (parsed.status == ParseStatus::Malformed) {
      Write_All(out_fd, Session::Malformed(parsed.fault));
      return 1;
    }
    in.pending.erase(in.pending.begin(), in.pending.begin() + parsed.consumed);
    const Request& request = parsed.request;
    if (request.payload > 0) {
      uint8_t* to = session.Takes_Payload(request) ? session.Buffer() : nullptr;
      if (!in.Take(to, request.payload)) return 1;
    }
    if (!Write_All(out_fd, session.Answer(request))) return 1;
  }
}

}  // namespace rscsi
