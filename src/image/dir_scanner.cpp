// The threads that list source directories ahead of the collect.
#include "image/dir_scanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

DirScanner::DirScanner(unsigned count) {
  try {
    for (unsigned i = 0; i < count; ++i) threads.emplace_back([this] { Run(); });
  } catch (...) {
    // Fewer threads, or none: Take lists what no thread does.
  }
}

DirScanner::~DirScanner() {
  {
    std::lock_guard<std::mutex> guard(lock);
    stopping = true;
  }
  work.notify_all();
  for (std::thread& t : threads) t.join();
}

DirScanner::Listing DirScanner::List(const std::string& path) {
  Listing l;
  DIR* dir = opendir(path.c_str());
  if (!dir) {
    l.open_error = errno;
    return l;
  }
  // Entries are looked at relative to the open directory, so no full path is resolved again.
  const int dir_fd = dirfd(dir);
  errno = 0;
  while (const dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    Entry& entry = l.entries.emplace_back();
    entry.name = e->d_name;
    if (fstatat(dir_fd, e->d_name, &entry.st, 0) != 0) {
      entry.stat_error = errno;
      struct stat link;
      entry.dangling = entry.stat_error == ENOENT && fstatat(dir_fd, e->d_name, &link, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISLNK(link.st_mode);
    } else if (S_ISREG(entry.st.st_mode) && faccessat(dir_fd, e->d_name, R_OK, AT_EACCESS) != 0) {
      entry.access_error = errno;
    }
    errno = 0;
  }
  l.end_error = errno;
  if (closedir(dir) != 0 && l.end_error == 0) l.end_error = errno;
  return l;
}

void DirScanner::Request(const std::string& path, const Place& place) {
  if (threads.empty()) return;
  {
    std::lock_guard<std::mutex> guard(lock);
    Job& job = jobs[place];
    job.path = path;
    job.state = State::Queued;
  }
  work.notify_one();
}

DirScanner::Listing DirScanner::Take(const std::string& path, const Place& place) {
  std::unique_lock<std::mutex> guard(lock);
  const auto it = jobs.find(place);
  if (it == jobs.end() || it->second.path != path || it->second.state == State::Queued) {
    // Not asked for, or not begun: listed here rather than waited for.
    if (it != jobs.end() && it->second.state == State::Queued) jobs.erase(it);
    guard.unlock();
    return List(path);
  }
  done.wait(guard, [&] { return it->second.state == State::Done; });
  Listing l = std::move(it->second.listing);
  jobs.erase(it);
  return l;
}

void DirScanner::Run() {
  std::unique_lock<std::mutex> guard(lock);
  for (;;) {
    auto next = jobs.end();
    work.wait(guard, [&] {
      if (stopping) return true;
      for (auto it = jobs.begin(); it != jobs.end(); ++it)
        if (it->second.state == State::Queued) {
          next = it;
          return true;
        }
      return false;
    });
    if (stopping) return;
    next->second.state = State::Running;
    const std::string path = next->second.path;
    guard.unlock();
    Listing l = List(path);
    guard.lock();
    // std::map keeps its nodes in place: the job is where it was, and only its taker erases it.
    next->second.listing = std::move(l);
    next->second.state = State::Done;
    done.notify_all();
  }
}
