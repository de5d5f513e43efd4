/*
 * Words the messages about a device that is in use and finds the process that has it.
 * Device_Holder tries lock holders first, then the open descriptors under /proc; its pid, or 0,
 * suits Report_In_Use, which fits both message lines to the width before queueing them.
 */
#include "platform/aspi/claim_messages.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "support/error_queue.h"
#include "virtual_writer/disc_claim.h"

namespace Aspi {

// At width 40, a text of 50 characters keeps its last 37 behind the dots.
std::string Fit_Line(const std::string& text) {
  const size_t width = size_t(ErrQ.Width());
  if (text.size() <= width) return text;
  return "..." + text.substr(text.size() - (width - 3));
}

void Report_In_Use(const std::string& device, pid_t holder, const std::string& detail) {
  std::string by = "another program";
  if (holder > 0) {
    const std::string name = Process_Name(holder);
    by = (name.empty() ? "process" : name) + " (pid " + std::to_string(holder) + ")";
  }
  ErrQ.Add(Fit_Line(device + " is in use by " + by).c_str(), Fit_Line(detail).c_str());
}

pid_t Device_Holder(const std::string& path) {
  namespace fs = std::filesystem;
  // A program that locks the node (as libburn does) is named by the system at once.
  if (const pid_t locker = Find_Lock_Holder(path).pid) return locker;
  struct stat node {};
  if (::stat(path.c_str(), &node) != 0 || !(S_ISCHR(node.st_mode) || S_ISBLK(node.st_mode))) return 0;
  std::error_code ec;
  for (fs::directory_iterator p("/proc", ec), end; !ec && p != end; p.increment(ec)) {
    const std::string pid = p->path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code fd_ec;
    for (fs::directory_iterator f(p->path() / "fd", fd_ec); !fd_ec && f != end; f.increment(fd_ec)) {
      struct stat open {};
      // Compares device number and kind, not path, so another node for the same device matches
      // too. Character and block devices are numbered separately, hence the kind.
      if (::stat(f->path().c_str(), &open) == 0 && open.st_rdev == node.st_rdev &&
          (open.st_mode & S_IFMT) == (node.st_mode & S_IFMT))
        return pid_t(std::atoi(pid.c_str()));
    }
  }
  return 0;
}

}  // namespace Aspi
