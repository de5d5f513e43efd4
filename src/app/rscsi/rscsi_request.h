#pragma once
// One request of the remote-SCSI protocol that cdrtools' and cdrkit's clients speak over a remote
// shell (dev=REMOTE:user@host:bus,target,lun). A request is one letter, then lines ended by '\n'
// (the first line begins right after the letter); SEND adds the command block and, for data out,
// the data. Everything here is bounded: a line longer than Line_Limit, a number that is not one or
// a command block longer than Cdb_Limit makes the request malformed, and the stream with it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace rscsi {

// A request line with its newline, as the clients size their buffers.
constexpr size_t Line_Limit = 80;
// Command block bytes taken off the stream; those beyond Max_Cdb are refused, not run.
constexpr int Cdb_Limit = 255;
constexpr int Max_Cdb = 16;

// The data direction bit of SEND's flags: data in (target to client).
constexpr int32_t Flag_Receive = 0x0001;

enum class Op : char {
  Version = 'V',      // V<what>: the transport's version, author or source id
  Open = 'O',         // O<name>: open the device the client names
  Close = 'C',        // C: close it
  Max_Dma = 'D',      // D<bytes>: the largest transfer for a wanted size
  Get_Buffer = 'M',   // M<bytes>: set up the transfer buffer
  Free_Buffer = 'F',  // F: drop it
  Have_Bus = 'B',     // B<bus>\n<channel>: whether a bus exists
  Select = 'T',       // T<bus>\n<channel>\n<target>\n<lun>: select a target
  Initiator = 'I',    // I: the host adapter's own id
  Is_Atapi = 'A',     // A: whether the device is ATAPI
  Reset = 'R',        // R<what>: reset the bus or the target
  Send = 'S',         // S<count>\n<flags>\n<cdb length>\n<sense length>\n<timeout>\n<cdb>[<data>]
};

struct Request {
  Op op = Op::Close;
  // The numbers of the request's lines in order (Version, Max_Dma, Get_Buffer, Have_Bus, Select,
  // Reset); Send's are in the named fields below.
  std::array<int32_t, 4> number{};
  std::string name;  // Open: the device name as sent (shorter than Line_Limit)

  int32_t count = 0;  // Send: the transfer length
  int32_t flags = 0;
  int32_t cdb_length = 0;
  int32_t sense_length = 0;
  int32_t timeout = 0;  // seconds; a fraction is dropped
  std::array<uint8_t, Max_Cdb> cdb{};
  // Data-out bytes that follow the request on the stream (not part of what Parse consumed).
  uint32_t payload = 0;

  bool Receives() const { return (flags & Flag_Receive) != 0; }
};

enum class ParseStatus { Complete, Incomplete, Malformed };

struct ParseResult {
  ParseStatus status = ParseStatus::Incomplete;
  size_t consumed = 0;        // bytes of the input the request took (Complete only)
  const char* fault = nullptr;  // why it is malformed, in a fixed text (Malformed only)
  Request request;
};

// Parses the request at the start of bytes[0, size). Incomplete asks for more bytes; an input that
// can never become a request is Malformed as soon as that shows, however much follows.
ParseResult Parse_Request(const uint8_t* bytes, size_t size);

}  // namespace rscsi
