// Burning programs nobody here wrote build a multi-session disc on the virtual writer in the MMC
// dialect: Debian's wodim writes through starloom-rscsi (its remote shell a shim that runs the
// command here), genisoimage makes the sessions, xorriso reads each one back, and starloom-cli, on
// the same disc image and writer in the same dialect, adds a session of its own and shows the disc.
// At each step wodim's -toc, -msinfo and -atip must say what starloom-cli disc says.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli_runner.h"
#include "common/iso_readers.h"
#include "common/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t Capacity = 333000;  // the virtual disc's default, in blocks

struct TrackRow {
  uint32_t number = 0, start = 0, length = 0;
  bool operator==(const TrackRow&) const = default;
};

// What `starloom-cli disc` shows.
struct CliDisc {
  bool ok = false;
  uint64_t bytes_available = 0;
  std::vector<TrackRow> tracks;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

CliDisc Parse_Cli_Disc(const std::string& out) {
  CliDisc d;
  for (const std::string& line : Lines(out)) {
    unsigned long long bytes = 0;
    unsigned number = 0, start = 0, length = 0;
    if (std::sscanf(line.c_str(), "Bytes Available: %llu", &bytes) == 1) {
      d.bytes_available = bytes;
      d.ok = true;
    } else if (std::sscanf(line.c_str(), " track %u: start %u, length %u blocks", &number, &start, &length) == 3) {
      d.tracks.push_back({number, start, length});
    }
  }
  return d;
}

// What `wodim -toc` shows: the tracks by number and start, and the lead-out.
struct WodimToc {
  bool ok = false;
  std::vector<uint32_t> starts;
  uint32_t lead_out = 0;
};

WodimToc Parse_Toc(const std::string& out) {
  WodimToc t;
  for (const std::string& line : Lines(out)) {
    unsigned number = 0;
    long lba = 0;
    if (std::sscanf(line.c_str(), "track:lout lba: %ld", &lba) == 1) {
      t.lead_out = static_cast<uint32_t>(lba);
      t.ok = true;
    } else if (std::sscanf(line.c_str(), "track: %u lba: %ld", &number, &lba) == 2) {
      t.starts.push_back(static_cast<uint32_t>(lba));
    }
  }
  return t;
}

// The first number of a line of `what` in out ("ATIP start of lead out: 333000 (74:02/00)").
long Number_After(const std::string& out, const std::string& what) {
  const size_t at = out.find(what);
  return at == std::string::npos ? -1 : std::atol(out.c_str() + at + what.size());
}

// The WRITE(10)s of a command log: the first block and the blocks in all.
struct Writes {
  long first = -1;
  uint32_t blocks = 0;
};

Writes Parse_Writes(const std::string& log) {
  Writes w;
  for (const std::string& line : Lines(log)) {
    unsigned seq = 0;
    long block = 0;
    unsigned blocks = 0;
    if (std::sscanf(line.c_str(), "#%u op=2A block=%ld blocks=%u", &seq, &block, &blocks) != 3) continue;
    if (w.first < 0) w.first = block;
    w.blocks += blocks;
  }
  return w;
}

// A disc's files as paths of the tools' trees (upper case, no version) and their bytes.
using Files = std::map<std::string, std::string>;

std::string Cd_Path(const fs::path& relative) {
  std::string p = "/" + relative.generic_string();
  if (const size_t v = p.find(';'); v != std::string::npos) p.erase(v);
  if (!p.empty() && p.back() == '.') p.pop_back();
  for (char& c : p) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return p;
}

Files Files_Under(const fs::path& root, const std::string& cd_prefix = "") {
  Files files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files[cd_prefix + Cd_Path(fs::relative(e.path(), root))] = Read_File(e.path());
  return files;
}

// Each file missing, extra or of other bytes, by path; empty when the two agree.
std::string Differences(const Files& read, const Files& expected) {
  std::string text;
  for (const auto& [path, bytes] : expected) {
    const auto found = read.find(path);
    if (found == read.end()) text += "missing " + path + "\n";
    else if (found->second != bytes)
      text += "other bytes in " + path + " (" + std::to_string(found->second.size()) + " bytes, " +
              std::to_string(bytes.size()) + " expected)\n";
  }
  for (const auto& [path, bytes] : read)
    if (!expected.count(path)) text += "extra " + path + " (" + std::to_string(bytes.size()) + " bytes)\n";
  return text;
}

// Bytes that tell the files apart and fill more than one block.
std::string Pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  uint32_t x = 2463534242u + seed;
  for (char& c : bytes) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

class WodimSessions : public ::testing::TestWithParam<const char*> {
protected:
  void SetUp() override {
    for (const char* tool : {"wodim", "genisoimage", "xorriso"})
      if (iso::Run_Program({tool, "-version"}).status != 0)
        GTEST_SKIP() << tool << " is not available (Debian packages wodim, genisoimage, xorriso)";
    shim = dir.Write("rsh", "#!/bin/sh\nshift 3\nexec /bin/sh -c \"$1\"\n");
    chmod(shim.c_str(), 0755);
    fs::create_directories(home());
  }

  bool Rewritable() const { return std::string(GetParam()) == "cdrw"; }
  fs::path disc() const { return dir / "disc.img"; }
  fs::path log() const { return dir / "commands.log"; }
  fs::path home() const { return dir / "home"; }
  fs::path work() const { return home() / "wrk"; }

  // The virtual writer in the MMC dialect with the medium of the test, for both programs.
  std::vector<std::string> Mmc_Writer() const {
    return {"STARLOOM_VIRTUAL_DIALECT=mmc", std::string("STARLOOM_VIRTUAL_MEDIUM=") + GetParam()};
  }
  // wodim's environment: starloom-cli's, with that writer behind the remote shell.
  std::vector<std::string> Wodim_Environment() const {
    std::vector<std::string> settings = Mmc_Writer();
    settings.insert(settings.end(), {"STARLOOM_VIRTUAL_LOG=" + log().string(), "RSH=" + shim.string(),
                                     std::string("RSCSI=") + STARLOOM_RSCSI_PATH});
    return cli::Environment(disc(), home(), settings);
  }

  // One wodim run; the command log then holds only its commands.
  iso::Run Wodim(const std::vector<std::string>& args) {
    fs::remove(log());
    std::vector<std::string> argv = {"timeout", "60", "wodim", "dev=REMOTE:localhost:0,0,0"};
    argv.insert(argv.end(), args.begin(), args.end());
    iso::Run r = iso::Run_Program(argv, Wodim_Environment());
    if (cli::Has(r.err, "unknown service"))
      ADD_FAILURE() << "wodim needs the shell/tcp entry of /etc/services (Debian package netbase)";
    return r;
  }
  // A track at once, the disc left open for a next session (or closed without multi); with
  // immediate, the session is closed with Immed and wodim polls until the drive is done.
  iso::Run Wodim_Write(const fs::path& image, bool multi = true, bool immediate = false) {
    std::vector<std::string> args = {"-tao", "speed=48", "gracetime=0", image.string()};
    if (multi) args.insert(args.begin(), "-multi");
    if (immediate) args.insert(args.begin(), "-immed");
    return Wodim(args);
  }

  // starloom-cli on the same writer; `logged`: the command log then holds only its commands.
  cli::Outcome Cli(const std::vector<std::string>& args, bool logged = false) {
    std::vector<std::string> all = args;
    all.push_back("--quiet");
    std::vector<std::string> settings = Mmc_Writer();
    if (logged) {
      fs::remove(log());
      settings.push_back("STARLOOM_VIRTUAL_LOG=" + log().string());
    }
    return cli::Run(all, cli::Environment(disc(), home(), settings));
  }

  fs::path Genisoimage(const std::string& name, const fs::path& source, const std::string& msinfo = "") {
    const fs::path image = dir / (name + ".iso");
    std::vector<std::string> argv = {"genisoimage", "-quiet", "-R", "-J", "-V", name, "-o", image.string()};
    if (!msinfo.empty()) argv.insert(argv.end(), {"-C", msinfo, "-M", disc().string()});
    argv.push_back(source.string());
    const iso::Run r = iso::Run_Program(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return image;
  }

  // The next writable address, as wodim -msinfo gives it, with the last session's start.
  std::string Msinfo() {
    const iso::Run r = Wodim({"-msinfo"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::string line = r.out;
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    return line;
  }

  // wodim and starloom-cli describe the same disc: the tracks and the lead-out, the last session
  // and the next writable address, and the space that is left of the ATIP's capacity.
  void Expect_Agreement(size_t sessions) {
    SCOPED_TRACE(std::to_string(sessions) + " sessions");
    const cli::Outcome shown = Cli({"disc"});
    ASSERT_EQ(shown.status, 0) << shown.out << shown.err;
    const CliDisc d = Parse_Cli_Disc(shown.out);
    ASSERT_TRUE(d.ok) << shown.out;
    // The vendor set reads the same disc alike.
    const cli::Outcome vendor = cli::Run({"disc", "--quiet"}, cli::Environment(disc(), home()));
    EXPECT_EQ(vendor.out, shown.out);
    ASSERT_EQ(d.tracks.size(), sessions) << shown.out;

    const iso::Run atip = Wodim({"-atip"});
    EXPECT_EQ(atip.status, 0) << atip.out << atip.err;
    EXPECT_TRUE(cli::Has(atip.out, Rewritable() ? "  Is erasable" : "  Is not erasable")) << atip.out;
    const long lead_out = Number_After(atip.out, "ATIP start of lead out:");
    EXPECT_EQ(lead_out, long(Capacity)) << atip.out;

    const iso::Run toc = Wodim({"-toc"});
    if (sessions == 0) {
      // wodim says so and still exits 0.
      EXPECT_TRUE(cli::Has(toc.err, "Cannot read TOC")) << "a blank disc has no table of contents: " << toc.err;
      EXPECT_FALSE(Parse_Toc(toc.out).ok) << toc.out;
      EXPECT_EQ(d.bytes_available, uint64_t(Capacity) * 2048);
      return;
    }
    EXPECT_EQ(toc.status, 0) << toc.out << toc.err;
    const WodimToc t = Parse_Toc(toc.out);
    ASSERT_TRUE(t.ok) << toc.out;
    std::vector<uint32_t> starts;
    for (const TrackRow& row : d.tracks) starts.push_back(row.start);
    EXPECT_EQ(t.starts, starts) << toc.out << shown.out;
    EXPECT_EQ(t.lead_out, d.tracks.back().start + d.tracks.back().length) << toc.out << shown.out;

    const std::string ms = Msinfo();
    const uint64_t next = Capacity - d.bytes_available / 2048;
    EXPECT_EQ(ms, std::to_string(d.tracks.back().start) + "," + std::to_string(next)) << shown.out;
  }

  // The files xorriso reads from the session that starts at `start`, each with the bytes it holds.
  void Expect_Session(uint32_t start, const Files& expected) {
    SCOPED_TRACE("session at " + std::to_string(start));
    const iso::Result listed = iso::Xorriso(disc(), start);
    EXPECT_TRUE(listed.ok) << listed.run.err;
    const fs::path out = dir / ("read-" + std::to_string(start));
    ASSERT_EQ(iso::Extract_Xorriso(disc(), out, start), 0);
    EXPECT_EQ(Differences(Files_Under(out), expected), "");
  }

  // A wodim write went to the next writable address and filled the shortest track, then closed
  // the session.
  void Expect_Written(const iso::Run& r, long at) {
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string commands = Read_File(log());
    const Writes w = Parse_Writes(commands);
    EXPECT_EQ(w.first, at) << "the track does not start at the next writable address";
    EXPECT_EQ(w.blocks, 300u) << "a short track is padded to 300 blocks";
    EXPECT_TRUE(cli::Has(commands, "op=5B")) << "no CLOSE TRACK/SESSION";
  }

  // Three sessions on a blank disc: wodim, starloom-cli add-session, wodim over genisoimage -C -M.
  void Write_Three_Sessions() {
    Expect_Agreement(0);

    const fs::path one = dir / "one";
    dir.Write("one/a.bin", Pattern(100000, 1));
    dir.Write("one/hello.txt", "hello from the first session\n");
    const Files first = Files_Under(one);
    Expect_Written(Wodim_Write(Genisoimage("ONE", one)), 0);
    Expect_Agreement(1);
    Expect_Session(0, first);

    // Session 2 from starloom-cli, which carries the first session's files.
    const fs::path two = dir / "two";
    dir.Write("two/b.bin", Pattern(70000, 2));
    dir.Write("two/sub/two.txt", "second session\n");
    const cli::Outcome added = Cli({"add-session", "--work", work().string(), two.string() + "=/S2"}, true);
    ASSERT_EQ(added.status, 0) << added.out << added.err;
    const uint32_t second_start = 0 + 300 + 11400;
    const std::string commands = Read_File(log());
    const Writes w = Parse_Writes(commands);
    EXPECT_EQ(w.first, long(second_start)) << "starloom-cli did not write from the next writable address";
    EXPECT_EQ(w.blocks, 300u) << "a short track is padded to 300 blocks";
    for (const char* vendor : {"op=E2", "op=E5", "op=E6", "op=E9"})
      EXPECT_FALSE(cli::Has(commands, vendor)) << "starloom-cli spoke the vendor set to an MMC writer";
    Files second = first;
    for (const auto& [path, bytes] : Files_Under(two, "/S2")) second[path] = bytes;
    Expect_Agreement(2);
    Expect_Session(second_start, second);
    const cli::Outcome verified = Cli({"verify", "--work", work().string()});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;

    // Session 3: genisoimage joins the disc's last session, wodim appends it. A file of the same
    // name replaces the earlier one in this session only (the name as the second session, which
    // has no Rock Ridge names, records it).
    const std::string ms = Msinfo();
    ASSERT_EQ(ms, std::to_string(second_start) + "," + std::to_string(second_start + 300 + 6900));
    const fs::path three = dir / "three";
    dir.Write("three/three.txt", "third session\n");
    dir.Write("three/HELLO.TXT", "hello again, from the third session\n");
    Files third = second;
    for (const auto& [path, bytes] : Files_Under(three)) third[path] = bytes;
    const fs::path image = Genisoimage("THREE", three, ms);
    const uint32_t third_start = second_start + 300 + 6900;
    Expect_Written(Wodim_Write(image, true, true), third_start);
    Expect_Agreement(3);
    Expect_Session(third_start, third);
    Expect_Session(second_start, second);
    Expect_Session(0, first);
    const cli::Outcome again = Cli({"verify", "--work", work().string()});
    EXPECT_EQ(again.status, 0) << "the third session carries the second one's files: " << again.out << again.err;
  }

  TempDir dir;
  fs::path shim;
};

TEST_P(WodimSessions, InquiryNamesAnMmcWriter) {
  const iso::Run r = Wodim({"-inq"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(cli::Has(r.out, "Device type    : Removable CD-ROM")) << r.out;
  EXPECT_TRUE(cli::Has(r.out, "Vendor_info    : 'STARLOOM'")) << r.out;
  EXPECT_TRUE(cli::Has(r.out, "Device seems to be: Generic mmc CD-RW.")) << r.out;
  const iso::Run v = Wodim({"-v", "-atip"});
  EXPECT_TRUE(cli::Has(v.out + v.err, Rewritable() ? "Current: 0x000A (CD-RW)" : "Current: 0x0009 (CD-R)")) << v.out;
}

TEST_P(WodimSessions, ThreeSessionsOfThreeProgramsReadBack) {
  if (Rewritable()) {
    // A CD-RW that was written and closed takes no session until it is blanked.
    dir.Write("old/old.txt", "an earlier use of the disc\n");
    const iso::Run closed = Wodim_Write(Genisoimage("OLD", dir / "old"), false);
    ASSERT_EQ(closed.status, 0) << closed.out << closed.err;
    const iso::Run refused = Wodim_Write(Genisoimage("ONE", dir / "old"));
    EXPECT_NE(refused.status, 0) << refused.out;
    EXPECT_FALSE(cli::Has(Read_File(log()), "op=2A")) << "a closed disc was written";
    const iso::Run blanked = Wodim({"blank=fast", "gracetime=0"});
    ASSERT_EQ(blanked.status, 0) << blanked.out << blanked.err;
    EXPECT_TRUE(cli::Has(Read_File(log()), "op=A1")) << "no BLANK was sent";
  } else {
    const iso::Run refused = Wodim({"blank=fast", "gracetime=0"});
    EXPECT_NE(refused.status, 0) << "a CD-R is not erased: " << refused.out;
  }
  Write_Three_Sessions();
}

INSTANTIATE_TEST_SUITE_P(Media, WodimSessions, ::testing::Values("cdr", "cdrw"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
