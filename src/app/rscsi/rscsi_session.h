#pragma once
// The remote-SCSI server's side of one connection: the answers to the client's requests, given by
// one SCSI target that the program was started for. The client's device names only choose among
// the addresses this server has (one target, at 0,0,0); no name is ever opened.
//
// Answers (numbers in decimal, each ended by '\n'):
//   success  "A<number>\n"; Open adds "<bus>\n<channel>\n<target>\n<lun>\n"; Version adds the text
//            with its terminating zero (the number counts it); Send adds
//            "<error>\n<errno>\n<status>\n<sense count>\n", the sense bytes, and for data in the
//            bytes moved (the number).
//   failure  "E<errno>\n<the system's text for it>\n<length>\n" and that many bytes of detail,
//            its terminating zero included (0 for none).
#include <cstdint>
#include <string>
#include <vector>

#include "app/rscsi/rscsi_request.h"
#include "scsi/scsi_target.h"

namespace rscsi {

// The largest transfer a command may move; Max_Dma and Get_Buffer answer no more.
constexpr uint32_t Max_Transfer = 256 * 1024;
// The sense bytes a client may take at most.
constexpr int32_t Max_Sense = 32;

// SEND's transport error codes, as the clients know them.
constexpr int Transport_Ok = 0;
constexpr int Transport_Retryable = 1;
constexpr int Transport_Fatal = 2;  // no target there
constexpr int Transport_Timeout = 3;

class Session {
public:
  // target answers the commands; open_error, when not 0, is the system's reason every Open fails
  // with (the target could not take its disc).
  Session(ScsiTarget& target, int open_error);

  // Where a Send's data-out payload goes, when Takes_Payload says it is kept: at least the
  // request's count bytes.
  bool Takes_Payload(const Request& request) const;
  uint8_t* Buffer() { return buffer.data(); }

  // The answer to one complete request; for Send, the payload is in Buffer() when it was kept.
  std::string Answer(const Request& request);

  // The answer to a request that could not be read: the client's stream is lost.
  static std::string Malformed(const char* fault);

  bool Open() const { return open; }

private:
  std::string Open_Device(const Request& r);
  std::string Select(const Request& r);
  std::string Send(const Request& r);
  std::string Version(int what) const;

  ScsiTarget& target;
  int open_error;
  bool open = false;
  bool selected = false;  // the client's current target is ours
  std::vector<uint8_t> buffer;
};

}  // namespace rscsi
