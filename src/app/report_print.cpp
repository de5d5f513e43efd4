#include "app/report_print.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {
// The printer as a text stream: every "\n" becomes "\r\n", as the original's text mode did.
class Printer {
public:
  ~Printer() { Close(); }

  bool Open() {
    const char* setting = std::getenv("STARLOOM_PRINTER");
    const std::string target = setting && *setting ? setting : "|lp";
    if (target[0] != '|') {
      fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      return fd >= 0;
    }
    std::vector<std::string> words;
    std::istringstream in(target.substr(1));
    for (std::string w; in >> w;) words.push_back(w);
    if (words.empty()) {
      errno = ENOENT;
      return false;
    }
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], STDIN_FILENO);
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[0]);
    if (rc != 0) {
      ::close(pipe_fds[1]);
      child = -1;
      errno = rc;
      return false;
    }
    fd = pipe_fds[1];
    command = words[0];
    // A printer command that exits early must fail the write, not kill the program.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old_pipe);
    pipe_handler_saved = true;
    return true;
  }

  bool Write(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
      if (c == '\n') out += '\r';
      out += c;
    }
    size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }

  // Closes the printer and waits for its command; false, with the cause queued, when the close
  // failed or the command did not end with exit status 0.
  bool Close() {
    bool ok = true;
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
      Problem_Occurred(ErrQ, "Unable to close the printer");
      ok = false;
    }
    fd = -1;
    if (child > 0) {
      int status = 0;
      pid_t r;
      while ((r = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
      }
      child = -1;
      if (r > 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        char text[160];
        if (WIFSIGNALED(status))
          std::snprintf(text, sizeof text, "The printer command %.24s was ended by signal %d", command.c_str(),
                        WTERMSIG(status));
        else
          std::snprintf(text, sizeof text, "The printer command %.24s ended with exit status %d", command.c_str(),
                        WEXITSTATUS(status));
        User_Message(ErrQ, text);
        ok = false;
      }
    }
    if (pipe_handler_saved) sigaction(SIGPIPE, &old_pipe, nullptr);
    pipe_handler_saved = false;
    return ok;
  }

private:
  int fd = -1;
  pid_t child = -1;
  std::string command;  // the printer command's program, for messages
  struct sigaction old_pipe = {};
  bool pipe_handler_saved = false;
};
}  // namespace

void Print_Report(ReportList* list, WindowHandle owner) {
  Printer printer;
  if (!printer.Open()) {
    Problem_Occurred(ErrQ, "Unable to open the printer");
    Show_Errors(owner);
    return;
  }
  // Every write is checked, the heading and the form feed too, and so are the close and the
  // printer command's exit status: a report that did not reach the printer is never silent.
  auto stop = [&] {
    printer.Close();
    Show_Errors(owner);
  };
  const std::time_t now = std::time(nullptr);
  char when[32] = {};
  ctime_r(&now, when);  // the 24-character form with its newline
  if (!printer.Write(std::string("STARLOOM Report for ") + when + "\n\r\n\r")) {
    User_Message(ErrQ, "Unable to print line in report");
    return stop();
  }
  const int count = list ? list->Count() : 0;
  for (int i = 0; i < count; ++i) {
    std::string line;
    if (list->Get_Line(i, line) != 0) {
      Program_Error(ErrQ, "Failure to get line in report");
      return stop();
    }
    if (!printer.Write(line + "\n\r")) {
      User_Message(ErrQ, "Unable to print line in report");
      return stop();
    }
  }
  if (!printer.Write("\f")) User_Message(ErrQ, "Unable to print line in report");
  stop();
}

void Clear_Report(ReportList* list) {
  if (list) list->Clear();
}
