// The remote-SCSI server over a real virtual writer: requests as bytes in, answers as bytes out,
// through the same loop the program runs. Malformed and hostile input ends the stream cleanly with a
// fixed reason and never echoes what was sent.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/rscsi/rscsi_request.h"
#include "app/rscsi/rscsi_serve.h"
#include "common/temp_dir.h"
#include "virtual_writer/virtual_writer.h"

namespace {

using rscsi::ParseStatus;

// Takes ints so that bytes of 0x80 and above can be written without a narrowing error, and appends
// them one at a time so that zero bytes stay in the string. A literal would be cut at its first
// zero. It also builds data-out payloads.
std::string Cdb(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

const std::string Test_Unit_Ready = Cdb({0, 0, 0, 0, 0, 0});
// Byte 4 asks for 36 bytes, the same count the tests pass to Send with this command.
const std::string Inquiry = Cdb({0x12, 0, 0, 0, 36, 0});
// Open the virtual writer and give it a 64 KiB buffer, as the clients begin.
const std::string Opening = "O0,0,0\nM65536\n";
// The O request is answered by the five lines starting A0, the M request by A65536. Tests put this
// text before what they expect, or use its size to skip to the answers that follow.
const std::string Opened = "A0\n0\n0\n0\n0\nA65536\n";

// The header is five lines: count, flags, command block length, sense length 18 and timeout 40.
// The raw command block and data follow with no separator. The count is not taken from
// data.size(), so a case can announce 12 bytes and send 5. Send(0, 6, Test_Unit_Ready) starts
// "S0\n6\n6\n18\n40\n", which puts the timeout at offset 10, where the fractional timeout case
// replaces it.
std::string Send(int count, int flags, const std::string& cdb, const std::string& data = "") {
  return "S" + std::to_string(count) + "\n" + std::to_string(flags) + "\n" + std::to_string(cdb.size()) +
         "\n18\n40\n" + cdb + data;
}

struct ParseCase {
  const char* what;
  std::string input;
  ParseStatus status;
  const char* fault;  // Malformed only
};

TEST(RscsiParse, MalformedAndIncompleteRequests) {
  // The line limit is tested from both sides: O, 78 letters and the newline make 80 bytes and
  // parse, one letter more is refused. An overlong line must be refused before its newline
  // arrives, otherwise a client that never sends one would be waited on as Incomplete.
  const std::vector<ParseCase> cases = {
      {"nothing yet", "", ParseStatus::Incomplete, nullptr},
      {"a letter without its line", "O0,0", ParseStatus::Incomplete, nullptr},
      {"an unknown letter", "X1\n", ParseStatus::Malformed, "unknown request"},
      {"a zero byte for a letter", std::string("\0\n", 2), ParseStatus::Malformed, "unknown request"},
      {"a line too long, before its newline", "O" + std::string(200, 'a'), ParseStatus::Malformed,
       "request line too long"},
      {"a line one too long", "O" + std::string(79, 'a') + "\n", ParseStatus::Malformed, "request line too long"},
      {"the longest line", "O" + std::string(78, 'a') + "\n", ParseStatus::Complete, nullptr},
      {"a version that is no number", "Vzero\n", ParseStatus::Malformed, "not a number"},
      {"an empty number", "M\n", ParseStatus::Malformed, "not a number"},
      {"a number beyond 32 bits", "M99999999999\n", ParseStatus::Malformed, "not a number"},
      {"a number with trailing text", "D10k\n", ParseStatus::Malformed, "not a number"},
      {"a bus request missing its channel", "B0\n", ParseStatus::Incomplete, nullptr},
      {"a target with a bad lun", "T0\n0\n0\nx\n", ParseStatus::Malformed, "not a number"},
      {"a send missing its command block", "S0\n6\n6\n18\n40\n\0\0", ParseStatus::Incomplete, nullptr},
      {"a send with a negative count", "S-5\n6\n6\n18\n40\n", ParseStatus::Malformed, "negative length"},
      {"a send with a negative sense length", "S0\n6\n6\n-1\n40\n", ParseStatus::Malformed, "negative length"},
      {"a send with a negative command length", "S0\n6\n-6\n18\n40\n", ParseStatus::Malformed,
       "command block length out of range"},
      {"a send with a huge command length", "S0\n6\n100000\n18\n40\n", ParseStatus::Malformed,
       "command block length out of range"},
      {"a send with a bad timeout fraction", "S0\n6\n6\n18\n40.x\n", ParseStatus::Malformed, "not a number"},
      {"a send with a fractional timeout", Send(0, 6, Test_Unit_Ready).replace(10, 2, "40.25"),
       ParseStatus::Complete, nullptr},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = rscsi::Parse_Request(reinterpret_cast<const uint8_t*>(c.input.data()), c.input.size());
    EXPECT_EQ(r.status, c.status);
    // EXPECT_STREQ compares the text of the reason, not the pointer. Cases with a null fault check
    // the status alone.
    if (c.fault) {
      EXPECT_STREQ(r.fault, c.fault);
    }
  }
}

// The header is 14 bytes and the command block 6, so 20 of the 32 bytes on the wire are consumed.
// The remaining 12 are reported as payload for the caller to read or skip.
TEST(RscsiParse, SendTakesItsCommandBlockButLeavesTheDataOut) {
  const std::string wire = Send(12, 6, Cdb({0x15, 0x10, 0, 0, 12, 0}), std::string(12, 'd'));
  const auto r = rscsi::Parse_Request(reinterpret_cast<const uint8_t*>(wire.data()), wire.size());
  ASSERT_EQ(r.status, ParseStatus::Complete);
  EXPECT_EQ(r.consumed, wire.size() - 12);
  EXPECT_EQ(r.request.payload, 12u);
  EXPECT_EQ(r.request.cdb[0], 0x15);
  EXPECT_EQ(r.request.cdb_length, 6);
  // Data in has no payload on the way there.
  const std::string in = Send(36, 3, Inquiry);
  // With flags 3 the count of 36 is what the client wants back. Reporting it as payload would make
  // the server wait for bytes that never come.
  EXPECT_EQ(rscsi::Parse_Request(reinterpret_cast<const uint8_t*>(in.data()), in.size()).request.payload, 0u);
}

class RscsiServe : public ::testing::Test {
protected:
  void SetUp() override {
    VirtualWriterConfig c;
    c.disc_path = (dir / "disc.img").string();
    c.settle_ms = 0;
    writer = std::make_unique<VirtualWriter>(c);
    // A fatal failure in SetUp keeps the test body from running, so no test uses a writer that did
    // not claim its disc.
    ASSERT_TRUE(writer->Claimed());
  }

  // Runs the server loop over input; out gets every answer byte.
  int Serve(const std::string& input, std::string& out) {
    // Regular files let the loop run in this thread: the end of the file is the end of input, and
    // a 1 MiB payload cannot block as it could in a pipe nobody is reading.
    const auto in_path = dir.Write("in.bin", input);
    const auto out_path = dir / "out.bin";
    const int in = open(in_path.c_str(), O_RDONLY);
    // The same output file serves each call in a test, so O_TRUNC is needed to drop the answers of
    // the previous case.
    const int to = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A new session for each call means an open or a buffer size from one case does not carry into
    // the next, though the writer behind it is shared.
    rscsi::Session session(*writer, 0);
    const int status = rscsi::Serve(session, in, to);
    close(in);
    close(to);
    out = Read_File(out_path);
    return status;
  }

  // Declared before the writer so that it is destroyed after it: the disc file's folder outlives
  // the writer that uses it.
  TempDir dir;
  std::unique_ptr<VirtualWriter> writer;
};

// Status 0 means the input ended between requests, even if some were answered with an E. Status 1
// means it ended inside a request or a request was malformed.
struct ExchangeCase {
  const char* what;
  std::string input;
  int status;           // what Serve returns
  std::string answers;  // the whole output
};

// The fourth line is the SCSI status and the fifth the number of sense bytes that follow, both 0
// for a command that succeeded.
const std::string Ready_Answer = "A0\n0\n0\n0\n0\n";

TEST_F(RscsiServe, AnswersAndRefusals) {
  // An error answer is E with the errno, its message, then the length of a further text and that
  // text. The length counts the closing zero byte: "unknown request" is 15 characters and is sent
  // as 16. Where there is no further text the answer ends with "0\n", which the cases append
  // themselves.
  const std::string einval = "E22\nInvalid argument\n";
  const std::string no_device = "E19\nNo such device\n41\nonly the virtual writer at 0,0,0 is here" +
                                std::string(1, '\0');
  // An unknown letter ends the loop, but a well-formed request that is refused gets E22 and the
  // loop goes on. The cases marked "the stream kept" prove this with a test unit ready afterwards:
  // had the refused command's bytes not been skipped exactly, they would be parsed as the next
  // request.
  const std::vector<ExchangeCase> cases = {
      {"no input at all", "", 0, ""},
      {"the end of input inside a request", "O0,0", 1, ""},
      {"the end of input inside a data-out payload", Opening + Send(12, 6, Cdb({0x15, 0x10, 0, 0, 12, 0}), "short"),
       1, Opened},
      {"garbage", "hello world\n", 1, einval + "16\nunknown request" + std::string(1, '\0')},
      {"a command before any open", Send(0, 6, Test_Unit_Ready), 0, "E9\nBad file descriptor\n0\n"},
      {"a buffer before any open", "M65536\n", 0, "E9\nBad file descriptor\n0\n"},
      {"a device path is never opened", "O/dev/sda\n", 0, no_device},
      {"a remote name inside is refused", "OREMOTE:host:0,0,0\n", 0, no_device},
      {"another target is not here", "O0,1,0\n", 0, no_device},
      {"an address with junk after it", "O0,0,0x\n", 0, no_device},
      {"a name too short for an address", "O0\n", 0, no_device},
      {"a name with four parts", "O0,0,0,0\n", 0, no_device},
      {"an address with an empty part", "O0,,0\n", 0, no_device},
      {"the bus scan's open", "O\n", 0, "A0\n0\n0\n0\n0\n"},
      {"target and lun on bus 0", "O0,0\n", 0, "A0\n0\n0\n0\n0\n"},
      {"versions", "V0\nV1\nV7\n", 0,
       "A19\nstarloom-rscsi-2.2" + std::string(1, '\0') + "A9\nstarloom" + std::string(1, '\0') + einval + "0\n"},
      {"transfer sizes are bounded", Opening + "D99999999\nM99999999\nD0\n", 0,
       Opened + "A262144\nA262144\n" + einval + "0\n"},
      {"buses, targets, initiator, ATAPI and reset", Opening + "B0\n0\nB1\n0\nT0\n0\n0\n0\nT0\n0\n5\n0\nI\nA\nR0\n",
       0, Opened + "A1\nA0\nA3\nA-1\nA-1\nA0\n" + einval + "0\n"},
      {"a command to a target that is not ours", Opening + "T0\n0\n2\n0\n" + Send(0, 6, Test_Unit_Ready), 0,
       Opened + "A-1\nA0\n2\n6\n0\n0\n"},
      {"test unit ready", Opening + Send(0, 6, Test_Unit_Ready), 0, Opened + Ready_Answer},
      {"a data-out command takes its data, the stream kept",
       Opening + Send(12, 6, Cdb({0x15, 0x10, 0, 0, 12, 0}), Cdb({0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 8, 0})) +
           Send(0, 6, Test_Unit_Ready),
       0, Opened + "A12\n0\n0\n0\n0\n" + Ready_Answer},
      {"a transfer beyond the buffer is refused and its data skipped, the stream kept",
       Opening + Send(1 << 20, 6, Cdb({0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}), std::string(1 << 20, 'x')) +
           Send(0, 6, Test_Unit_Ready),
       0, Opened + einval + "0\n" + Ready_Answer},
      {"a command block longer than any command is refused, the stream kept",
       Opening + Send(0, 6, std::string(40, '\0')) + Send(0, 6, Test_Unit_Ready), 0,
       Opened + einval + "0\n" + Ready_Answer},
      {"an empty command block is refused", Opening + Send(0, 6, ""), 0, Opened + einval + "0\n"},
      {"after a close, commands are refused", Opening + "C\n" + Send(0, 6, Test_Unit_Ready), 0,
       Opened + "A0\nE9\nBad file descriptor\n0\n"},
  };
  for (const ExchangeCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    EXPECT_EQ(Serve(c.input, out), c.status);
    // Comparing the whole output also catches extra bytes, such as an echo of the input.
    EXPECT_EQ(out, c.answers);
  }
}

// A name the client sends is never taken for a file: not opened, not made.
TEST_F(RscsiServe, NamedDiscIsNeverMade) {
  // The path lies in a writable folder, so a server that did try to open it as a disc could create
  // it, and its absence means something.
  const auto other = dir / "other.img";
  std::string out;
  EXPECT_EQ(Serve("O" + other.string() + "\n", out), 0);
  EXPECT_EQ(out.rfind("E19\n", 0), 0u);
  EXPECT_EQ(out.find(other.string()), std::string::npos);  // not echoed either
  EXPECT_FALSE(std::filesystem::exists(other));
  EXPECT_FALSE(std::filesystem::exists(other.string() + ".toc"));
}

TEST_F(RscsiServe, InquiryNamesTheVirtualWriter) {
  std::string out;
  ASSERT_EQ(Serve(Opening + Send(36, 3, Inquiry), out), 0);
  ASSERT_EQ(out.substr(0, Opened.size()), Opened);
  const std::string head = "A36\n0\n0\n0\n0\n";
  ASSERT_EQ(out.substr(Opened.size(), head.size()), head);
  const std::string data = out.substr(Opened.size() + head.size());
  // The size is asserted before the fields are cut out, because substr throws when its start lies
  // past the end. Exactly 36 also shows that nothing follows the data.
  ASSERT_EQ(data.size(), 36u);
  EXPECT_EQ(static_cast<uint8_t>(data[0]), VirtualWriter::Type);
  EXPECT_EQ(data.substr(8, 8), "STARLOOM");
  EXPECT_EQ(data.substr(16, 12), "VIRTUAL CD-R");
}

// A failed command gives its status and at most the sense bytes the client asked for, and a
// data-in command never hands back what an earlier one left in the buffer.
TEST_F(RscsiServe, CheckConditionCarriesSenseAndNoStaleData) {
  // A READ(10) of block 0 of a blank disc fails; the INQUIRY before it filled the buffer.
  const std::string read10 = Cdb({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0});
  std::string out;
  ASSERT_EQ(Serve(Opening + Send(36, 3, Inquiry) + Send(2048, 3, read10), out), 0);
  // The INQUIRY answer is a 12 byte header and 36 bytes of data. The search must start after both,
  // since "STARLOOM" in the data contains an A itself.
  const size_t at = out.find("A", Opened.size() + 12 + 36);
  ASSERT_NE(at, std::string::npos);
  const std::string answer = out.substr(at);
  // Status 2 is CHECK CONDITION, with 18 sense bytes to follow. The leading A0 says that none of
  // the 2048 bytes asked for are returned.
  ASSERT_EQ(answer.rfind("A0\n0\n0\n2\n18\n", 0), 0u) << answer;
  const std::string sense = answer.substr(std::string("A0\n0\n0\n2\n18\n").size());
  ASSERT_EQ(sense.size(), 18u);  // no data after the sense
  // The low four bits of byte 2 are the sense key, and 0 there would mean no error to report.
  EXPECT_NE(sense[2] & 0x0F, 0);
  EXPECT_EQ(sense.find("STARLOOM"), std::string::npos);
}

}  // namespace
