// The command trace (STARLOOM_SCSI_TRACE) of whole jobs of starloom-cli on the virtual writer: one
// line per command, in the order the writer's own log (STARLOOM_VIRTUAL_LOG) saw them, with what each
// moved and how it ended; a second run appends to the same file.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_fixture.h"
#include "command_trail.h"

namespace {

// One command line of the trace, as the README documents it.
struct TraceLine {
  std::string text;
  unsigned adapter = 0, target = 0, lun = 0;
  std::string cdb, direction, status, sense;
  unsigned length = 0, moved = 0;
  uint8_t Op() const { return uint8_t(std::stoul(cdb.substr(0, 2), nullptr, 16)); }
  uint32_t Field(size_t at, size_t bytes) const { return uint32_t(std::stoul(cdb.substr(at * 2, bytes * 2), nullptr, 16)); }
};

struct Trace {
  std::vector<std::string> headers;  // the "#" line each run begins with
  std::vector<TraceLine> commands;
  std::vector<std::string> malformed;
};

Trace Read_Trace(const fs::path& file) {
  Trace trace;
  std::istringstream in(Read_File(file));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("# ", 0) == 0) {
      trace.headers.push_back(line);
      continue;
    }
    TraceLine t;
    t.text = line;
    double at = 0, took = 0;
    char cdb[40] = "", direction[8] = "", status[16] = "", sense[40] = "";
    int used = 0;
    const int got = std::sscanf(line.c_str(), "%lf %u:%u:%u cdb=%39[0-9A-F] %7[a-z]=%u moved=%u took=%lf %15s%n", &at,
                                &t.adapter, &t.target, &t.lun, cdb, direction, &t.length, &t.moved, &took, status, &used);
    if (got == 10 && size_t(used) < line.size()) std::sscanf(line.c_str() + used, " sense=%39[0-9A-F]", sense);
    t.cdb = cdb, t.direction = direction, t.status = status, t.sense = sense;
    const bool sense_right = (t.status == "check") == (t.sense.size() == 36);
    if (got != 10 || t.cdb.size() < 12 || t.cdb.size() % 2 || !sense_right || at < 0 || took < 0)
      trace.malformed.push_back(line);
    else
      trace.commands.push_back(t);
  }
  return trace;
}

class ScsiTrace : public CliFixture {
protected:
  fs::path Trace_File() const { return dir / "trace.txt"; }
  fs::path Log_File() const { return dir / "writer.log"; }
  Outcome Job(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> settings = {"STARLOOM_SCSI_TRACE=" + Trace_File().string(),
                                         "STARLOOM_VIRTUAL_LOG=" + Log_File().string()};
    settings.insert(settings.end(), extra.begin(), extra.end());
    const std::string data = Put("DATA.BIN", std::string(300 * 2048 + 77, 'd'));
    return Run({"add-session", "--work", Work("W" + std::to_string(++jobs)), data + "=\\DATA.BIN"}, settings);
  }
  int jobs = 0;
};

TEST_F(ScsiTrace, AWholeJobIsTracedCommandForCommandAndASecondRunAppends) {
  const Outcome first = Job();
  ASSERT_EQ(first.status, 0) << first.err;
  const Trace trace = Read_Trace(Trace_File());
  EXPECT_TRUE(trace.malformed.empty()) << trace.malformed.front();
  ASSERT_EQ(trace.headers.size(), 1u);
  EXPECT_EQ(trace.headers[0].rfind("# starloom-cli (pid ", 0), 0u) << trace.headers[0];

  // The same commands, in the same order, as the writer says it received.
  std::vector<int> traced, received;
  for (const TraceLine& t : trace.commands) traced.push_back(t.Op());
  for (const trail::Entry& e : trail::Parse(Read_File(Log_File())))
    if (e.command) received.push_back(e.op);
  EXPECT_EQ(traced, received);
  ASSERT_FALSE(traced.empty());
  EXPECT_EQ(traced.front(), 0x12) << "the bus scan's INQUIRY comes first";

  uint32_t written = 0;
  for (const TraceLine& t : trace.commands) {
    SCOPED_TRACE(t.text);
    EXPECT_EQ(t.adapter, 0u);
    EXPECT_EQ(t.target, 4u);
    if (t.Op() == 0x2A) {
      // WRITE(10): the blocks it names go out whole.
      EXPECT_EQ(t.direction, "out");
      EXPECT_EQ(t.length, t.Field(7, 2) * 2048);
      EXPECT_EQ(t.moved, t.length);
      EXPECT_EQ(t.status, "good");
      written += t.Field(7, 2);
    }
    if (t.Op() == 0x12) {
      EXPECT_EQ(t.direction, "in");
    }
    if (t.Op() == 0x00) {
      EXPECT_EQ(t.direction + "=" + std::to_string(t.length), "none=0");
    }
  }
  EXPECT_GE(written, 300u);

  // A second run, whose third WRITE the writer fails: appended after the first, with the sense it gave.
  const Outcome second = Job({"STARLOOM_VIRTUAL_FAULTS=fail op=2A n=3 key=3 code=0C"});
  EXPECT_NE(second.status, 0);
  const Trace both = Read_Trace(Trace_File());
  EXPECT_TRUE(both.malformed.empty()) << both.malformed.front();
  ASSERT_EQ(both.headers.size(), 2u);
  ASSERT_GT(both.commands.size(), trace.commands.size());
  for (size_t i = 0; i < trace.commands.size(); ++i) EXPECT_EQ(both.commands[i].text, trace.commands[i].text);
  std::vector<const TraceLine*> writes;
  for (size_t i = trace.commands.size(); i < both.commands.size(); ++i)
    if (both.commands[i].Op() == 0x2A) writes.push_back(&both.commands[i]);
  ASSERT_GE(writes.size(), 3u);
  EXPECT_EQ(writes[1]->status, "good");
  EXPECT_EQ(writes[2]->status, "check");
  EXPECT_EQ(writes[2]->sense.substr(4, 2), "03") << writes[2]->sense;
  EXPECT_EQ(writes[2]->sense.substr(24, 2), "0C") << writes[2]->sense;
}

TEST_F(ScsiTrace, AFileThatCannotBeOpenedIsNamedAndTheJobGoesOn) {
  const Outcome o = Run({"disc"}, {"STARLOOM_SCSI_TRACE=" + (dir / "no/such/folder/trace.txt").string()});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(Has(o.err, "Unable to open the SCSI command trace")) << o.err;
  EXPECT_TRUE(Has(o.err, "no/such/folder/trace.txt: No such file or directory")) << o.err;
}

}  // namespace
