#include "device/copy_from_cd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include "device/writer_commands.h"
#include "support/error_queue.h"
#include "support/message_pump.h"
#include "support/progress.h"
#include "support/text_utils.h"

namespace {

constexpr uint32_t Chunk_Blocks = Copy_Chunk / Sector_Size;

// "." (byte 0x00) and ".." (byte 0x01) are the directory's own records, not names.
bool Has_Name(const DirRec& record) { return record.Name[0] != 0 && record.Name[0] != 1; }

std::string Join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// The name a record takes on disk: a file's without what follows a ";", and without the dot an
// empty extension leaves ("NOTES." is NOTES, as DOS makes it). Empty when the name would not stay
// inside its directory.
std::string Disk_Name(const DirRec& record) {
  std::string name = record.Name;
  if (!record.Is_Dir()) {
    const int semi = Find_Nth(record.Name, ';', 1);
    if (semi >= 0) name.resize(size_t(semi));
    if (name.size() > 1 && name.back() == '.') name.pop_back();
  }
  return Safe_Disk_Name(name) ? name : std::string();
}

// What a copy gives a file or directory it made besides its bytes: the Rock Ridge mode's permission
// bits (never set-id or sticky bits from a disc) and modification time. A symbolic link or device is
// made as a plain file, so its mode (a link's is 0777) does not apply.
void Restore_Attributes(const std::string& path, const DiscEntry& entry) {
  const bool kind_made = entry.record.Is_Dir() ? S_ISDIR(entry.mode) : S_ISREG(entry.mode);
  if (entry.has_mode && kind_made) chmod(path.c_str(), mode_t(entry.mode & 0777));
  const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(entry.mtime), 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

class Copier {
public:
  Copier(const DeviceInfo_C& device, const uint8_t& cancel, CopyCount& copied, const DiscTree* tree)
      : device_(device), cancel_(cancel), copied_(copied), tree_(tree && tree->Rock_Ridge() ? tree : nullptr) {}

  // Looks the tree over without making anything: names and path lengths. 0 / -1.
  int16_t Check(const DirRec& record, const std::string& destination) {
    std::string path;
    DiscEntry entry;
    if (Target(record, destination, path, entry) != 0) return -1;
    if (!record.Is_Dir()) {
      bytes_ += record.Data_Len;
      return 0;
    }
    return Walk(record, [&](const DirRec& child) { return Check(child, path); });
  }

  // The bytes of the files Check found.
  uint64_t Bytes() const { return bytes_; }

  int16_t Copy(const DirRec& record, const std::string& destination) {
    std::string path;
    DiscEntry entry;
    if (Target(record, destination, path, entry) != 0) return -1;
    return record.Is_Dir() ? Copy_Dir(record, path, entry) : Copy_File(record, path, entry);
  }

private:
  // Where record goes below destination, the destination itself for "." and ".."; entry receives
  // its Rock Ridge name and attributes when the copy restores them.
  int16_t Target(const DirRec& record, const std::string& destination, std::string& path, DiscEntry& entry) const {
    if (!Has_Name(record)) {
      path = destination;
      return 0;
    }
    if (tree_ && tree_->Describe(record, entry) != 0) return -1;
    const std::string name = !entry.long_name.empty() ? (Safe_Disk_Name(entry.long_name) ? entry.long_name : "")
                                                      : Disk_Name(record);
    if (name.empty()) {
      User_Message(ErrQ, "A name on the CD leads outside the destination");
      return -1;
    }
    path = Join(destination, name);
    if (path.size() > Max_Copy_Path) {
      User_Error(ErrQ, "Path too long in copy from CD");
      return -1;
    }
    return 0;
  }

  bool Cancelled() {
    Service_Messages();
    return cancel_ != 0;
  }

  // Calls visit for every named entry of the directory record describes, in recorded order.
  template <typename Visit>
  int16_t Walk(const DirRec& record, Visit visit) {
    DirRec dir = record;  // the walk's state is its own
    if (dir.Open_Dir(device_) != 0) {
      User_Message(ErrQ, "Unable to open CD dir copy from CD");
      return -1;
    }
    DirRec child;
    for (;;) {
      if (Cancelled()) break;
      if (dir.Next_Entry(child) != 0) {
        User_Message(ErrQ, "Failure reading dir in copy from CD");
        break;
      }
      if (Has_Name(child) && visit(child) != 0) break;
      if (dir.End_Of_Dir()) {
        dir.Close_Dir();
        return 0;
      }
    }
    dir.Close_Dir();
    return -1;
  }

  int16_t Copy_Dir(const DirRec& record, const std::string& path, const DiscEntry& entry) {
    struct stat st;
    const bool made = stat(path.c_str(), &st) != 0;
    if (made && mkdir(path.c_str(), 0777) != 0) {
      Problem_Occurred(ErrQ, "Unable to create dir in copy from CD");
      return -1;
    }
    const int16_t r = Walk(record, [&](const DirRec& child) { return Copy(child, path); });
    // After the contents: making them changes the directory's time, and its mode may forbid them.
    if (r == 0 && made && tree_ && Has_Name(record)) Restore_Attributes(path, entry);
    return r;
  }

  int16_t Copy_File(const DirRec& record, const std::string& path, const DiscEntry& entry) {
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[Copy_Chunk]);
    if (!buffer) {
      errno = ENOMEM;
      Problem_Occurred(ErrQ, "Unable to allocate buffer in copy from cd");
      return -1;
    }
    Output out;
    if (out.Open(path) != 0) {
      Problem_Occurred(ErrQ, "Unable to open the dest file");
      return -1;
    }
    const uint32_t whole = record.Data_Len / Copy_Chunk;
    const uint32_t rest = record.Data_Len % Copy_Chunk;
    for (uint32_t i = 0; i < whole; ++i) {
      if (Copy_Blocks(out.fd, buffer.get(), record.Extent + Chunk_Blocks * i, Chunk_Blocks, Copy_Chunk) != 0) {
        out.Abandon();
        return -1;
      }
    }
    if (rest > 0 && Copy_Blocks(out.fd, buffer.get(), record.Extent + Chunk_Blocks * whole,
                                (rest + Sector_Size - 1) / Sector_Size, rest) != 0) {
      out.Abandon();
      return -1;
    }
    if (out.Finish() != 0) return -1;
    if (tree_) Restore_Attributes(path, entry);
    ++copied_.files;
    copied_.bytes += record.Data_Len;
    return 0;
  }

  int16_t Copy_Blocks(int fd, uint8_t* buffer, uint32_t address, uint32_t blocks, uint32_t bytes) {
    if (Read_Blocks(device_, buffer, int32_t(address), int32_t(blocks)) != 0) {
      User_Message(ErrQ, "Failure reading CD in copy file");
      return -1;
    }
    for (uint32_t done = 0; done < bytes;) {
      const ssize_t n = write(fd, buffer + done, bytes - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        User_Message(ErrQ, "Failure writing blocks in copy file");
        return -1;
      }
      done += uint32_t(n);
    }
    Progress_Add(bytes);
    return Cancelled() ? -1 : 0;
  }

  // A destination file. A new one is written in place, so a failed copy leaves what it got; an
  // existing one is written beside it and renamed over it once complete, so it is never left
  // holding part old and part new content.
  struct Output {
    int fd = -1;
    std::string path;
    std::string temp;  // while replacing an existing file

    ~Output() { Abandon(); }

    int16_t Open(const std::string& target) {
      path = target;
      for (int tries = 0; tries < 100; ++tries) {
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) break;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) continue;  // gone again since: try anew
        if (!S_ISREG(st.st_mode)) {
          // A directory, device or pipe of that name is not a file to replace.
          errno = S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
          return -1;
        }
        const size_t slash = path.rfind('/');
        const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        temp = dir + "." + name + "." + std::to_string(getpid()) + "-" + std::to_string(tries);
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) break;
        temp.clear();
      }
      if (fd < 0) temp.clear();
      return fd >= 0 ? 0 : -1;
    }

    int16_t Finish() {
      // The old content goes only for new content that is on the disk.
      bool written = temp.empty() || fsync(fd) == 0;
      if (close(fd) != 0) written = false;
      fd = -1;
      if (!written) {
        const int error = errno;
        Abandon();
        errno = error;
        User_Message(ErrQ, "Failure writing blocks in copy file");
        return -1;
      }
      if (!temp.empty() && rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        Abandon();
        errno = error;
        Problem_Occurred(ErrQ, "Unable to open the dest file");
        return -1;
      }
      temp.clear();
      return 0;
    }

    // Stops writing: a new file stays as far as it got, a replacement is thrown away.
    void Abandon() {
      const int error = errno;
      if (fd >= 0) close(fd);
      fd = -1;
      if (!temp.empty()) unlink(temp.c_str());
      temp.clear();
      errno = error;
    }
  };

  const DeviceInfo_C& device_;
  const uint8_t& cancel_;
  CopyCount& copied_;
  const DiscTree* tree_;  // null when no Rock Ridge attributes are restored
  uint64_t bytes_ = 0;
};

}  // namespace

int16_t Copy_From_CD(const DeviceInfo_C& device, const DirRec& record, const char* destination,
                     const uint8_t& cancel, CopyCount* copied, const DiscTree* tree) {
  CopyCount count;
  Copier copier(device, cancel, copied ? *copied : count, tree);
  const std::string dest = destination ? destination : "";
  if (copier.Check(record, dest) != 0) return -1;
  const ProgressStage stage("Copying from the CD", copier.Bytes(), ProgressUnit::Bytes);
  return copier.Copy(record, dest);
}

std::string Copied_Text(const CopyCount& copied) {
  char done[80];
  std::snprintf(done, sizeof done, "Copied %lu file%s (%llu bytes) from CD to disk",
                static_cast<unsigned long>(copied.files), copied.files == 1 ? "" : "s",
                static_cast<unsigned long long>(copied.bytes));
  return done;
}
