/*
 * Forks a child that answers through a pipe, then sleeps until killed.
 */
#include "common/holder_child.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

HolderChild Start_Holder(const std::function<bool()>& take) {
  HolderChild child;
  int ready[2];
  if (::pipe(ready) != 0) return child;
  child.pid = ::fork();
  if (child.pid == 0) {
    ::close(ready[0]);
    const char answer = take() ? '1' : '0';
    (void)!::write(ready[1], &answer, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char answer = 0;
  // A child that dies unreported gives end of file, so holds stays false.
  if (child.pid > 0 && ::read(ready[0], &answer, 1) == 1) child.holds = answer == '1';
  ::close(ready[0]);
  return child;
}

void Kill_Holder(pid_t& pid) {
  // kill() on -1 would signal every process the caller may signal.
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
}
