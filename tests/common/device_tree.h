#pragma once
// A device tree of the test's own, as STARLOOM_DEV_ROOT or Aspi::HostRoots point the bus at: sysfs
// links from class/scsi_generic/sgN and block/srN to the SCSI device's folder (named by its address,
// holding "type"), and a node under dev for each name. The nodes are plain files: they open as a
// device node does (permissions, locks), but SG_IO on them fails, so a test over this tree checks
// what is listed and what opens, not what a command answers.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/holder_child.h"
#include "common/temp_dir.h"

class DeviceTree {
public:
  DeviceTree() {
    namespace fs = std::filesystem;
    fs::create_directories(dir / "sys/class/scsi_generic");
    fs::create_directories(dir / "sys/block");
    fs::create_directories(dir / "dev");
    // Open to every user, so that a test may look at it as one without rights to the nodes.
    ::chmod(dir.path().c_str(), 0755);
  }
  // A SCSI device at "h:c:t:l" of that type, seen through each node named ("sg1", "sr0"), each
  // readable and writable by everyone until the test says otherwise.
  void Add(const std::string& address, int type, const std::vector<std::string>& nodes) {
    namespace fs = std::filesystem;
    const fs::path device = dir / "sys/devices/pci0000:00" / ("host" + address.substr(0, address.find(':'))) /
                            ("target" + address.substr(0, address.rfind(':'))) / address;
    fs::create_directories(device);
    dir.Write(fs::relative(device / "type", dir.path()).string(), std::to_string(type) + "\n");
    for (const std::string& name : nodes) {
      const fs::path entry = dir / "sys" / (name.rfind("sr", 0) == 0 ? "block" : "class/scsi_generic") / name;
      fs::create_directories(entry);
      fs::create_directory_symlink(fs::relative(device, entry), entry / "device");
      dir.Write("dev/" + name, "");
      ::chmod(Node(name).c_str(), 0666);
    }
  }
  std::filesystem::path Node(const std::string& name) const { return dir / ("dev/" + name); }
  std::string Sysfs() const { return (dir / "sys").string(); }
  std::string Dev() const { return (dir / "dev").string(); }

  TempDir dir;
};

// Another program that has a node write-locked, as libburn locks the drive it uses: a child process,
// ended when this goes.
class NodeLocker {
public:
  explicit NodeLocker(const std::filesystem::path& node) {
    const HolderChild child = Start_Holder([&] {
      const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK);
      struct flock whole {};
      whole.l_type = F_WRLCK;
      whole.l_whence = SEEK_SET;
      return fd >= 0 && ::fcntl(fd, F_SETLK, &whole) == 0;
    });
    pid = child.pid;
    locked = child.holds;
  }
  ~NodeLocker() { Kill(); }
  NodeLocker(const NodeLocker&) = delete;
  NodeLocker& operator=(const NodeLocker&) = delete;
  void Kill() { Kill_Holder(pid); }
  pid_t Pid() const { return pid; }
  bool Locked() const { return locked; }

private:
  pid_t pid = -1;
  bool locked = false;
};

// What look() returns when run by a user without rights to other users' files: this user, or, for
// root (whom permissions do not stop), a child process turned into "nobody" (uid and gid 65534, no
// other groups). Empty with *failed set when the child could not be made.
inline std::string As_Unprivileged(const std::function<std::string()>& look, bool* failed = nullptr) {
  if (failed) *failed = false;
  if (::geteuid() != 0) return look();
  int out[2];
  if (::pipe(out) != 0) {
    if (failed) *failed = true;
    return "";
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const std::string text = look();
    for (size_t at = 0; at < text.size();) {
      const ssize_t n = ::write(out[1], text.data() + at, text.size() - at);
      if (n <= 0) ::_exit(4);
      at += size_t(n);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, size_t(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (failed) *failed = child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  return text;
}
