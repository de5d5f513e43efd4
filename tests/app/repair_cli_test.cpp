// A session interrupted at several points of its writing (the program killed, the power cut), then
// what a user does from the command line: `disc` shows the session incomplete, every writing job
// refuses the disc, `fix` repairs it, and the next session is written and verifies, while every
// earlier session still reads with the same bytes at its start.
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli_fixture.h"
#include "common/temp_dir.h"
#include "e2e_checks.h"

namespace {
namespace fs = std::filesystem;
using e2e::Files;
using Clock = std::chrono::steady_clock;

constexpr const char* Incomplete_Text =
    "The last session on the CD is incomplete: use Fix CD (starloom-cli fix) to repair it";
constexpr uint32_t Block = 2048;

off_t Size_Of(const fs::path& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 ? st.st_size : 0;
}

class Repair : public DialectCliFixture {
protected:
  // Session 1, written and left alone by everything that follows.
  void SetUp() override {
    first = {{"/ONE/A.TXT", "the first session\n"}, {"/ONE/B.BIN", e2e::Bytes(300000, 11)}};
    Put("one/a.txt", first["/ONE/A.TXT"]);
    Put("one/b.bin", first["/ONE/B.BIN"]);
    const Outcome o = Run({"add-session", "--work", Work("W1"), "--cleanup", (dir / "src" / "one").string() + "=\\ONE"});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::vector<uint32_t> starts = Session_Starts();
    ASSERT_EQ(starts.size(), 1u);
    second_start = 11400 + Session_End(1);
  }

  // The end of a session's track as `disc` lists it.
  uint32_t Session_End(int track) {
    const Outcome o = Run({"disc"});
    int number = 0;
    long start = 0, length = 0;
    for (const std::string& l : o.Lines())
      if (std::sscanf(l.c_str(), "      track %d: start %ld, length %ld", &number, &start, &length) == 3 &&
          number == track)
        return uint32_t(start + length);
    ADD_FAILURE() << "no track " << track << " in:\n" << o.out;
    return 0;
  }

  // Runs the job and kills it with SIGKILL once `due` holds, polled from the moment the job starts
  // producing the image; -1 when it was killed.
  Outcome Run_Killed(const std::vector<std::string>& args, const std::vector<std::string>& env,
                     const std::function<bool(Clock::time_point started)>& due) {
    std::atomic<bool> done = false;
    std::thread killer;
    const Outcome o = Run(args, env, [&](const std::string& out, pid_t child) {
      // "Creating and writing the image file", or "Creating image file to write to the CD".
      if (killer.joinable() || !Has(out, "image file")) return;
      killer = std::thread([&done, &due, child] {
        const Clock::time_point started = Clock::now();
        while (!done && Clock::now() - started < std::chrono::seconds(20)) {
          if (due(started)) {
            kill(child, SIGKILL);
            return;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      });
    });
    done = true;
    if (killer.joinable()) killer.join();
    return o;
  }

  // The disc file has grown to hold `blocks` blocks of session 2.
  std::function<bool(Clock::time_point)> Landed(uint32_t blocks) {
    const fs::path disc = Disc();
    const off_t size = off_t(second_start + blocks) * Block;
    return [disc, size](Clock::time_point) { return Size_Of(disc) >= size; };
  }
  static std::function<bool(Clock::time_point)> After(int ms) {
    return [ms](Clock::time_point started) { return Clock::now() - started >= std::chrono::milliseconds(ms); };
  }

  Files first;
  uint32_t second_start = 0;
};

TEST_P(Repair, AnInterruptedSessionIsShownRefusedFixedAndFollowed) {
  struct Case {
    const char* name;
    std::vector<std::string> mode;  // add-session options for the interrupted session
    std::vector<std::string> env;
    std::function<bool(Clock::time_point)> kill_when;  // empty: the job ends by itself, failed
    bool second_whole;  // every block of session 2 landed: the next session carries its files
  };
  const std::string big = Put("two/big.bin", e2e::Bytes(12 << 20, 12));
  Put("two/c.txt", "the second session\n");
  const Files second = {{"/TWO/BIG.BIN", e2e::Bytes(12 << 20, 12)}, {"/TWO/C.TXT", "the second session\n"}};
  // The command that fixates: the vendor set's own, or MMC's CLOSE TRACK/SESSION.
  const std::string fixate = Per_Dialect<std::string>("E9", "5B");
  const Case cases[] = {
      {"killed early in the cut of an image file", {"--mode", "image"}, {"STARLOOM_VIRTUAL_SPEED=2"}, Landed(40),
       false},
      {"killed in the middle of a direct write", {}, {"STARLOOM_VIRTUAL_SPEED=20"}, Landed(4500), false},
      // Held long past the kill; the writing before it takes a fraction of the wait even on a busy
      // machine.
      {"killed while the cache is flushed after the last WRITE", {}, {"STARLOOM_VIRTUAL_FAULTS=hold op=35 ms=30000"},
       After(4000), false},
      {"killed while the session is fixated", {}, {"STARLOOM_VIRTUAL_FAULTS=hold op=" + fixate + " ms=30000"}, After(4000), true},
      {"the power cut in the middle", {}, {"STARLOOM_VIRTUAL_FAULTS=power blocks=3000"}, {}, false},
      {"the fixation failed", {"--mode", "image"}, {"STARLOOM_VIRTUAL_FAULTS=fail op=" + fixate + " key=3 code=0C"}, {}, true},
  };
  const fs::path pristine = dir / "pristine.img";
  fs::copy_file(Disc(), pristine);
  fs::copy_file(Disc().string() + ".toc", pristine.string() + ".toc");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::copy_file(pristine, Disc(), fs::copy_options::overwrite_existing);
    fs::copy_file(pristine.string() + ".toc", Disc().string() + ".toc", fs::copy_options::overwrite_existing);
    for (const char* w : {"W2", "W3", "W4"}) fs::remove_all(Work(w));

    std::vector<std::string> args = {"add-session", "--work", Work("W2")};
    args.insert(args.end(), c.mode.begin(), c.mode.end());
    args.push_back((dir / "src" / "two").string() + "=\\TWO");
    const Outcome cut = c.kill_when ? Run_Killed(args, c.env, c.kill_when) : Run(args, c.env);
    ASSERT_NE(cut.status, 0) << "the session was written whole:\n" << cut.out << cut.err;

    // The session is shown open, and nothing that writes touches the disc.
    const Outcome shown = Run({"disc"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_TRUE(Has(shown.out, "\n    2    1")) << shown.out;
    EXPECT_TRUE(Has(shown.out, " (incomplete)\n      track 2: start " + std::to_string(second_start))) << shown.out;
    EXPECT_TRUE(Has(shown.out, "Primary Volume Descriptor of session 1\n")) << shown.out;
    const std::string toc = Read_File(Disc().string() + ".toc");
    const off_t size = Size_Of(Disc());
    const std::string more = Put("more.txt", "after the repair\n");
    const Outcome refused = Run({"add-session", "--work", Work("W3"), more + "=\\MORE.TXT"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(Has(refused.err, std::string("User Message\n   ") + Incomplete_Text)) << refused.err;
    EXPECT_FALSE(Has(refused.out, "Creating DB of files to copy")) << refused.out;
    EXPECT_FALSE(fs::exists(Work("W3"))) << "refused before the work files are made";
    const Outcome refused_image = Run({"write-image", more});
    EXPECT_EQ(refused_image.status, 1);
    EXPECT_TRUE(Has(refused_image.err, Incomplete_Text)) << refused_image.err;
    EXPECT_EQ(Read_File(Disc().string() + ".toc"), toc);
    EXPECT_EQ(Size_Of(Disc()), size);

    // Fix CD closes it; the disc then takes the next session, which verifies.
    const Outcome fixed = Run({"fix"});
    EXPECT_EQ(fixed.status, 0) << fixed.out << fixed.err;
    EXPECT_TRUE(Has(fixed.out, "Attempting to fixate the CD\nFinished trying to fix CD\n")) << fixed.out;
    EXPECT_EQ(fixed.err, "");
    const Outcome repaired = Run({"disc"});
    EXPECT_FALSE(Has(repaired.out, "(incomplete)")) << repaired.out;
    EXPECT_TRUE(Has(repaired.out, std::string("Primary Volume Descriptor of session ") + (c.second_whole ? "2" : "1")))
        << repaired.out;

    const Outcome next = Run({"add-session", "--work", Work("W4"), more + "=\\MORE.TXT"});
    EXPECT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_EQ(Has(next.out, "Session 2 is not whole on the CD: the files of session 1 are carried\n"), !c.second_whole)
        << next.out;
    const Outcome verify = Run({"verify", "--work", Work("W4")});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;

    const std::vector<uint32_t> starts = Session_Starts();
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(Check(0, first), "") << "session 1 reads as it did";
    Files third = first;
    if (c.second_whole) {
      third.insert(second.begin(), second.end());
      EXPECT_EQ(Check(second_start, [&] {
                  Files f = first;
                  f.insert(second.begin(), second.end());
                  return f;
                }()),
                "")
          << "session 2 reads whole";
    }
    third["/MORE.TXT"] = "after the repair\n";
    EXPECT_EQ(Check(starts[2], third), "");
  }
}

TEST_P(Repair, FixOnADiscWithNothingToRepairAndWithoutAWriter) {
  const Outcome whole = Run({"fix", "--writer", "0:4:0"});
  EXPECT_EQ(whole.status, 0) << whole.err;
  // The vendor set fixates an appendable disc again; MMC closes only an open session.
  EXPECT_EQ(whole.Lines(), Per_Dialect<std::vector<std::string>>(
                               {"Track 1 ok", "Attempting to fixate the CD", "Finished trying to fix CD"},
                               {"Track 1 ok", "Finished trying to fix CD"}));
  EXPECT_EQ(Check(0, first), "");

  // A closed disc takes no fixation: nothing to repair there either.
  const fs::path closed = dir / "closed.img";
  const std::string env = "STARLOOM_VIRTUAL_DISC=" + closed.string();
  const std::string a = Put("closed.txt", "closed\n");
  ASSERT_EQ(Run({"add-session", "--last-session", "--work", Work("WC"), a + "=\\A.TXT"}, {env}).status, 0);
  const std::string toc = Read_File(closed.string() + ".toc");
  const Outcome at_end = Run({"fix"}, {env});
  EXPECT_EQ(at_end.status, 0) << at_end.err;
  // Its report is the repair's lines among the echoes of the writer's refusals of a next address.
  std::vector<std::string> repair_lines;
  for (const std::string& l : at_end.Lines())
    if (l.rfind("User Message", 0) != 0 && l.rfind("  ", 0) != 0) repair_lines.push_back(l);
  EXPECT_EQ(repair_lines, (std::vector<std::string>{"Track 1 ok", "Finished trying to fix CD"}));
  EXPECT_EQ(Read_File(closed.string() + ".toc"), toc);
  EXPECT_EQ(Check(0, {{"/A.TXT", "closed\n"}}, closed), "");

  const Outcome none = Run({"fix"}, {"STARLOOM_VIRTUAL=off"});
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(Has(none.err, "A CD Writer has not been selected in setup")) << none.err;
  const Outcome other = Run({"fix", "--writer", "0:5:0"});
  EXPECT_EQ(other.status, 2);
  EXPECT_TRUE(Has(other.err, "Must select a valid device")) << other.err;
}

STARLOOM_BOTH_DIALECTS(Repair);
}  // namespace
