// Drive letters that stand for host directories: "C" and the mounted CD file systems.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <unordered_map>

#include "image/verify_reader.h"
#include "image/writer_drive.h"
#include "platform/host/drive_table.h"

std::string Shown_Name(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (c == 0 || c == ';') break;
    out += (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
  }
  if (out.size() > 1 && out.back() == '.') out.pop_back();
  return out;
}

namespace {

// The names of one host directory by the name a CD drive shows for them: the first of its
// entries in listing order for each shown name. The directory's identity and change time tell
// when the listing no longer holds.
struct DirIndex {
  dev_t device = 0;
  ino_t inode = 0;
  timespec changed{};
  std::unordered_map<std::string, std::string> names;

  bool Holds_For(const struct stat& st) const {
    return st.st_dev == device && st.st_ino == inode && st.st_mtim.tv_sec == changed.tv_sec &&
           st.st_mtim.tv_nsec == changed.tv_nsec;
  }
};

// Lists dir into index; false when it cannot be listed.
bool Index_Dir(const std::string& dir, DirIndex& index) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return false;
  DIR* listing = opendir(dir.c_str());
  if (!listing) return false;
  index = DirIndex{st.st_dev, st.st_ino, st.st_mtim, {}};
  while (const dirent* e = readdir(listing)) index.names.emplace(Shown_Name(e->d_name), e->d_name);
  closedir(listing);
  return true;
}

class HostReader final : public CDFileReader {
public:
  explicit HostReader(std::string root) : root(std::move(root)) {}
  ~HostReader() override { Close(); }

  int16_t Open(const char* name) override {
    Close();
    const char* p = name;
    if (p[0] && p[1] == ':') p += 2;
    std::string path = root == "/" ? std::string() : root;
    while (*p) {
      while (*p == '\\' || *p == '/') ++p;
      const char* end = p;
      while (*end && *end != '\\' && *end != '/') ++end;
      if (end == p) break;
      const std::string component(p, end);
      // A CD name never climbs out of its drive.
      if (component == "." || component == "..") return -1;
      path = Find_Entry(path.empty() ? "/" : path, component);
      if (path.empty()) return -1;
      if (path.rfind("//", 0) == 0) path.erase(0, 1);
      p = end;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    file = std::fopen(path.c_str(), "rb");
    return file ? 0 : -1;
  }

  int32_t Read(uint8_t* buffer, uint32_t n) override {
    if (!file) return -1;
    const size_t got = std::fread(buffer, 1, n, file);
    if (got < n && std::ferror(file)) return -1;
    return int32_t(got);
  }

  int16_t Close() override {
    if (!file) return 0;
    const int closed = std::fclose(file);
    file = nullptr;
    return closed == 0 ? 0 : -1;
  }

private:
  // The entry of dir that stands for component, or an empty text. A CD file system mounted on
  // Linux shows "README.TXT;1" as "readme.txt" or as recorded; a name not there as asked is looked
  // up in the directory's index, listed once for the reader's life unless the directory changes.
  std::string Find_Entry(const std::string& dir, const std::string& component) {
    const std::string exact = dir + "/" + component;
    struct stat st;
    if (stat(exact.c_str(), &st) == 0) return exact;
    if (stat(dir.c_str(), &st) != 0) return std::string();
    DirIndex& index = indexes[dir];
    if (!index.Holds_For(st) && !Index_Dir(dir, index)) {
      indexes.erase(dir);
      return std::string();
    }
    const auto found = index.names.find(Shown_Name(component));
    return found == index.names.end() ? std::string() : dir + "/" + found->second;
  }

  std::string root;
  std::unordered_map<std::string, DirIndex> indexes;  // by the directory's host path
  std::FILE* file = nullptr;
};

// A drive letter that names no drive: nothing can be opened on it.
class NoDrive final : public CDFileReader {
public:
  int16_t Open(const char*) override { return -1; }
  int32_t Read(uint8_t*, uint32_t) override { return -1; }
  int16_t Close() override { return 0; }
};

}  // namespace

std::unique_ptr<CDFileReader> Make_Host_Reader(const char* root) { return std::make_unique<HostReader>(root); }

std::unique_ptr<CDFileReader> Make_CD_Reader(int drive, const DriveTable& drives, const DeviceInfo_C& writer) {
  const Drive* d = drives.Find(drive);
  if (!d) return std::make_unique<NoDrive>();
  if (d->kind == DriveKind::Writer) return Make_Writer_Drive_Reader(writer);
  return Make_Host_Reader(d->path.c_str());
}
