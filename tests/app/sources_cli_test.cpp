// starloom-cli over sources it cannot take: files the user cannot read, entries of a tree that are
// not files, two sources for one CD name, and texts longer than their fields. Each job must fail
// naming what it is about and leave the disc as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/iso_readers.h"
#include "common/temp_dir.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// An ordinary user for the run: nobody, through setpriv, when this test runs as root.
constexpr const char* Nobody = "65534";

class SourcesCli : public ::testing::Test {
protected:
  void SetUp() override {
    // Everyone may use the folder: the program may run as another user.
    fs::permissions(dir.path(), fs::perms::all);
  }

  // The program with the virtual writer alone on the bus, its disc and home in the temporary
  // folder; as_user runs it as an ordinary user.
  iso::Run Run(const std::vector<std::string>& args, bool as_user = false) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      if (name.rfind("STARLOOM_", 0) != 0 && name != "HOME" && name != "XDG_DATA_HOME") env[name] = entry;
    }
    for (const std::string& e : std::vector<std::string>{"STARLOOM_SG=off", "STARLOOM_VIRTUAL_SETTLE=0",
                                 "STARLOOM_VIRTUAL_DISC=" + Disc().string(), "HOME=" + dir.str()})
      env[e.substr(0, e.find('='))] = e;
    std::vector<std::string> envp, argv;
    for (const auto& [name, entry] : env) envp.push_back(entry);
    if (as_user && geteuid() == 0)
      argv = {"setpriv", std::string("--reuid=") + Nobody, std::string("--regid=") + Nobody, "--clear-groups"};
    argv.push_back(STARLOOM_CLI_PATH);
    argv.insert(argv.end(), args.begin(), args.end());
    return iso::Run_Program(argv, envp);
  }

  fs::path Disc() const { return dir / "disc.img"; }
  std::string Work(const std::string& name = "WORK") const { return (dir / name).string(); }
  std::string Put(const std::string& rel, const std::string& bytes) {
    const fs::path p = dir.Write("src/" + rel, bytes);
    for (fs::path d = p.parent_path(); d != dir.path(); d = d.parent_path()) fs::permissions(d, fs::perms::all);
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    return p.string();
  }
  // The disc holds no session: nothing was written.
  void Expect_Blank() {
    const iso::Run disc = Run({"disc"});
    EXPECT_EQ(disc.status, 0) << disc.err;
    EXPECT_TRUE(Has(disc.out, "Bytes Available: " + std::to_string(333000 * 2048))) << disc.out;
  }

  TempDir dir;
};

// Permission bits do not stop root's reads, so the job runs as an ordinary user.
TEST_F(SourcesCli, AFileTheUserCannotReadFailsTheJobNamingIt) {
  if (geteuid() == 0 && std::system("setpriv --reuid=65534 --regid=65534 --clear-groups true") != 0)
    GTEST_SKIP() << "running as root without a way (setpriv) to run as an ordinary user";
  const std::string readable = Put("tree/open.txt", "anyone may read this\n");
  const std::string secret = Put("tree/secret.txt", "nobody may read this\n");
  fs::permissions(secret, fs::perms::none);
  // The user the job runs as cannot read it.
  std::vector<std::string> cat = {"cat", secret};
  if (geteuid() == 0) cat.insert(cat.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  ASSERT_NE(iso::Run_Program(cat).status, 0);

  for (const char* mode : {"direct", "image"}) {
    SCOPED_TRACE(mode);
    const iso::Run o = Run({"add-session", "--mode", mode, "--work", Work(std::string("WORK-") + mode),
                            fs::path(readable).parent_path().string() + "=\\"},
                           true);
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_TRUE(Has(o.err, "Unable to open source file")) << o.err;
    EXPECT_TRUE(Has(o.err, secret + ": Permission denied")) << o.err;
    EXPECT_TRUE(Has(o.err, "Error while adding a path")) << o.err;
    EXPECT_FALSE(Has(o.out, "Finished writing image")) << o.out;
  }
  Expect_Blank();

  // Once it can be read, the same job succeeds.
  fs::permissions(secret, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const iso::Run o = Run({"add-session", "--work", Work("WORK-again"), fs::path(readable).parent_path().string() + "=\\"}, true);
  EXPECT_EQ(o.status, 0) << o.out << o.err;
}

TEST_F(SourcesCli, TreesThatCannotBeTakenNameWhatStopsThem) {
  const std::string a = Put("one/x.txt", "first"), b = Put("two/x.txt", "second");
  const std::string fifo = (dir / "src/pipes/queue").string();
  Put("pipes/plain.txt", "plain");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  const std::string dangling = (dir / "src/links/stale").string();
  Put("links/plain.txt", "plain");
  fs::create_symlink("gone.txt", dangling);
  const std::string back = (dir / "src/loop/sub/back").string();
  Put("loop/sub/f.txt", "f");
  fs::create_directory_symlink(dir / "src/loop", back);

  struct Case {
    std::vector<std::string> items;
    std::vector<std::string> said;  // each must be in the messages
  };
  const Case cases[] = {
      {{a + "=\\X.TXT", b + "=\\x.txt"},
       {"CD destination file specified twice", "\\X.TXT", "First source", a, "Second source", b}},
      {{(dir / "src/pipes").string() + "=\\P"},
       {"Source file is not a regular file", "A named pipe (FIFO)", fifo}},
      {{(dir / "src/links").string() + "=\\L"},
       {"Source file is not a regular file", "A symbolic link that leads nowhere", dangling}},
      {{(dir / "src/loop").string() + "=\\L"}, {"Loop: a link leads back up the source tree", back}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items[0]);
    std::vector<std::string> args = {"add-session", "--work", Work("W" + std::to_string(n++))};
    args.insert(args.end(), c.items.begin(), c.items.end());
    const iso::Run o = Run(args);
    EXPECT_EQ(o.status, 1) << o.err;
    for (const std::string& s : c.said) EXPECT_TRUE(Has(o.err, s)) << s << "\n" << o.err;
    EXPECT_FALSE(Has(o.err, "maximum depth")) << o.err;
  }
  Expect_Blank();
}

// A text longer than its field is refused before anything starts, counted in bytes: 16 two-byte
// letters are 32 bytes, one more than a volume identifier takes.
TEST_F(SourcesCli, TextsLongerThanTheirFieldsAreRefusedNotCut) {
  const std::string f = Put("f.txt", "f");
  std::string two_byte;
  for (int i = 0; i < 16; ++i) two_byte += "\xC3\xA9";  // é
  const std::string long_source = (dir / "src" / std::string(250, 's')).string();
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  const Case cases[] = {
      {{"--volume-id", std::string(32, 'V')}, "Volume Id is longer than 31 bytes"},
      {{"--volume-id", two_byte}, "Volume Id is longer than 31 bytes"},
      {{"--system-id", std::string(32, 'S')}, "System Id is longer than 31 bytes"},
      {{"--publisher-id", std::string(128, 'P')}, "Publisher Id is longer than 127 bytes"},
      {{"--preparer-id", std::string(128, 'D')}, "Preparer Id is longer than 127 bytes"},
      {{"--work", (dir / std::string(240, 'w')).string()}, "Work directory is longer than 243 bytes"},
      {{long_source + "=\\F"}, "Source path is longer than 255 bytes"},
      {{f + "=\\" + std::string(255, 'c')}, "CD path is longer than 255 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    std::vector<std::string> args = {"add-session"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (c.args[0].rfind("--", 0) == 0) args.push_back(f + "=\\F.TXT");
    if (c.args[0] != "--work") args.insert(args.begin() + 1, {"--work", Work()});
    const iso::Run o = Run(args);
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_TRUE(Has(o.err, c.said)) << o.err;
  }
  const iso::Run image = Run({"write-image", (dir / std::string(250, 'i')).string()});
  EXPECT_EQ(image.status, 2) << image.err;
  EXPECT_TRUE(Has(image.err, "Image file path is longer than 255 bytes")) << image.err;
  Expect_Blank();

  // At the limit the texts are taken whole.
  const std::string id(31, 'I'), publisher(127, 'P');
  const iso::Run o = Run({"add-session", "--work", Work(), "--volume-id", id, "--publisher-id", publisher, f + "=\\F.TXT"});
  EXPECT_EQ(o.status, 0) << o.err;
  const iso::Run disc = Run({"disc"});
  EXPECT_TRUE(Has(disc.out, "Volume Id          " + id)) << disc.out;
  EXPECT_TRUE(Has(disc.out, "Publisher Id       " + publisher)) << disc.out;
}
}  // namespace
