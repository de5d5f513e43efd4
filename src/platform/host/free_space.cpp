#include "platform/host/free_space.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <filesystem>
#include <limits>

namespace fs = std::filesystem;

int64_t Free_Space(const std::string& path) {
  if (path.empty()) return -1;
  std::error_code ec;
  fs::path p = fs::absolute(path, ec).lexically_normal();
  if (ec) return -1;
  if (!p.has_filename() && p != p.root_path()) p = p.parent_path();  // "a/b/" names "a/b"
  for (;;) {
    struct statvfs vfs;
    if (statvfs(p.c_str(), &vfs) == 0) {
      const uint64_t block = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
      const uint64_t blocks = vfs.f_bavail;
      constexpr uint64_t most = uint64_t(std::numeric_limits<int64_t>::max());
      return int64_t(block != 0 && blocks > most / block ? most : blocks * block);
    }
    // Only a part that does not exist (yet) sends the search up; anything else is a real failure.
    if ((errno != ENOENT && errno != ENOTDIR) || p == p.root_path()) return -1;
    p = p.parent_path();
  }
}
