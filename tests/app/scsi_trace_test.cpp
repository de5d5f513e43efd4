// The command trace (STARLOOM_SCSI_TRACE) of whole jobs of starloom-cli on the virtual writer: one
// line per command, in the order the writer's own log (STARLOOM_VIRTUAL_LOG) saw them, with what each
// moved and how it ended; a second run appends to the same file; and a whole job's commands in the
// order each command set (the vendor set, MMC) has them.
#include <cstdio>
#include <sstream>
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
  fs::path Trace_File() const { return dir / trace_name; }
  fs::path Log_File() const { return dir / ("writer-" + trace_name); }
  Outcome Job(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> settings = {"STARLOOM_SCSI_TRACE=" + Trace_File().string(),
                                         "STARLOOM_VIRTUAL_LOG=" + Log_File().string()};
    settings.insert(settings.end(), extra.begin(), extra.end());
    const std::string data = Put("DATA.BIN", std::string(300 * 2048 + 77, 'd'));
    return Run({"add-session", "--work", Work("W" + std::to_string(++jobs)), data + "=\\DATA.BIN"}, settings);
  }
  int jobs = 0;
  std::string trace_name = "trace.txt";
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

// One step of a command set's sequence: `cdb` is the start of the command block in hex, '.' for any
// digit, '|' between alternatives; the step takes from `least` to `most` commands in a row.
struct Step {
  const char* what;
  const char* cdb;
  size_t least = 1, most = 1;
};
constexpr size_t Many = size_t(-1);

bool Fits(const std::string& cdb, const std::string& pattern) {
  std::istringstream alternatives(pattern);
  for (std::string alt; std::getline(alternatives, alt, '|');) {
    bool fits = cdb.size() >= alt.size();
    for (size_t i = 0; fits && i < alt.size(); ++i) fits = alt[i] == '.' || alt[i] == cdb[i];
    if (fits) return true;
  }
  return false;
}

// Whether the steps take the commands whole, each as many as it may; the furthest command reached
// and the step that could not take it, for the message.
struct Match {
  size_t furthest = 0, step = 0;
  bool Run(const std::vector<TraceLine>& commands, size_t at, const std::vector<Step>& steps, size_t s) {
    if (at > furthest || (at == furthest && s > step)) furthest = at, step = s;
    if (s == steps.size()) return at == commands.size();
    size_t n = 0;
    while (n < steps[s].most && at + n < commands.size() && Fits(commands[at + n].cdb, steps[s].cdb)) ++n;
    for (size_t k = n + 1; k-- > steps[s].least;)
      if (Run(commands, at + k, steps, s + 1)) return true;
    return false;
  }
};

std::string Follows(const std::vector<TraceLine>& commands, const std::vector<Step>& steps) {
  Match m;
  if (m.Run(commands, 0, steps, 0)) return "";
  std::string where = m.furthest < commands.size() ? "command " + std::to_string(m.furthest + 1) + " (" +
                                                         commands[m.furthest].cdb + ")"
                                                   : "the end of the trace";
  return where + " where the sequence has " +
         (m.step < steps.size() ? std::string(steps[m.step].what) : std::string("no further command"));
}

std::vector<Step> Joined(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (const std::vector<Step>& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The tray locked before the job, then released after it: the same SCSI-2 commands for both sets.
const std::vector<Step> Locking = {
    {"START STOP UNIT (stop)", "1B......00"}, {"REZERO UNIT", "01", 2, 2}, {"START STOP UNIT (start)", "1B......01"},
    {"TEST UNIT READY", "00"},                {"PREVENT MEDIUM REMOVAL", "1E......01"},
};
const std::vector<Step> Releasing = {
    {"ALLOW MEDIUM REMOVAL", "1E......00"}, {"START STOP UNIT (stop)", "1B......00", 2, 2}, {"REZERO UNIT", "01"},
    {"ALLOW MEDIUM REMOVAL", "1E......00"}, {"START STOP UNIT (stop)", "1B......00"},
};

// One session as one track, leaving the disc open for the next.
const std::vector<Step> Vendor_Job = Joined({
    {{"INQUIRY (the bus scan)", "12"}},
    Locking,
    {
        {"the disc query: TRACK INFORMATION, READ SUB-CHANNEL, READ TOC, MODE SELECT(6), NEXT WRITABLE ADDRESS, READ(10)", "E5|42|43|15|E2|28", 1,
         Many},
        {"REZERO UNIT", "01"},
        {"TEST UNIT READY", "00"},
        {"MODE SELECT(6)", "15"},
        {"MODE SENSE(6)", "1A"},
        {"START STOP UNIT (start)", "1B......01"},
        {"START WRITE", "E6"},
        {"NEXT WRITABLE ADDRESS", "E2"},
        {"WRITE(10)", "2A", 1, Many},
        {"SYNCHRONIZE CACHE", "35"},
        {"FIXATE, the disc left open", "E9..............09"},
        {"REQUEST SENSE (the wait for the fixation)", "03", 1, Many},
    },
    Releasing,
});

// One TAO data track from the next writable address, then the track and the session closed with
// Immed, each waited for with TEST UNIT READY.
const std::vector<Step> Mmc_Job = Joined({
    {{"INQUIRY (the bus scan)", "12"}, {"GET CONFIGURATION (the bus scan's profile)", "46"}},
    Locking,
    {
        {"the disc query: READ DISC INFORMATION, READ TOC (full), READ TRACK INFORMATION, READ(10)", "51|4302|52|28", 1, Many},
        {"TEST UNIT READY", "00"},
        {"GET CONFIGURATION (the medium)", "46"},
        {"READ DISC INFORMATION (open for writing)", "51"},
        {"MODE SENSE(10) page 05h", "5A..05"},
        {"MODE SENSE(10) page 2Ah", "5A..2A"},
        {"MODE SELECT(10) (page 05h)", "55"},
        {"SET CD SPEED", "BB"},
        {"START STOP UNIT (start)", "1B......01"},
        {"READ TRACK INFORMATION (the next writable address)", "52"},
        {"WRITE(10)", "2A", 1, Many},
        {"READ TRACK INFORMATION (a short track padded)", "52"},
        {"SYNCHRONIZE CACHE", "35"},
        {"MODE SENSE(10) page 05h", "5A..05"},
        {"MODE SENSE(10) page 2Ah", "5A..2A"},
        {"MODE SELECT(10) (page 05h)", "55"},
        {"READ DISC INFORMATION (the open track)", "51"},
        {"CLOSE TRACK with Immed", "5B0101"},
        {"TEST UNIT READY (the wait)", "00", 1, Many},
        {"CLOSE SESSION with Immed", "5B0102"},
        {"TEST UNIT READY (the wait)", "00", 1, Many},
    },
    Releasing,
});

TEST_F(ScsiTrace, AWholeJobFollowsItsCommandSetsSequence) {
  struct Case {
    const char* name;
    std::vector<std::string> settings;
    const std::vector<Step>& steps;
    bool mmc;
  };
  const Case cases[] = {
      {"vendor", {}, Vendor_Job, false},
      {"mmc", {"STARLOOM_VIRTUAL_DIALECT=mmc"}, Mmc_Job, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Disc());
    // Two sessions: under MMC the second one's writes begin behind the first track, its lead-out
    // and the gap before the next program area.
    uint32_t start = 0;
    for (const char* session : {"first", "second"}) {
      SCOPED_TRACE(std::string(session) + " session");
      trace_name = std::string(c.name) + "-" + session + ".txt";
      const Outcome o = Job(c.settings);
      ASSERT_EQ(o.status, 0) << o.out << o.err;
      const Trace trace = Read_Trace(Trace_File());
      ASSERT_TRUE(trace.malformed.empty()) << trace.malformed.front();
      std::vector<int> traced, received;
      for (const TraceLine& t : trace.commands) traced.push_back(t.Op());
      for (const trail::Entry& e : trail::Parse(Read_File(Log_File())))
        if (e.command) received.push_back(e.op);
      EXPECT_EQ(traced, received);
      EXPECT_EQ(Follows(trace.commands, c.steps), "") << Read_File(Trace_File());

      // WRITE(10)s of at most the ring's 30 blocks; under MMC from the next writable address, one
      // behind the other (the vendor set's writer places them itself).
      uint32_t next = start, blocks = 0;
      for (const TraceLine& t : trace.commands) {
        SCOPED_TRACE(t.text);
        if (c.mmc) {
          EXPECT_FALSE(t.Op() >= 0xE2 && t.Op() <= 0xEC) << "a vendor command";
        }
        if (t.Op() != 0x2A) continue;
        EXPECT_LE(t.Field(7, 2), 30u);
        blocks += t.Field(7, 2);
        if (!c.mmc) continue;
        EXPECT_EQ(t.Field(2, 4), next);
        next = t.Field(2, 4) + t.Field(7, 2);
      }
      EXPECT_GE(blocks, 300u);
      start = next + 11400;
    }
  }
}

TEST_F(ScsiTrace, AFileThatCannotBeOpenedIsNamedAndTheJobGoesOn) {
  const Outcome o = Run({"disc"}, {"STARLOOM_SCSI_TRACE=" + (dir / "no/such/folder/trace.txt").string()});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(Has(o.err, "Unable to open the SCSI command trace")) << o.err;
  EXPECT_TRUE(Has(o.err, "no/such/folder/trace.txt: No such file or directory")) << o.err;
}

}  // namespace
