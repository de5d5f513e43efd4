// starloom-cli as a user runs it: the built program in a subprocess, its virtual disc, work
// directories and sources in a temporary folder, and its standard output (the status report),
// standard error (the messages) and exit status checked. Discs are read back by outside ISO readers.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_fixture.h"
#include "common/iso_readers.h"
#include "common/temp_dir.h"
#include "e2e_checks.h"
#include "platform/host/drive_table.h"

namespace {
namespace fs = std::filesystem;
using e2e::Direct_Lines_After_Adding;
using e2e::Files;
using e2e::Image_Lines_After_Adding;
using e2e::Job_Lines;

// Each test starts the program with Run, one process per command, and compares the Outcome's
// status, report and messages with exact texts. What carries over from one command to the next is
// on the file system: the virtual disc, its ".toc" file and the work directories, so the order of
// the Run calls inside a test matters. Settings such as STARLOOM_VIRTUAL_FAULTS are passed with a
// single call and shape the virtual writer for that call. Status 0 stands for success, 1 for a
// command that started and failed, 2 for arguments or choices refused beforehand. What was written
// is checked against a map of disc paths to contents, where Check gives an empty string when they
// agree.
class Cli : public CliFixture {};
// The jobs, the query and the verify, under each command set of the virtual writer.
class CliJob : public DialectCliFixture {};
// A TEST_P body runs only through an instantiation, so the CliJob tests depend on this line; the
// TEST_F tests on Cli run once, without a parameter.
STARLOOM_BOTH_DIALECTS(CliJob);

TEST_F(Cli, HelpAndUnusableArguments) {
  const Outcome help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  // Searching backwards from position 0 can match only at the very start, so this asks that the
  // usage line opens the text, not just that it occurs somewhere.
  EXPECT_EQ(help.out.rfind("usage: starloom-cli COMMAND", 0), 0u) << help.out;
  for (const char* command : {"devices", "disc", "fix", "add-session", "verify", "write-image", "ls [--session N]",
                              "extract [--session N]", "--plain-iso", "--long-names", "Cancel requested"})
    EXPECT_TRUE(Has(help.out, command)) << command;
  EXPECT_EQ(help.err, "");

  struct Case {
    std::vector<std::string> args;
    std::string complaint;
  };
  // Each entry breaks one rule: an unknown or missing command, a malformed value, an option given
  // to a command that does not take it, or too few or too many operands. For --session the value 0
  // lies just below the range and "x1" is no number; both must give the same complaint.
  const Case cases[] = {
      {{}, "no command given"},
      {{"burn"}, "unknown command 'burn'"},
      {{"add-session", "--mode", "fast"}, "--mode takes direct, image or existing"},
      {{"add-session", "--writer", "4"}, "--writer takes ADAPTER:TARGET:LUN"},
      {{"add-session", "nothing"}, "a path item is SOURCE=CDPATH: 'nothing'"},
      {{"verify", "--mode", "image"}, "--mode does not go with verify"},
      {{"write-image"}, "write-image needs the image FILE"},
      {{"ls", "--plain-iso"}, "--plain-iso does not go with ls"},
      {{"verify", "--long-names"}, "--long-names does not go with verify"},
      {{"add-session", "--session", "1"}, "--session does not go with add-session"},
      {{"ls", "--session", "0"}, "--session takes a session number from 1 to 99"},
      {{"extract", "--session", "x1", "A", "B"}, "--session takes a session number from 1 to 99"},
      {{"ls", "--session"}, "--session needs a value"},
      {{"ls", "A", "B"}, "unexpected argument 'B'"},
      {{"extract", "A"}, "extract needs CDPATH and DEST"},
      {{"extract", "A", "B", "C"}, "unexpected argument 'C'"},
  };
  // An unusable command line ends with status 2, the complaint and the pointer to the help on
  // standard error. Standard output stays empty, so a caller that reads the report never takes a
  // complaint for one.
  for (const Case& c : cases) {
    const Outcome o = Run(c.args);
    EXPECT_EQ(o.status, 2) << c.complaint;
    EXPECT_TRUE(Has(o.err, c.complaint)) << o.err;
    EXPECT_TRUE(Has(o.err, "Try 'starloom-cli --help'.")) << o.err;
    EXPECT_EQ(o.out, "");
  }
  // Checked once after all the cases: neither the help nor a bad command line may bring the
  // virtual disc into being.
  EXPECT_FALSE(fs::exists(Disc()));
}

TEST_F(Cli, DevicesListTheVirtualWriter) {
  const Outcome o = Run({"devices"});
  EXPECT_EQ(o.status, 0) << o.err;
  const std::vector<std::string> lines = o.Lines();
  // The heading and exactly one row. This is an ASSERT because the next lines index into the
  // vector.
  ASSERT_EQ(lines.size(), 2u) << o.out;
  EXPECT_EQ(lines[0], "Adapter   SCSI ID   LUN   Dev Tp   Device Name");
  EXPECT_TRUE(Has(lines[1], "STARLOOM VIRTUAL CD-R")) << lines[1];

  // With the virtual writer switched off and no --writer given, the query itself fails with status
  // 1. Naming a writer that does not exist is refused with status 2 instead, as the cases of
  // RefusalsSayWhatTheDialogsSay show.
  const Outcome none = Run({"disc"}, {"STARLOOM_VIRTUAL=off"});
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(Has(none.err, "A CD Writer has not been selected in setup")) << none.err;
}

TEST_P(CliJob, EveryModeAndTheVerifyOverOneDisc) {
  const Outcome blank = Run({"disc"});
  EXPECT_EQ(blank.status, 0) << blank.err;
  // The blank disc offers 333000 blocks of 2048 bytes, that is 681984000 bytes, which still fits
  // in an int.
  EXPECT_TRUE(Has(blank.out, "Bytes Available: " + std::to_string(333000 * 2048))) << blank.out;
  EXPECT_FALSE(Has(blank.out, "Primary Volume Descriptor"));

  // Put returns the path of the file it wrote, so its parent is the folder "tree", which is then
  // the source. With the destination "=\\" the folder's contents go to the root of the disc: the
  // expected paths have no TREE in them.
  const std::string tree = fs::path(Put("tree/readme.txt", "read me\n")).parent_path().string();
  Put("tree/docs/manual.txt", e2e::Bytes(100000, 1));
  Files files = {{"/README.TXT", "read me\n"}, {"/DOCS/MANUAL.TXT", e2e::Bytes(100000, 1)}};

  // A new image file, written as session 1 and verified.
  const Outcome image = Run({"add-session", "--mode", "image", "--work", Work("W1"), "--volume-id", "CLI_VOLUME",
                             tree + "=\\"});
  EXPECT_EQ(image.status, 0) << image.err;
  EXPECT_EQ(image.Lines(), Job_Lines({tree}, Image_Lines_After_Adding));
  EXPECT_EQ(image.err, "");
  // The first session starts at block 0, so 0 is passed here; later sessions are checked at the
  // start block that Session_Starts reports.
  EXPECT_EQ(Check(0, files), "");

  const Outcome verify = Run({"verify", "--work", Work("W1")});
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_EQ(verify.Lines(),
            (std::vector<std::string>{"Verifying all files on CD are correct", "All files were cut to cd correctly"}));
  EXPECT_EQ(verify.err, "");

  const Outcome disc = Run({"disc"});
  EXPECT_EQ(disc.status, 0) << disc.err;
  EXPECT_TRUE(Has(disc.out, "Primary Volume Descriptor of session 1")) << disc.out;
  EXPECT_TRUE(Has(disc.out, "  Volume Id          CLI_VOLUME\n")) << disc.out;

  // The same image again on another disc.
  const fs::path second = dir / "second.img";
  // W1 still holds the image of the first job, which is why that job must run without --cleanup.
  // The override of STARLOOM_VIRTUAL_DISC sends this one command to another disc and leaves the
  // first disc as it is for session 2.
  const Outcome existing =
      Run({"add-session", "--mode", "existing", "--work", Work("W1")}, {"STARLOOM_VIRTUAL_DISC=" + second.string()});
  EXPECT_EQ(existing.status, 0) << existing.err;
  EXPECT_EQ(existing.Lines(),
            (std::vector<std::string>{"Cutting the CD", "CD has been cut", "Finished writing the image to CD"}));
  // Both discs were cut from the same image, so the disc files must agree byte for byte.
  EXPECT_EQ(Read_File(second), Read_File(Disc()));

  // Session 2, straight to the disc, cleaned up: session 1's files stay reachable.
  const std::string more = Put("more.bin", e2e::Bytes(5000, 2));
  // No --mode is given, and the report expected below is that of a direct write: direct is the
  // default.
  const Outcome direct = Run({"add-session", "--work", Work("W2"), "--cleanup", more + "=\\DOCS\\MORE.BIN"});
  EXPECT_EQ(direct.status, 0) << direct.err;
  EXPECT_EQ(direct.Lines(), Job_Lines({more}, Direct_Lines_After_Adding));
  EXPECT_FALSE(fs::exists(Work("W2")));
  // The map is added to, not replaced, so the check at the second session's start fails both when
  // the new file is missing and when a file of session 1 can no longer be reached from there.
  files["/DOCS/MORE.BIN"] = e2e::Bytes(5000, 2);
  const std::vector<uint32_t> starts = Session_Starts();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(Check(starts[1], files), "");
}

// The last progress line on standard error, from its last "\r" on, blanks cut off.
std::string Last_Progress(const std::string& err) {
  // For "\rCutting the CD: 5 of 9\r      \r" the last "\r" is the final character and the result
  // is empty. An empty result also comes from text without any "\r", so callers check separately
  // that a progress line was shown at all.
  const size_t at = err.rfind('\r');
  if (at == std::string::npos) return "";
  std::string line = err.substr(at + 1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\n')) line.pop_back();
  return line;
}

// The program with standard error on a terminal of the given width (a pseudo-terminal), standard
// output on a pipe; what each received.
Outcome Run_On_Terminal(const std::vector<std::string>& args, const std::vector<std::string>& env,
                        unsigned short columns) {
  Outcome o;
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process,
  // and O_CLOEXEC keeps the program under test from inheriting the master side. The slave side can
  // be opened only after grantpt and unlockpt have succeeded.
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return o;
  // The members are rows, columns and two pixel sizes. The width is set before the program starts,
  // so it is already in place when the program first asks for it.
  const winsize size = {24, columns, 0, 0};
  ioctl(master, TIOCSWINSZ, &size);
  // ptsname returns a pointer to a static buffer, so the name is copied into a string at once.
  const std::string terminal = ptsname(master);
  int out_pipe[2];
  // With O_CLOEXEC both ends vanish from the program at its exec, apart from the copy that the
  // dup2 action puts on descriptor 1, which does not carry the flag.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return o;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  // The program opens the terminal by name inside the child, so the test never holds the slave
  // side itself. That lets the master report a hangup as soon as the program's side is closed.
  posix_spawn_file_actions_addopen(&actions, 2, terminal.c_str(), O_RDWR | O_NOCTTY, 0);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> argv = {STARLOOM_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> a, e;
  // posix_spawn wants arrays of char pointers that end in a null pointer. The pointers reach into
  // the strings of argv and env, so argv must be complete before this loop, since a vector that
  // grows may move its strings, and both must live until the spawn call is made.
  for (const std::string& x : argv) a.push_back(const_cast<char*>(x.c_str()));
  a.push_back(nullptr);
  // This array is the program's whole environment; nothing is inherited from the test process.
  // Callers therefore pass the full list from cli::Environment and not only the settings they want
  // to change.
  for (const std::string& x : env) e.push_back(const_cast<char*>(x.c_str()));
  e.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, a[0], &actions, nullptr, a.data(), e.data());
  posix_spawn_file_actions_destroy(&actions);
  // The test's own copy of the write end has to go, or the pipe would never report its end and the
  // loop below would not finish.
  close(out_pipe[1]);
  if (spawned != 0) {
    close(out_pipe[0]);
    close(master);
    return o;
  }
  // Both streams are drained in one loop, because a program blocked on a full pipe or terminal
  // that nobody reads would never exit. The two arrays share their index: entry 0 is standard
  // output, entry 1 the terminal.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {master, POLLIN, 0}};
  std::string* sinks[2] = {&o.out, &o.err};
  char buf[4096];
  for (int open_fds = 2; open_fds > 0;) {
    if (poll(fds, 2, 200) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // poll skips an entry whose descriptor is negative, which is how a finished stream is taken
      // out. Hangup and error count as readable too, since buffered bytes may still be waiting and
      // only read tells when the stream has ended.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, size_t(n));
      } else {
        fds[i].fd = -1;  // the terminal reads EIO once the program's side is closed
        --open_fds;
      }
    }
  }
  close(out_pipe[0]);
  close(master);
  int status = 0;
  // The wait comes after both streams have ended, so it cannot block on a program that is still
  // trying to write. A program ended by a signal gives -1, which no expected status matches.
  waitpid(pid, &status, 0);
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

// The cases cover both defaults and both orders of the two flags: when --quiet and --progress are
// given together, the later one decides. The status report must be the same in all of them.
TEST_F(Cli, TheProgressLineIsOnStandardErrorWhenAskedForAndNeverOnStandardOutput) {
  const std::string data = Put("data.bin", e2e::Bytes(600000, 3));
  struct Case {
    const char* what;
    std::vector<std::string> flags;
    bool progress;
  } cases[] = {
      {"standard error is no terminal", {}, false},
      {"--progress forces it", {"--progress"}, true},
      {"--quiet turns it off", {"--quiet"}, false},
      {"the last of the two counts", {"--quiet", "--progress"}, true},
      {"the last of the two counts", {"--progress", "--quiet"}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case has a disc and a work directory of its own (disc1.img with P1, disc2.img with P2
    // and so on), so each job writes a first session and gives the same report.
    const std::string disc = (dir / ("disc" + std::to_string(++n) + ".img")).string();
    const std::vector<std::string> env = {"STARLOOM_VIRTUAL_DISC=" + disc, "STARLOOM_VIRTUAL_SPEED=40"};
    std::vector<std::string> args = {"add-session", "--mode", "image", "--work", Work("P" + std::to_string(n))};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.push_back(data + "=\\DATA.BIN");
    const Outcome job = Run(args, env);
    EXPECT_EQ(job.status, 0) << job.err;
    EXPECT_EQ(job.Lines(), Job_Lines({data}, Image_Lines_After_Adding)) << "standard output is the status report alone";
    EXPECT_EQ(Has(job.out, "\r"), false);
    // Without a progress line a successful job has nothing to say on standard error, so the stream
    // must be wholly empty and not merely free of progress text.
    if (!c.progress) {
      EXPECT_EQ(job.err, "");
      continue;
    }
    // Each stage from its start; the line is rewritten in place and blanked at the end.
    EXPECT_TRUE(Has(job.err, "\rBuilding the image file: 0 of ")) << job.err;
    EXPECT_TRUE(Has(job.err, "\rCutting the CD: 0 of ")) << job.err;
    EXPECT_TRUE(Has(job.err, " blocks (100%)")) << job.err;
    EXPECT_FALSE(Has(job.err, "\n")) << "one line, never a new one: " << job.err;
    EXPECT_EQ(Last_Progress(job.err), "") << "nothing is left on the line";

    // The verify gets the same env and work directory as the job, or it would read another disc
    // than the one just written.
    const Outcome verify = Run({"verify", "--progress", "--work", Work("P" + std::to_string(n))}, env);
    EXPECT_EQ(verify.status, 0) << verify.err;
    EXPECT_EQ(verify.Lines(),
              (std::vector<std::string>{"Verifying all files on CD are correct", "All files were cut to cd correctly"}));
    // The data file has 600000 bytes, which shows as 0.6 MB with one decimal. The count has to
    // start at 0.0 and, by the next check, reach the full size.
    EXPECT_TRUE(Has(verify.err, "\rVerifying the files: 0.0 of 0.6 MB (0%)")) << verify.err;
    EXPECT_TRUE(Has(verify.err, "0.6 of 0.6 MB (100%)")) << verify.err;
    EXPECT_EQ(Last_Progress(verify.err), "");
  }
}

TEST_F(Cli, OnATerminalTheLineIsShownByDefaultAndNeverWiderThanTheTerminal) {
  const std::string data = Put("data.bin", e2e::Bytes(1500000, 5));
  // Run_On_Terminal hands its list over unchanged, so the complete environment is built here, the
  // disc and the speed setting included.
  const std::vector<std::string> env = cli::Environment(Disc(), dir.path(), {"STARLOOM_VIRTUAL_SPEED=20"});
  const Outcome o = Run_On_Terminal({"add-session", "--work", Work("T"), data + "=\\DATA.BIN"}, env, 50);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.Lines(), Job_Lines({data}, Direct_Lines_After_Adding));
  EXPECT_TRUE(Has(o.err, "\rWriting to the CD: ")) << o.err;
  size_t widest = 0;
  std::istringstream rows(o.err);
  // The text is split at "\r", so both the progress texts and the blanks that wipe them are
  // measured. Asking for exactly 49 shows two things: no row reaches column 50, and at least one
  // row was long enough to use all the room it may.
  for (std::string row; std::getline(rows, row, '\r');) widest = std::max(widest, row.size());
  EXPECT_EQ(widest, 49u) << "cut one short of the terminal's 50 columns, so it never wraps: " << o.err;
  EXPECT_EQ(Last_Progress(o.err), "");
  // The same terminal with --quiet, on a disc of its own so that this job writes a first session
  // too. The terminal must receive nothing at all.
  const Outcome quiet = Run_On_Terminal({"add-session", "--quiet", "--work", Work("Q"), data + "=\\DATA.BIN"},
                                        cli::Environment(dir / "quiet.img", dir.path()), 50);
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
}

TEST_F(Cli, MessagesDuringAProgressLineStartOnALineOfTheirOwn) {
  const std::string data = Put("data.bin", e2e::Bytes(600000, 4));
  // The writer fails in the middle of the cut: its messages come while the line is shown.
  const Outcome o = Run({"add-session", "--mode", "image", "--progress", "--work", Work("W"), data + "=\\DATA.BIN"},
                        {"STARLOOM_VIRTUAL_FAULTS=fail op=2A n=20 key=3 code=0C"});
  EXPECT_EQ(o.status, 1);
  // The first message's head stands after the blanked line: "\r" blanks "\r" then the head.
  const std::string first_line = o.err.substr(0, o.err.find('\n'));
  const size_t head = first_line.rfind('\r');
  ASSERT_NE(head, std::string::npos) << o.err;
  EXPECT_EQ(first_line.substr(head + 1), "Program Error") << o.err;
  // Searching back from just before the last "\r" finds the one that began the blanking. With them
  // at 30 and 52, say, the 52 - 30 - 1 = 21 characters between must all be spaces.
  const size_t blank = first_line.rfind('\r', head - 1);
  ASSERT_NE(blank, std::string::npos) << o.err;
  EXPECT_EQ(first_line.substr(blank + 1, head - blank - 1).find_first_not_of(' '), std::string::npos)
      << "the progress line is blanked before the message: " << o.err;
  // Shows that a progress line really was on display when the writer failed; without it there
  // would have been nothing to blank.
  EXPECT_TRUE(Has(o.err, "\rCutting the CD: ")) << o.err;
}

TEST_F(Cli, RefusalsSayWhatTheDialogsSay) {
  const std::string source = Put("a.txt", "a");
  const std::string existing = Work("EXISTING");
  // An existing but empty directory. A new job is refused because the directory is already there,
  // and the "existing" mode because it holds no image, so one directory serves both cases.
  fs::create_directories(existing);
  const std::string with_image = Work("WITH_IMAGE");
  fs::create_directories(with_image);
  dir.Write("WITH_IMAGE/IMAGE.FIL", "an earlier job's image");
  const std::string fifo = Work("pipe");
  // A named pipe exists but is neither a regular file nor a folder, so it gets past the check for
  // a missing source and meets the one for unsuitable files.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::vector<std::string> thirty_one = {"add-session", "--work", Work("NEW")};
  // The 31 items go from A0.TXT to A30.TXT. Their destinations all differ, so the refusal can only
  // be about the number of items and not about a clash of names.
  for (int i = 0; i < 31; ++i) thirty_one.push_back(source + "=\\A" + std::to_string(i) + ".TXT");

  struct Case {
    std::vector<std::string> args;
    std::string complaint;
    // The default lets the entries leave out env; only the case that switches the virtual writer
    // off fills it in.
    std::vector<std::string> env = {};
  };
  const Case cases[] = {
      {{"add-session", "--work", existing, source + "=\\A.TXT"}, "User Error\n   Unable to create work directory"},
      {{"add-session", "--work", Work("NEW"), Work("missing") + "=\\A.TXT"}, "Invalid Source Specified"},
      {{"add-session", "--work", Work("NEW"), fifo + "=\\P"}, "User Error\n   File is not valid for archiving"},
      {{"add-session", "--work", Work("NEW"), source + "=D:\\A.TXT"},
       "User Error\n   Do not specify a drive name for destination"},
      {{"add-session", "--work", Work("NEW"), source + "="}, "User Error\n   Must specify a destination"},
      {{"add-session", "--mode", "existing", "--work", with_image, source + "=\\A.TXT"},
       "User Error\n   Can not add files to existing image"},
      {{"add-session", "--mode", "existing", "--work", existing},
       "User Error\n   No IMAGE.FIL in the work directory for existing image"},
      {thirty_one, "User Error\n   Max items already entered, sorry"},
      {{"add-session", "--writer", "0:5:0", "--work", Work("NEW"), source + "=\\A.TXT"},
       "User Error\n   Must select a valid device"},
      {{"add-session", "--work", Work("NEW"), source + "=\\A.TXT"}, "User Error\n   Must select a valid device",
       {"STARLOOM_VIRTUAL=off"}},
      {{"verify", "--work", Work("MISSING")}, "User Error\n   Work directory does not exist for existing image"},
      {{"verify", "--work", existing, "--drive", "Z"}, "User Error\n   Drive letter does not name a drive on this machine"},
      {{"write-image", source, "--writer", "0:5:0"}, "User Error\n   Must select a valid device"},
      {{"disc", "--writer", "0:5:0"}, "User Error\n   Must select a valid device"},
  };
  // The refusal comes before the job, so status is 2 and the report has no line about creating the
  // DB. Many cases share the directory NEW and rely on the earlier ones not having created it,
  // since an existing directory would be refused for another reason.
  for (const Case& c : cases) {
    const Outcome o = Run(c.args, c.env);
    EXPECT_EQ(o.status, 2) << c.complaint << "\n" << o.err;
    EXPECT_TRUE(Has(o.err, c.complaint)) << c.complaint << " not in:\n" << o.err;
    EXPECT_FALSE(Has(o.out, "Creating DB of files to copy")) << c.complaint;
  }
  EXPECT_TRUE(e2e::Disc_Untouched(Disc())) << "nothing was written";
  // A refused job must not leave its work directory behind, or the corrected command would then be
  // refused because the directory exists.
  EXPECT_FALSE(fs::exists(Work("NEW")));
}

// A session whose table of contents is gone is no blank disc: the job would write over it.
TEST_P(CliJob, ADiscWhoseTableOfContentsIsGoneIsRefusedAndLeftAsItWas) {
  const std::string first = Put("first.txt", "session one\n");
  ASSERT_EQ(Run({"add-session", "--work", Work("W1"), first + "=\\FIRST.TXT"}).status, 0);
  // Only the table of contents goes; the session's data stays in the disc file. The copy for the
  // later comparison is taken after this, just before the job that must be refused.
  fs::remove(Disc().string() + ".toc");
  const std::string image = Read_File(Disc());
  const std::string second = Put("second.txt", "session two\n");
  const Outcome o = Run({"add-session", "--work", Work("W2"), second + "=\\SECOND.TXT"});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(Has(o.err, "The virtual CD holds data but its table of contents is missing\n   " + Disc().string() +
                             ".toc\n"))
      << o.err;
  EXPECT_TRUE(Has(o.err, "User Message\n   Unable to read TOC, PMA or subcode of disk")) << o.err;
  EXPECT_EQ(Read_File(Disc()), image);
  // The refused job must not make a new table of contents either, as that would hide the state the
  // message describes.
  EXPECT_FALSE(fs::exists(Disc().string() + ".toc"));
  EXPECT_FALSE(Has(o.out, "Creating DB of files to copy")) << o.out;
}

// Writing an existing image over a work directory that holds none is one refusal before the job, not
// the job's four messages; a verify needs no image and still runs over a direct job's directory.
TEST_P(CliJob, UseExistingImageWithoutAnImageIsOneRefusalAndVerifyNeedsNone) {
  const std::string source = Put("a.txt", "a");
  struct Case {
    std::string work;     // the work directory, below the temporary folder
    std::string content;  // a file in it, or a folder when it ends in "/"; none when empty
  };
  // Three ways to lack an image: an empty directory, one with some other file in it, and one where
  // IMAGE.FIL exists but is a folder. The last shows that the name alone is not enough.
  const Case cases[] = {{"EMPTY", ""}, {"WORK_FILES", "IMAGEDB.DAT"}, {"FOLDER", "IMAGE.FIL/"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.work);
    const std::string work = Work(c.work);
    fs::create_directories(work);
    if (!c.content.empty() && c.content.back() == '/')
      fs::create_directories(work + "/" + c.content);
    else if (!c.content.empty())
      dir.Write(c.work + "/" + c.content, "x");
    const Outcome o = Run({"add-session", "--mode", "existing", "--work", work});
    EXPECT_EQ(o.status, 2);
    // Both streams are compared whole, so a second message would fail the test. The text is
    // indented by three spaces on standard error and by two in the report.
    EXPECT_EQ(o.err, "User Error\n   No IMAGE.FIL in the work directory for existing image\n");
    EXPECT_EQ(o.out, "User Error\n  No IMAGE.FIL in the work directory for existing image\n") << "and no job line";
  }
  EXPECT_TRUE(e2e::Disc_Untouched(Disc())) << "nothing was written";

  const Outcome direct = Run({"add-session", "--work", Work("D"), source + "=\\A.TXT"});
  ASSERT_EQ(direct.status, 0) << direct.err;
  // Makes sure the premise holds: the direct job left no image in its directory, so the verify
  // that follows cannot be leaning on one.
  ASSERT_FALSE(fs::exists(Work("D") + "/IMAGE.FIL"));
  const Outcome verify = Run({"verify", "--work", Work("D")});
  EXPECT_EQ(verify.status, 0) << verify.err;
  ASSERT_FALSE(verify.Lines().empty());
  EXPECT_EQ(verify.Lines().back(), "All files were cut to cd correctly");
}

TEST_P(CliJob, AnImageLargerThanTheDiscIsNotStarted) {
  // 2 << 20 is 2097152 bytes, or 1024 blocks of 2048. The disc is set to 600 blocks, so the file
  // alone is too large, whatever the directories and descriptors add.
  const std::string big = Put("big.bin", e2e::Bytes(2 << 20, 3));
  const Outcome o = Run({"add-session", "--work", Work("W"), big + "=\\BIG.BIN"}, {"STARLOOM_VIRTUAL_BLOCKS=600"});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(Has(o.err, "User Message\n   Image file would be to large to fit onto the CD")) << o.err;
  EXPECT_TRUE(Has(o.err, "Program Error\n   Unable to create the image file")) << o.err;
  EXPECT_FALSE(Has(o.out, "Finished writing image"));
  EXPECT_TRUE(e2e::Disc_Untouched(Disc())) << "nothing was written";
}

TEST_F(Cli, CtrlCDuringALargeJobCancelsIt) {
  for (int i = 0; i < 2000; ++i) Put("many/f" + std::to_string(i) + ".txt", "x");
  const std::string many = (dir / "src" / "many").string();
  // The drive would take a minute opening the track, so the interrupt surely lands inside the job,
  // in the wait for that command: the interrupt ends the wait, the command is aborted unrun.
  bool sent = false;
  const auto begin = std::chrono::steady_clock::now();
  const Outcome o = Run_Interrupted({"add-session", "--work", Work("W"), many + "=\\MANY"},
                                    {"STARLOOM_VIRTUAL_FAULTS=hold op=E6 ms=60000"}, "Creating and writing the image file",
                                    sent);
  ASSERT_TRUE(sent) << o.out << o.err;
  // The writer holds the command for 60000 ms. Ending within 20 seconds is possible only if the
  // interrupt broke off the wait; sitting it out would take at least three times as long.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20)) << "the wait did not end";
  EXPECT_EQ(o.status, 1) << "the job ends by itself, failed";
  EXPECT_EQ(o.Lines(), Job_Lines({many}, {"Creating and writing the image file", "Cancel requested", "User Message",
                                          "  SCSI command has been aborted.", "User Message",
                                          "  The wait for the CD writer was stopped", "User Message",
                                          "  Failure starting the write operation", "User Message",
                                          "  Writing to the CD was stopped", "Program Error",
                                          "  Unable to create the image file"}));
  EXPECT_TRUE(Has(o.err, "Program Error\n   Unable to create the image file")) << o.err;
  EXPECT_TRUE(e2e::Disc_Untouched(Disc())) << "nothing was written";
}

TEST_F(Cli, AGenisoimageSessionIsCarriedIntoTheNext) {
  // Level 1 names, no extensions: what any mastering tool of the time wrote.
  dir.Write("gen/readme.txt", "from genisoimage\n");
  dir.Write("gen/docs/a.txt", e2e::Bytes(3000, 5));
  dir.Write("gen/docs/sub/b.bin", e2e::Bytes(70000, 6));
  const fs::path prev = dir / "prev.iso";
  const iso::Run made = iso::Run_Program({"genisoimage", "-quiet", "-o", prev.string(), (dir / "gen").string()});
  ASSERT_EQ(made.status, 0) << made.err;
  Files files = {{"/README.TXT", "from genisoimage\n"},
                 {"/DOCS/A.TXT", e2e::Bytes(3000, 5)},
                 {"/DOCS/SUB/B.BIN", e2e::Bytes(70000, 6)}};

  const Outcome cut = Run({"write-image", prev.string()});
  EXPECT_EQ(cut.status, 0) << cut.err;
  // An image file given by name is written without a work directory, and the report stops at "CD
  // has been cut", without the closing line that the "existing" mode of add-session adds.
  EXPECT_EQ(cut.Lines(), (std::vector<std::string>{"Cutting the CD", "CD has been cut"}));
  EXPECT_EQ(Check(0, files), "");

  const std::string readme = Put("readme.txt", "replaced\n"), extra = Put("c.txt", "new\n");
  // One source takes the place of a file from the earlier session and the other goes into a folder
  // that only that session has, so the job must both merge directories and replace an entry.
  const Outcome next =
      Run({"add-session", "--work", Work("W"), readme + "=\\README.TXT", extra + "=\\DOCS\\SUB\\C.TXT"});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(next.Lines(), Job_Lines({readme, extra}, Direct_Lines_After_Adding));
  files["/README.TXT"] = "replaced\n";
  files["/DOCS/SUB/C.TXT"] = "new\n";
  const std::vector<uint32_t> starts = Session_Starts();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(Check(starts[1], files), "");
  const fs::path view = dir / "view.iso";
  // The view is a separate image file in which the second session is the one an outside reader
  // finds, so isoinfo can list it without knowing about sessions.
  ASSERT_TRUE(iso::Session_View(Disc(), {}, starts[1], view));
  EXPECT_TRUE(Has(iso::Isoinfo(view).run.out, "README.TXT;2")) << "the replaced file takes the next version";
}

// The identifiers of a session as a reader of block 16 sees them: the Volume id line of isoinfo -d,
// blkid's label (empty when blkid is missing), and the 32 bytes of the volume identifier field.
struct Label {
  std::string isoinfo, blkid, field;
};
Label Label_Of(const fs::path& view) {
  Label l;
  const iso::Run d = iso::Run_Program({"isoinfo", "-d", "-i", view.string()});
  // Each line is read straight into the field and the loop stops at the wanted one, so the field
  // keeps the "Volume id: " prefix and callers compare the whole line.
  for (std::istringstream in(d.out); std::getline(in, l.isoinfo);)
    if (l.isoinfo.rfind("Volume id: ", 0) == 0) break;
  const iso::Run b = iso::Run_Program({"blkid", "-p", "-o", "value", "-s", "LABEL", view.string()});
  // The output is kept with its trailing newline, which is why the expected value has one added.
  if (b.status == 0) l.blkid = b.out;
  // The primary volume descriptor is in block 16 and its volume identifier takes bytes 40 to 71,
  // so the field starts at 16 * 2048 + 40 = 32808. It is taken raw, with its filling, which the
  // two tools do not show.
  l.field = Read_File(view).substr(16 * 2048 + 40, 32);
  return l;
}

// A later session keeps the volume the first one began: its label and the other identifiers stay,
// whatever this session's job names, until previous sessions are ignored. Every identifier field
// is filled up with spaces, and the report shows it without them.
TEST_F(Cli, ALaterSessionKeepsTheLabelOfTheFirst) {
  // The probe makes only the label check by blkid depend on the tool; the other checks run without
  // it.
  const bool has_blkid = iso::Run_Program({"blkid", "-V"}).status == 0;
  const std::string a = Put("a.txt", "a\n"), b = Put("b.txt", "b\n"), c = Put("c.txt", "c\n");
  // The last three members are what the disc must show after the step, not what its arguments
  // asked for. Step 2 names SECOND_LABEL and still expects FIRST_LABEL; step 3 ignores previous
  // sessions, so its own label counts and the identifiers it leaves out show their default texts.
  struct Step {
    std::vector<std::string> args;
    const char* label;
    const char* system;
    const char* publisher;
  } steps[] = {
      {{"--volume-id", "FIRST_LABEL", "--system-id", "LINUX", "--publisher-id", "First Publisher", a + "=\\A.TXT"},
       "FIRST_LABEL", "LINUX", "First Publisher"},
      {{"--volume-id", "SECOND_LABEL", "--publisher-id", "Second", b + "=\\B.TXT"}, "FIRST_LABEL", "LINUX",
       "First Publisher"},
      {{"--ignore-previous", "--volume-id", "NEW_LABEL", c + "=\\C.TXT"}, "NEW_LABEL", "System Identifier Field",
       "Publisher Identifier Field"},
  };
  int n = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE("session " + std::to_string(++n));
    std::vector<std::string> args = {"add-session", "--work", Work("W" + std::to_string(n))};
    args.insert(args.end(), step.args.begin(), step.args.end());
    const Outcome o = Run(args);
    ASSERT_EQ(o.status, 0) << o.err;
    const std::vector<uint32_t> starts = Session_Starts();
    // Every step adds exactly one session, the one with --ignore-previous too: it leaves the
    // earlier files out of the new tree but does not start the disc afresh.
    ASSERT_EQ(starts.size(), size_t(n));
    const fs::path view = dir / ("view" + std::to_string(n) + ".iso");
    ASSERT_TRUE(iso::Session_View(Disc(), {}, starts.back(), view));
    const Label l = Label_Of(view);
    EXPECT_EQ(l.isoinfo, std::string("Volume id: ") + step.label);
    if (has_blkid) {
      EXPECT_EQ(l.blkid, std::string(step.label) + "\n");
    }
    // The field always has 32 characters: FIRST_LABEL has 11, so 21 spaces must follow.
    EXPECT_EQ(l.field, step.label + std::string(32 - std::strlen(step.label), ' '));
    const std::string pvd = Read_File(view).substr(16 * 2048, 2048);
    EXPECT_EQ(pvd.substr(8, 32).find('\0'), std::string::npos) << "the system identifier is filled with spaces";
    // Bytes 190 to 812 hold the identifiers from the volume set down to the bibliographic file,
    // one after another, and the first date begins at 813. A zero byte anywhere in those 623 bytes
    // means a field was not filled with spaces.
    EXPECT_EQ(pvd.substr(190, 813 - 190).find('\0'), std::string::npos) << "so are the identifiers up to the dates";

    const Outcome shown = Run({"disc"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    // The newline directly after each value proves that the filling spaces were cut off before
    // printing.
    for (const std::string& line : {"  System Id          " + std::string(step.system) + "\n",
                                    "  Volume Id          " + std::string(step.label) + "\n",
                                    "  Publisher Id       " + std::string(step.publisher) + "\n"})
      EXPECT_TRUE(Has(shown.out, line)) << line << shown.out;
  }
}

// A previous session that cannot be read ends the job before anything is written: the disc and its
// table of contents stay byte for byte as they were, and --ignore-previous writes the session.
TEST_F(Cli, APreviousSessionThatCannotBeReadIsNotDropped) {
  const std::string a = Put("old/a.txt", "a\n");
  Put("old/dir/b.txt", "b\n");
  // With --plain-iso the disc has a single directory tree, so the root has one known place and
  // layout, on which the byte offsets used below depend.
  ASSERT_EQ(Run({"add-session", "--plain-iso", "--work", Work("W1"), fs::path(a).parent_path().string() + "=\\"}).status, 0);
  // The root directory of session 1 (level 1 only): "." and ".." (34 bytes each), A.TXT;1 (40), DIR (38).
  const std::string disc = Read_File(Disc());
  // The root directory's record starts at byte 156 of the descriptor and its block number two
  // bytes further on, low byte first: 14 00 in hex gives 20. Two bytes are enough while the root
  // lies below block 65536, as it does on this small disc.
  const uint32_t root = uint32_t(uint8_t(disc[16 * 2048 + 158])) | uint32_t(uint8_t(disc[16 * 2048 + 159])) << 8;
  const std::string toc_path = Disc().string() + ".toc";

  struct Case {
    const char* what;
    std::vector<std::string> settings;
    bool zero_root;  // the root's block holds zeros in the disc file
  };
  // A.TXT's record begins after the two 34-byte entries, at 68, and its first byte is its length:
  // 40 is 28 in hex, and 28 xor 28 gives 0. DIR's record begins at 68 + 40 = 108; byte 25 of a
  // record holds the flags, where 02 is the directory bit. The flips last for one command, but the
  // zeroed root stays in the disc file, so that case has to come last.
  const Case cases[] = {
      {"DIR's record says it is a file",
       {"STARLOOM_VIRTUAL_FAULTS=flip block=" + std::to_string(root) + " offset=" + std::to_string(108 + 25) + " xor=02"},
       false},
      {"A.TXT's length byte reads as 0",
       {"STARLOOM_VIRTUAL_FAULTS=flip block=" + std::to_string(root) + " offset=68 xor=28"},
       false},
      {"the root directory reads as zeros", {}, true},
  };
  const std::string n = Put("n.txt", "new\n");
  int work = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.zero_root) {
      // Opening for reading as well as writing keeps the rest of the file, where writing alone
      // would truncate it. The stream closes at the end of this block, so the zeros are in the
      // file before the copy for the comparison is read.
      std::fstream f(Disc(), std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(std::streamoff(root) * 2048);
      f.write(std::string(2048, '\0').data(), 2048);
    }
    const std::string before = Read_File(Disc()), toc = Read_File(toc_path);
    const Outcome o = Run({"add-session", "--work", Work("W" + std::to_string(work++)), n + "=\\N.TXT"}, c.settings);
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(Has(o.err, "User Message\n   The CD Directory structure is in error")) << o.err;
    EXPECT_TRUE(Has(o.err, "Unable to finish creating DB of files to copy")) << o.err;
    // The report goes no further: no image is made, nothing is sent to the writer.
    EXPECT_EQ(o.Lines(), Job_Lines({n}, {"User Message", "  The CD Directory structure is in error", "Program Error",
                                         "  Unable to finish creating DB of files to copy"}));
    // Comparing inside EXPECT_TRUE keeps a failure from printing two whole discs.
    EXPECT_TRUE(Read_File(Disc()) == before) << "the disc was written";
    EXPECT_EQ(Read_File(toc_path), toc);
  }
  ASSERT_EQ(Session_Starts().size(), 1u);

  // The cases used W2 to W4, so W9 is new. The root of session 1 is still zeroed at this point, so
  // success shows that the job does not need to read the old tree.
  const Outcome ignoring = Run({"add-session", "--ignore-previous", "--work", Work("W9"), n + "=\\N.TXT"});
  EXPECT_EQ(ignoring.status, 0) << ignoring.err;
  const std::vector<uint32_t> starts = Session_Starts();
  ASSERT_EQ(starts.size(), 2u);
  // Only N.TXT is expected: nothing of session 1 may have been carried over.
  EXPECT_EQ(Check(starts[1], {{"/N.TXT", "new\n"}}), "");
}

// An earlier session another tool wrote with a tree deeper than 8 levels: a file down there is
// named, with the way out, and nothing is written.
TEST_F(Cli, AFileTooDeepInAnEarlierSessionIsNamed) {
  dir.Write("gen/top.txt", "top\n");
  // Eight folders lie above the file. With the root as level 1, folder 8 is at level 9, one beyond
  // what the job accepts.
  dir.Write("gen/1/2/3/4/5/6/7/8/deep.txt", "deep\n");
  const fs::path prev = dir / "prev.iso";
  // The -D option stops genisoimage from moving deep folders elsewhere, so the tree reaches the
  // disc as deep as it was laid out.
  const iso::Run made = iso::Run_Program({"genisoimage", "-quiet", "-D", "-o", prev.string(), (dir / "gen").string()});
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_EQ(Run({"write-image", prev.string()}).status, 0);
  const std::string before = Read_File(Disc()), toc = Read_File(Disc().string() + ".toc");

  const std::string n = Put("n.txt", "new\n");
  const Outcome o = Run({"add-session", "--work", Work("W"), n + "=\\N.TXT"});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(Has(o.err, "A file of the previous session is deeper than 8 levels\n   \\1\\2\\3\\4\\5\\6\\7\\8\\DEEP.TXT\n"))
      << o.err;
  EXPECT_TRUE(Has(o.err, "Use Ignore Previous Sessions (--ignore-previous) to leave them out")) << o.err;
  EXPECT_TRUE(Read_File(Disc()) == before) << "the disc was written";
  EXPECT_EQ(Read_File(Disc().string() + ".toc"), toc);

  EXPECT_EQ(Run({"add-session", "--ignore-previous", "--work", Work("W2"), n + "=\\N.TXT"}).status, 0);
}

TEST_F(Cli, TextsReadFromTheDiscReachTheTerminalWithTheirControlCharactersShown) {
  // A disc made elsewhere whose identifiers hold escape sequences, a bell and a carriage return.
  dir.Write("gen/a.txt", "a\n");
  const fs::path made = dir / "esc.iso";
  const iso::Run mk = iso::Run_Program({"genisoimage", "-quiet", "-V", "VOL\x1b[2J", "-sysid", "SYS\x07", "-publisher",
                                        "PUB\x1b]0;owned\x07", "-p", "PREP\r", "-o", made.string(),
                                        (dir / "gen").string()});
  ASSERT_EQ(mk.status, 0) << mk.err;
  ASSERT_EQ(Run({"write-image", made.string()}).status, 0);

  const Outcome o = Run({"disc"});
  EXPECT_EQ(o.status, 0) << o.err;
  // Newlines are not searched for, as the report needs them; the three characters here are those
  // put into the identifiers. They must come out as \x and two hex digits, so the carriage return
  // becomes \x0d.
  EXPECT_EQ(o.out.find_first_of("\x1b\x07\r"), std::string::npos) << "no raw control character on the terminal";
  for (const char* line : {"  System Id          SYS\\x07", "  Volume Id          VOL\\x1b[2J",
                           "  Publisher Id       PUB\\x1b]0;owned\\x07", "  Data Preparer Id   PREP\\x0d"})
    EXPECT_TRUE(Has(o.out, line)) << line << "\n" << o.out;

  // A source named with an escape sequence: the status lines and messages show it the same way.
  const std::string odd = Put("odd\x1b[31m.txt", "x");
  const Outcome job = Run({"add-session", "--work", Work("W"), odd + "=\\ODD.TXT"});
  EXPECT_EQ(job.status, 0) << job.err;
  EXPECT_TRUE(Has(job.out, "Adding " + (dir / "src").string() + "/odd\\x1b[31m.txt\n")) << job.out;
  // Both streams are joined, so a raw escape character in either the report or the messages fails
  // the check.
  EXPECT_EQ((job.out + job.err).find('\x1b'), std::string::npos);
}

TEST_P(CliJob, APowerCutDuringTheWriteNamesTheCause) {
  // 3 << 20 bytes make 1536 blocks, so power lost after 200 blocks falls well inside the file's
  // data in either mode.
  Put("big.bin", e2e::Bytes(3 << 20, 9));
  const std::string src = (dir / "src").string();
  for (const char* mode : {"direct", "image"}) {
    SCOPED_TRACE(mode);
    // The first round leaves a partly written disc behind. Both files are removed so that the
    // second mode begins with a blank disc: data without its table of contents would be refused
    // before the power cut could happen. Removing a file that is not there is no error.
    fs::remove(Disc());
    fs::remove(Disc().string() + ".toc");
    const Outcome o = Run({"add-session", "--mode", mode, "--work", Work(std::string("W_") + mode), src + "=\\"},
                          {"STARLOOM_VIRTUAL_FAULTS=power blocks=200"});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(Has(o.err, "User Message\n   The CD writer stopped answering: it may have lost power\n")) << o.err;
    EXPECT_FALSE(Has(o.err, "Old CD ROM")) << "no sense texts for a command that got no answer";
  }
}

TEST_P(CliJob, VerifyListsTheFilesThatReadBackWrong) {
  // Level 1 only, so the first file is at block 18.
  std::vector<std::string> args = {"add-session", "--plain-iso", "--mode", "image", "--work", Work("W")};
  std::vector<std::string> sources;
  for (int i = 1; i <= 12; ++i) {
    char name[16];
    // Two digits give all names the same length, F01.TXT to F12.TXT, so their order by name is
    // also their order by number.
    std::snprintf(name, sizeof name, "F%02d.TXT", i);
    sources.push_back(Put(name, "file " + std::to_string(i) + "\n"));
    args.push_back(sources.back() + "=\\" + name);
  }
  ASSERT_EQ(Run(args).status, 0);

  // One block each from block 18 on, in the order given: every file reads back with a byte flipped.
  std::string flips;
  // Blocks 18 to 29 are twelve, one for each file. The flips are given to the verify alone, so the
  // disc was written correctly and only reads back wrong.
  for (int block = 18; block < 30; ++block) flips += "flip block=" + std::to_string(block) + " xor=20;";
  const Outcome o = Run({"verify", "--work", Work("W")}, {"STARLOOM_VIRTUAL_FAULTS=" + flips});

  EXPECT_EQ(o.status, 1);
  // The writer's letter depends on the drives of the machine that runs the test, so it is worked
  // out here from the drive's number: 0 gives A, 3 gives D.
  const char drive = char('A' + DriveTable::From_Mounts().Writer_Drive());
  std::vector<std::string> expected = {"Verifying all files on CD are correct"};
  // The files are reported from the last to the first and the list stops after ten: F12 down to
  // F03 are named, and the line that follows stands for F02 and F01. The sources are counted from
  // 0, so F12's path is sources[11].
  for (int i = 12; i >= 3; --i) {
    char line[64];
    std::snprintf(line, sizeof line, "File Did Not Verify, CD: %c:\\F%02d.TXT", drive, i);
    expected.push_back(line);
    expected.push_back("   Disk: " + sources[size_t(i - 1)]);
  }
  expected.push_back("More than 10 files did not verify");
  expected.insert(expected.end(), {"User Message", "  Files were found that were different"});
  EXPECT_EQ(o.Lines(), expected);
  EXPECT_TRUE(Has(o.err, "User Message\n   Files were found that were different")) << o.err;
}

}  // namespace
