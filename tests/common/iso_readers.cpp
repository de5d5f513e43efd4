/*
 * Runs outside ISO 9660 tools as child processes, turns their listings into trees with one
 * spelling of paths, and compares these with the tree a test expects. Each listing function hands
 * its command line to Run_Program, parses the output line by line into Add, and sets ok only when
 * exit status, parsing and error stream all agree. Check_All runs the four listers and isovfy and
 * gathers their differences as text. The extracting functions use the same runner, and
 * Session_View builds a file with one session's descriptors at block 16 for tools that look only
 * there.
 */
#include "common/iso_readers.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

#include "common/temp_dir.h"

extern char** environ;

namespace iso {
namespace fs = std::filesystem;

// Copies the environment at the time of the call, so a TZ pinned by an earlier setenv reaches the
// tool.
Run Run_Program(const std::vector<std::string>& argv) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  return Run_Program(argv, env);
}

// Both streams are drained in one poll loop: a child blocked on a full error pipe would never
// finish while the parent waited on its output alone. Returns after both pipes have ended and the
// child is reaped. argv needs at least the program's name.
Run Run_Program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                const std::function<void(const std::string& out, pid_t child)>& watch) {
  Run r;
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps these descriptors out of the started program. The copies that dup2 makes
  // as 1 and 2 do not carry the flag, so they survive.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return r;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return r;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  // An empty standard input gives a tool that asks a question end of file instead of a wait on the
  // terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args, envp;
  // The pointers borrow from argv and env, which outlive the spawn; the casts only satisfy its
  // char* signature.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  // Returns an error number, 0 for success, and looks the name up in PATH.
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write ends must go before reading starts: while one is open, its pipe never
  // reports end of file and the loop below would not end.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (spawned == 0) {
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open_fds = 2;
    char buf[65536];
    while (open_fds > 0) {
      if (poll(fds, 2, -1) < 0) {
        // After a signal revents holds nothing new, so poll again.
        if (errno == EINTR) continue;
        break;
      }
      for (int i = 0; i < 2; ++i) {
        // A finished stream has fd -1, which poll skips. POLLHUP counts too, since a closed pipe
        // with nothing left may report it without POLLIN.
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          sinks[i]->append(buf, size_t(n));
          // watch gets the whole output so far, not just the new piece. It runs inside the loop,
          // so nothing is drained until it returns.
          if (i == 0 && watch) watch(r.out, pid);
        } else if (n == 0 || errno != EINTR) {
          fds[i].fd = -1;
          --open_fds;
        }
      }
    }
    int status = 0;
    // A wait cut short by a signal would leave status at 0, which reads as a clean exit.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  return r;
}

namespace {

std::string Upper(std::string s) {
  // toupper is undefined for negative values, which the bytes of UTF-8 names can be where char is
  // signed.
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// "/DOCS/README.TXT;1" and "/docs/readme.txt" both become "/DOCS/README.TXT"; "EMPTY.;1" "EMPTY".
std::string Normal(std::string path) {
  // bsdtar lists "DOCS/B.BIN" without the leading slash; the loop below counts on one.
  if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
  std::string out;
  size_t i = 0;
  // i stands on a slash and j on the next one or the end. In "/docs/readme.txt;1", i=0 and j=5
  // give "docs", then i=5 and j=18 give "readme.txt;1", which is cut at the semicolon.
  while (i < path.size()) {
    size_t j = path.find('/', i + 1);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i + 1, j - i - 1);
    if (const auto semi = part.find(';'); semi != std::string::npos) part.resize(semi);
    if (!part.empty() && part.back() == '.') part.pop_back();
    // Doubled or trailing slashes leave empty parts, which are dropped along with ".".
    if (!part.empty() && part != ".") out += "/" + Upper(part);
    i = j;
  }
  return out.empty() ? "/" : out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> f;
  std::istringstream in(line);
  for (std::string w; in >> w;) f.push_back(w);
  return f;
}

// Any report of trouble on a tool's error stream.
bool Complains(const std::string& err) {
  // The words without their first letter match both "Error" and "error".
  for (const char* word : {"WARNING", "SORRY", "FAILURE", "FATAL", "rror", "nvalid", "orrupt"})
    if (err.find(word) != std::string::npos) return true;
  return false;
}

// Tools show an extent size such as 2048 for a directory; it is set to 0 so that trees compare
// equal. A second entry with the same normalized path replaces the first.
void Add(Tree& tree, const std::string& path, bool dir, uint64_t size) {
  tree[Normal(path)] = Entry{dir, dir ? 0 : size};
}

// xorriso on the image, failing on any warning; session_start loads the session there. The action
// follows.
std::vector<std::string> Xorriso_On(const fs::path& image, uint32_t session_start) {
  // 32 is the exit value for a warning, so the callers' test for status 0 catches it.
  std::vector<std::string> argv = {"xorriso", "-report_about", "WARNING", "-return_with", "WARNING", "32"};
  if (session_start) argv.insert(argv.end(), {"-load", "sbsector", std::to_string(session_start)});
  // xorriso carries out its arguments in order, so the load address has to come before -indev.
  argv.insert(argv.end(), {"-indev", "stdio:" + image.string()});
  return argv;
}

}  // namespace

Result Xorriso(const fs::path& image, uint32_t session_start) {
  Result res;
  std::vector<std::string> argv = Xorriso_On(image, session_start);
  argv.insert(argv.end(), {"-find", "/", "-exec", "lsdl", "--"});
  res.run = Run_Program(argv);
  bool parsed = true;
  for (const auto& line : Lines(res.run.out)) {
    // -r-xr-xr-x    1 0        0               5 Dec 18 08:59 '/A.TXT'
    const auto q = line.find('\'');
    // Only the part before the quote is split, so spaces in a name do no harm. In the sample line
    // the fields are mode, links, owner, group and size, so f[4] is 5.
    const auto f = Fields(line.substr(0, q == std::string::npos ? line.size() : q));
    if (q == std::string::npos || f.size() < 5 || line.back() != '\'') {
      parsed = false;
      continue;
    }
    // Drops both quotes: from "'/A.TXT'" with q at the first quote, size - q is 8 and the path is
    // 6 characters long.
    const std::string path = line.substr(q + 1, line.size() - q - 2);
    // The root is left out, as Host_Tree does not list it either.
    if (path == "/") continue;
    Add(res.tree, path, line[0] == 'd', std::stoull(f[4]));
  }
  // The error stream is checked as well, so a complaint from a tool that still exits with 0 counts
  // as failure.
  res.ok = res.run.status == 0 && parsed && !Complains(res.run.err);
  return res;
}

// The listing comes in groups: a heading names the directory, and the entries after it hold bare
// names that are joined to it.
Result Isoinfo(const fs::path& image) {
  Result res;
  res.run = Run_Program({"isoinfo", "-l", "-i", image.string()});
  std::string dir;
  bool parsed = true;
  for (const auto& line : Lines(res.run.out)) {
    if (line.rfind("Directory listing of ", 0) == 0) {
      // 21 is the length of the heading's fixed text. The path is joined to names without a
      // separator, so it has to end in a slash.
      dir = line.substr(21);
      continue;
    }
    if (line.empty() || (line[0] != 'd' && line[0] != '-')) continue;
    // d---------   0    0    0            2048 Dec 18 2026 [     23 02]  DOCS
    const auto close = line.find(']');
    // Stopping at the bracket keeps the extent numbers out of the fields; in the sample line f[4]
    // is 2048.
    const auto f = Fields(line.substr(0, line.find('[')));
    if (close == std::string::npos || f.size() < 5) {
      parsed = false;
      continue;
    }
    std::string name = line.substr(close + 1);
    name.erase(0, name.find_first_not_of(' '));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    // Each directory's entries for itself and its parent are no files of the tree.
    if (name == "." || name == "..") continue;
    Add(res.tree, dir + name, line[0] == 'd', std::stoull(f[4]));
  }
  res.ok = res.run.status == 0 && parsed && !Complains(res.run.err);
  return res;
}

Result Bsdtar(const fs::path& image) {
  Result res;
  res.run = Run_Program({"bsdtar", "-tvf", image.string()});
  bool parsed = true;
  for (const auto& line : Lines(res.run.out)) {
    // -r--------  1 0      0           5 Dec 18 08:59 DOCS/B.BIN
    const auto f = Fields(line);
    // Nine fields: mode, links, owner, group, size, month, day, time and name.
    if (f.size() < 9) {
      parsed = false;
      continue;
    }
    // The name is everything after the time field (names here have no spaces).
    const std::string& name = f.back();
    if (name == ".") continue;
    Add(res.tree, name, line[0] == 'd', std::stoull(f[4]));
  }
  res.ok = res.run.status == 0 && parsed && !Complains(res.run.err);
  return res;
}

Result Iso_Info(const fs::path& image) {
  Result res;
  res.run = Run_Program({"iso-info", "--no-header", "-l", "-i", image.string()});
  std::string dir;
  bool parsed = true;
  for (const auto& line : Lines(res.run.out)) {
    if (!line.empty() && line[0] == '/' && line.back() == ':') {
      // Takes off the colon. "/:" leaves "/", to which names are added directly; any longer path
      // gets a slash between.
      dir = line.substr(0, line.size() - 1);
      continue;
    }
    //   - [LSN     26]         5 Dec 18 2026 08:59:39  a.txt
    if (line.size() < 4 || line[0] != ' ' || line[1] != ' ' || (line[2] != 'd' && line[2] != '-')) continue;
    const auto close = line.find(']');
    if (close == std::string::npos) {
      parsed = false;
      continue;
    }
    // The size comes right after the bracket here: 5, Dec, 18, 2026, 08:59:39, a.txt makes six
    // fields with the size in f[0].
    const auto f = Fields(line.substr(close + 1));
    if (f.size() < 6) {
      parsed = false;
      continue;
    }
    const std::string& name = f.back();
    if (name == "." || name == "..") continue;
    Add(res.tree, dir + (dir.size() > 1 ? "/" : "") + name, line[2] == 'd', std::stoull(f[0]));
  }
  res.ok = res.run.status == 0 && parsed && !Complains(res.run.err);
  return res;
}

Result Isovfy(const fs::path& image) {
  Result res;
  res.run = Run_Program({"isovfy", image.string()});
  // isovfy prints one line per problem it finds and ends with a count.
  res.ok = res.run.status == 0 && res.run.out.find("No errors found") != std::string::npos &&
           !Complains(res.run.err);
  return res;
}

// Lines follow the map's path order, so two trees in a failure message can be read side by side.
std::string Describe(const Tree& tree) {
  std::ostringstream s;
  for (const auto& [path, e] : tree) s << (e.dir ? "d " : "f ") << path << " " << e.size << "\n";
  return s.str();
}

// One tool's failure does not stop the others, and a tool that failed can also have its tree
// reported as different.
std::string Check_All(const fs::path& image, const Tree& expected) {
  std::ostringstream problems;
  std::pair<const char*, Result> listings[] = {
      {"xorriso", Xorriso(image)}, {"isoinfo", Isoinfo(image)}, {"bsdtar", Bsdtar(image)},
      {"iso-info", Iso_Info(image)}};
  for (auto& [name, res] : listings) {
    // iso-info lists a version other than 1 as ".N" ("README;2" as "readme.2"); where the tree
    // expects the name without it, that is what it means.
    if (std::string(name) == "iso-info") {
      Tree fixed;
      for (const auto& [path, e] : res.tree) {
        const size_t dot = path.rfind('.'), slash = path.rfind('/');
        // For "/README.2" the dot is at 7 and the slash at 0, and only digits follow, so bare is
        // "/README". A dot before the last slash belongs to a directory name and does not count.
        const bool digits = dot != std::string::npos && dot > slash && dot + 1 < path.size() &&
                            path.find_first_not_of("0123456789", dot + 1) == std::string::npos;
        const std::string bare = digits ? path.substr(0, dot) : path;
        // Renames only when the expected tree lacks the listed path but has the bare one, so a
        // file really called "/README.2" keeps its name.
        fixed[!expected.count(path) && expected.count(bare) ? bare : path] = e;
      }
      res.tree = fixed;
    }
    if (!res.ok)
      problems << name << " failed (status " << res.run.status << "):\n" << res.run.out << res.run.err << "\n";
    if (res.tree != expected)
      problems << name << " tree differs:\n" << Describe(res.tree) << "expected:\n" << Describe(expected);
  }
  const Result vfy = Isovfy(image);
  if (!vfy.ok) problems << "isovfy:\n" << vfy.run.out << vfy.run.err << "\n";
  return problems.str();
}

namespace {
// Extracted trees come out read-only; make them removable again.
void Make_Writable(const fs::path& dest) {
  std::error_code ec;
  // The top folder comes first, as it must be readable before the iterator can open it. Errors are
  // ignored, since a failed extraction may have left no folder.
  fs::permissions(dest, fs::perms::owner_all, fs::perm_options::add, ec);
  // The iterator enters a directory on the increment, after the body has made that directory
  // accessible.
  for (auto it = fs::recursive_directory_iterator(dest, ec); it != fs::recursive_directory_iterator();
       it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec,
                    fs::perm_options::add, ec);
}
}  // namespace

int Extract_Xorriso(const fs::path& image, const fs::path& dest, uint32_t session_start) {
  std::vector<std::string> argv = Xorriso_On(image, session_start);
  argv.insert(argv.end(), {"-osirrox", "on", "-extract", "/", dest.string()});
  const Run r = Run_Program(argv);
  // Done after a failure too, so that a partial tree can be removed.
  Make_Writable(dest);
  return r.status == 0 ? 0 : -1;
}

int Extract_Bsdtar(const fs::path& image, const fs::path& dest) {
  std::error_code ec;
  // bsdtar changes into dest with -C, so the folder has to exist first.
  fs::create_directories(dest, ec);
  const Run r = Run_Program({"bsdtar", "-xf", image.string(), "-C", dest.string()});
  Make_Writable(dest);
  return r.status == 0 ? 0 : -1;
}

bool Read_Isoinfo(const fs::path& image, const std::string& path, std::string& bytes) {
  // isoinfo wants the identifier as recorded, with its version.
  const Run r = Run_Program({"isoinfo", "-i", image.string(), "-x", path + ";1"});
  // Filled even when the tool failed, so the return value decides whether the bytes count.
  bytes = r.out;
  return r.status == 0;
}

bool Read_Iso_Read(const fs::path& image, const std::string& path, std::string& bytes) {
  // iso-read writes to a file here; the process id keeps test programs running at the same time
  // from sharing it.
  const fs::path out = fs::temp_directory_path() / ("iso-read-" + std::to_string(getpid()) + ".out");
  const Run r = Run_Program({"iso-read", "-i", image.string(), "-e", path + ";1", "-o", out.string()});
  bytes = Read_File(out);
  std::error_code ec;
  fs::remove(out, ec);
  return r.status == 0;
}

// The order matters: the disc is copied first, the image is laid over it at session_start, and the
// descriptors are copied last because they may come from that image.
bool Session_View(const fs::path& disc, const fs::path& image_or_empty, uint32_t session_start,
                  const fs::path& out) {
  constexpr uint64_t block = 2048;
  std::error_code ec;
  // The open below does not truncate, so an old, longer file would keep its tail.
  fs::remove(out, ec);
  if (!disc.empty()) {
    const Run cp = Run_Program({"cp", "--sparse=always", disc.string(), out.string()});
    if (cp.status != 0) return false;
  }
  // Without O_TRUNC the disc copy survives; O_CREAT serves the case with no disc.
  const int fd = open(out.c_str(), O_RDWR | O_CREAT, 0644);
  if (fd < 0) return false;
  bool ok = true;
  std::vector<char> buf(2 * block);
  if (!image_or_empty.empty()) {
    const int in = open(image_or_empty.c_str(), O_RDONLY);
    ok = in >= 0;
    // Widened before multiplying: from block 2097152 on, the byte offset no longer fits 32 bits.
    uint64_t at = uint64_t(session_start) * block;
    for (ssize_t n; ok && (n = read(in, buf.data(), buf.size())) > 0; at += uint64_t(n))
      ok = pwrite(fd, buf.data(), size_t(n), off_t(at)) == n;
    if (in >= 0) close(in);
  }
  // The session's descriptor set, from block 16 to its terminator (17 without a supplementary
  // descriptor, 18 with Joliet's), becomes the view's.
  buf.resize(block);
  // With session_start 100, block 116 goes to 16, 117 to 17 and so on. The test comes after the
  // write, so the terminator is copied too. The limit of 48 ends the search when no terminator
  // turns up, and a read past the end of the file makes the result false.
  for (uint64_t b = 16; ok && b < 48; ++b) {
    ok = pread(fd, buf.data(), block, off_t((uint64_t(session_start) + b) * block)) == ssize_t(block);
    ok = ok && pwrite(fd, buf.data(), block, off_t(b * block)) == ssize_t(block);
    if (uint8_t(buf[0]) == 255 || std::memcmp(buf.data() + 1, "CD001", 5) != 0) break;
  }
  close(fd);
  return ok;
}

// The root itself is not visited. A folder that cannot be read throws, as no error code is passed.
Tree Host_Tree(const fs::path& root) {
  Tree tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = "/" + fs::relative(e.path(), root).generic_string();
    Add(tree, rel, e.is_directory(), e.is_directory() ? 0 : e.file_size());
  }
  return tree;
}

}  // namespace iso
