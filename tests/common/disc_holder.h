#pragma once
// Another program that has a virtual disc: a child process with a virtual writer of its own over
// the disc, kept until the test kills it.
#include <sys/types.h>

#include <filesystem>

class DiscHolder {
public:
  // Returns once the child's drive has tried to claim the disc.
  explicit DiscHolder(const std::filesystem::path& disc);
  ~DiscHolder() { Kill(); }
  DiscHolder(const DiscHolder&) = delete;
  DiscHolder& operator=(const DiscHolder&) = delete;

  pid_t Pid() const { return pid; }
  bool Holds() const { return holds; }  // the child's drive claimed the disc
  // SIGKILL, as a crash or the OOM killer ends a program, and the child reaped.
  void Kill();

private:
  pid_t pid = -1;
  bool holds = false;
};
