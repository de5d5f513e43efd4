/*
 * Claims an image file through an flock on an open descriptor, and finds the holder of such a lock
 * by reading /proc/locks. Take remembers the device and inode it locked, and Covers compares a
 * path with that pair, so a different file under the same name is noticed. Find_Lock_Holder needs
 * no claim: it stats the path, lets Lock_Holder_In match the pair and asks Process_Name for the
 * name.
 */
#include "virtual_writer/disc_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

int DiscClaim::Take(const std::string& path) {
  // The old claim goes first: taking the same file again opens it anew, and that lock would
  // conflict with the one still held.
  Release();
  std::error_code ec;
  const auto folder = std::filesystem::path(path).parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  int f = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // A disc the user may only read is still claimed: the lock needs no write access.
  if (f < 0 && (errno == EACCES || errno == EROFS)) f = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f < 0) return -1;
  auto fail = [f](int error) {
    ::close(f);
    // close may change errno, so the reason for the failure is put back after it.
    errno = error;
    return -1;
  };
  struct stat st {};
  if (::fstat(f, &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL);  // a disc image is a regular file
  if (::flock(f, LOCK_EX | LOCK_NB) != 0) return fail(errno);
  fd = f;
  device = st.st_dev;
  inode = st.st_ino;
  return 0;
}

void DiscClaim::Release() {
  if (fd >= 0) ::close(fd);  // the lock goes with the last descriptor of its open file
  fd = -1;
}

bool DiscClaim::Covers(const std::string& path) const {
  struct stat st {};
  return fd >= 0 && ::stat(path.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

pid_t Lock_Holder_In(const std::string& locks, dev_t dev, ino_t ino) {
  // "1: FLOCK  ADVISORY  WRITE 4242 fe:00:1234 0 EOF"; a waiter's line has "->" after the number.
  std::istringstream in(locks);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string id, kind, mode, access, file;
    long pid = 0;
    if (!(words >> id >> kind) || kind == "->") continue;
    if (!(words >> mode >> access >> pid >> file) || pid <= 0) continue;
    unsigned major_number = 0, minor_number = 0;
    unsigned long long inode_number = 0;
    int used = 0;
    // Device numbers are hexadecimal and the inode decimal: "fe:00:1234" is major 254, minor 0,
    // inode 1234. The %n count must reach the end of the word, so trailing characters reject the
    // line.
    if (std::sscanf(file.c_str(), "%x:%x:%llu%n", &major_number, &minor_number, &inode_number, &used) != 3 ||
        size_t(used) != file.size())
      continue;
    if (major_number == major(dev) && minor_number == minor(dev) && inode_number == ino) return pid_t(pid);
  }
  return 0;
}

std::string Process_Name(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

LockHolder Find_Lock_Holder(const std::string& path) {
  LockHolder holder;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return holder;
  std::ifstream in("/proc/locks");
  std::ostringstream text;
  text << in.rdbuf();
  holder.pid = Lock_Holder_In(text.str(), st.st_dev, st.st_ino);
  if (holder.pid > 0) holder.name = Process_Name(holder.pid);
  return holder;
}
