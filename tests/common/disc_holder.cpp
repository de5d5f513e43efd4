#include "common/disc_holder.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "virtual_writer/virtual_writer.h"

DiscHolder::DiscHolder(const std::filesystem::path& disc) {
  int ready[2];
  if (::pipe(ready) != 0) return;
  pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    VirtualWriterConfig config;
    config.disc_path = disc.string();
    config.settle_ms = 0;
    VirtualWriter writer(config);
    const char answer = writer.Claimed() ? '1' : '0';
    (void)!::write(ready[1], &answer, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char answer = 0;
  if (pid > 0 && ::read(ready[0], &answer, 1) == 1) holds = answer == '1';
  ::close(ready[0]);
}

void DiscHolder::Kill() {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
}
