// Ctrl-C to starloom-cli at each stage of a job, and the disc after it: the job fails (exit 1);
// stopped before a block was written the disc is as it was, after it the session is left
// incomplete and said so, `fix` repairs it, and a next session is written and verifies.
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli_fixture.h"
#include "common/iso_readers.h"
#include "e2e_checks.h"

namespace {
using namespace std::chrono_literals;

class CliCancel : public DialectCliFixture {};
STARLOOM_BOTH_DIALECTS(CliCancel);

TEST_P(CliCancel, CtrlCAtEachStageStopsTheJob) {
  for (int i = 0; i < 2000; ++i) Put("many/f" + std::to_string(i) + ".txt", "x");
  const std::string many = (dir / "src" / "many").string();
  const std::string big = Put("big.bin", e2e::Bytes(2400 * 1024, 9));  // 0.4 s at 40x
  const fs::path iso_file = dir / "made.iso";
  const iso::Run made =
      iso::Run_Program({"genisoimage", "-quiet", "-o", iso_file.string(), (dir / "src" / "big.bin").string()});
  ASSERT_EQ(made.status, 0) << made.err;

  const std::string stopped = "User Message\n   Writing to the CD was stopped";
  const std::string repair =
      "User Message\n   The last session on the CD is incomplete: use Fix CD (starloom-cli fix) to repair it";
  struct Case {
    const char* name;
    std::vector<std::string> args;  // "WORK" stands for the case's work directory
    bool first_session;             // the job runs over a disc holding a session of `many`
    const char* line;               // Ctrl-C once this line is out...
    std::chrono::milliseconds after;  // ...and this long after it
    bool incomplete;
    std::vector<std::string> says;
  };
  const Case cases[] = {
      {"collecting", {"add-session", "--work", "WORK", many + "=\\MANY"}, false, "Adding ", 0ms, false,
       {"Program Error\n   Error while adding a path"}},
      {"the write straight to the CD", {"add-session", "--work", "WORK", big + "=\\BIG.BIN"}, false,
       "Creating and writing the image file", 100ms, true,
       {stopped, repair, "Program Error\n   Unable to create the image file"}},
      {"the cut of the image file", {"add-session", "--mode", "image", "--work", "WORK", big + "=\\BIG.BIN"}, false,
       "Cutting the CD", 100ms, true, {stopped, repair, "Program Error\n   Unable to cut the compact disk"}},
      {"the cut of an image made elsewhere", {"write-image", iso_file.string()}, false, "Cutting the CD", 100ms, true,
       {stopped, repair, "Program Error\n   Unable to cut the compact disk"}},
      {"the verify", {"verify", "--work", "FIRST"}, true, "Verifying all files on CD are correct", 0ms, false,
       {"Program Error\n   Unable to verify that all files were correct."}},
  };
  int work = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Disc());
    fs::remove(Disc().string() + ".toc");
    const std::string first = Work("FIRST" + std::to_string(++work));
    if (c.first_session) {
      ASSERT_EQ(Run({"add-session", "--work", first, many + "=\\MANY"}).status, 0);
    }
    std::vector<std::string> args = c.args;
    const std::string job_work = Work("W" + std::to_string(work));
    for (std::string& a : args) {
      if (a == "WORK") a = job_work;
      if (a == "FIRST") a = first;
    }
    const std::string disc_before = Read_File(Disc());
    const std::string toc = Disc().string() + ".toc";
    const std::string toc_before = Read_File(toc);

    bool sent = false;
    const Outcome o = Run(args, {"STARLOOM_VIRTUAL_SPEED=40"}, [&](const std::string& out, pid_t child) {
      if (sent) return;
      for (size_t at = out.find(c.line); at != std::string::npos; at = std::string::npos) {
        sent = true;
        // A stop that is to leave the session incomplete waits for the track to be open, which the
        // drive records in its table of contents: on a loaded machine the line can come well before.
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        while (c.incomplete && Read_File(toc) == toc_before && std::chrono::steady_clock::now() < give_up)
          std::this_thread::sleep_for(2ms);
        std::this_thread::sleep_for(c.after);
        kill(child, SIGINT);
      }
    });
    ASSERT_TRUE(sent) << o.out << o.err;
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_TRUE(Has(o.out, "Cancel requested\n")) << o.out;
    for (const std::string& text : c.says) EXPECT_TRUE(Has(o.err, text)) << text << "\n" << o.err;
    EXPECT_EQ(Has(o.err, repair), c.incomplete) << o.err;
    for (const char* end : {"Finished writing the image to CD\n", "CD has been cut\n", "All files were cut to cd correctly\n"})
      EXPECT_FALSE(Has(o.out, end)) << end;
    if (std::string(c.line) == "Creating and writing the image file") {
      EXPECT_FALSE(Has(o.out, "Finished writing image\n"));
    }

    const Outcome shown = Run({"disc"});
    EXPECT_EQ(Has(shown.out, " (incomplete)"), c.incomplete) << shown.out;
    if (!c.incomplete) {
      EXPECT_EQ(Read_File(Disc()), disc_before) << "nothing was written";
      continue;
    }
    const Outcome fixed = Run({"fix"});
    ASSERT_EQ(fixed.status, 0) << fixed.out << fixed.err;
    const std::string next = Put("next.txt", "after the repair\n");
    const std::string next_work = Work("N" + std::to_string(work));
    const Outcome written = Run({"add-session", "--work", next_work, next + "=\\NEXT.TXT"});
    ASSERT_EQ(written.status, 0) << written.out << written.err;
    const Outcome verified = Run({"verify", "--work", next_work});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_TRUE(Has(verified.out, "All files were cut to cd correctly\n")) << verified.out;
    const std::vector<uint32_t> starts = Session_Starts();
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(Check(starts[1], {{"/NEXT.TXT", "after the repair\n"}}), "");
  }
}
}  // namespace
