#pragma once
// Another program that has something (a disc, a device node): a child process that takes it, says
// whether it got it, and keeps it until killed.
#include <sys/types.h>

#include <functional>

struct HolderChild {
  pid_t pid = -1;      // -1 when no child could be made
  bool holds = false;  // take() succeeded in the child
};

// Forks; the child runs take(), reports, and waits to be killed. Returns once the child has reported.
HolderChild Start_Holder(const std::function<bool()>& take);

// SIGKILL, as a crash or the OOM killer ends a program, and the child reaped; pid becomes -1.
void Kill_Holder(pid_t& pid);
