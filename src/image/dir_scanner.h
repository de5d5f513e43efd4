#pragma once
// Lists source directories ahead of the collect on a few threads: each entry's name, what fstatat
// says of it and, for a regular file, whether the effective user may read it. The walk asks for a
// directory's subdirectories as soon as it has its listing, in its own depth-first order, and the
// threads take the request the walk will reach first. The threads say nothing: every failure comes
// back with its number for the walk to tell when it reaches that entry, as if it had asked then.
#include <sys/stat.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class DirScanner {
public:
  struct Entry {
    std::string name;
    struct stat st;
    int stat_error = 0;     // fstatat failed with this number
    bool dangling = false;  // ... and the name is a symbolic link that leads nowhere
    int access_error = 0;   // a regular file the effective user may not read: faccessat's number
  };
  struct Listing {
    int open_error = 0;  // the directory could not be opened: nothing else is filled
    std::vector<Entry> entries;
    int end_error = 0;  // readdir or closedir failed with this number after the entries
  };
  // Where a directory lies in the walk: the positions of its ancestors' entries, from the top.
  using Place = std::vector<uint32_t>;

  // threads: 0 lists nothing ahead; every Take then lists on the caller's thread.
  explicit DirScanner(unsigned threads);
  ~DirScanner();  // drops what was asked and not taken; waits for the listings under way
  DirScanner(const DirScanner&) = delete;
  DirScanner& operator=(const DirScanner&) = delete;

  // Asks for the listing of path, which the walk reaches at place.
  void Request(const std::string& path, const Place& place);
  // The listing of path at place: the one asked for, or made now.
  Listing Take(const std::string& path, const Place& place);

  static Listing List(const std::string& path);

private:
  enum class State : uint8_t { Queued, Running, Done };
  struct Job {
    std::string path;
    State state = State::Queued;
    Listing listing;
  };
  void Run();

  std::map<Place, Job> jobs;  // by place: the first queued one is the one the walk needs soonest
  std::mutex lock;
  std::condition_variable work, done;
  bool stopping = false;
  std::vector<std::thread> threads;
};
