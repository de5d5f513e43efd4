#pragma once
// The drive's claim on its disc: an exclusive advisory lock (flock) on the image file, held for as
// long as the drive exists. The system drops it when the process ends, however it ends, so a killed
// program never leaves a disc claimed; a second drive over the same file, in this process or
// another, does not get it.
#include <sys/types.h>

#include <string>

class DiscClaim {
public:
  DiscClaim() = default;
  ~DiscClaim() { Release(); }
  DiscClaim(const DiscClaim&) = delete;
  DiscClaim& operator=(const DiscClaim&) = delete;

  // Locks the image, first making it (empty) and its folders when it is not there: a missing image
  // is a blank disc, and an empty one still is. 0, or -1 with errno (EWOULDBLOCK: another holds it).
  int Take(const std::string& path);
  void Release();
  // Whether the file at path is the one this claim holds (a tray swap may have put another there).
  bool Covers(const std::string& path) const;

private:
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
};

// Who holds a lock on a file, where the system tells it: pid 0 when nobody can be found.
struct LockHolder {
  pid_t pid = 0;
  std::string name;  // the process's command name, when it can be read
};
LockHolder Find_Lock_Holder(const std::string& path);

// The pid of the first lock holder that /proc/locks text lists on that file; 0 when none does.
pid_t Lock_Holder_In(const std::string& locks, dev_t device, ino_t inode);
// /proc/PID/comm without its newline; empty when it cannot be read.
std::string Process_Name(pid_t pid);
