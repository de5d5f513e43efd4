#pragma once
// A source folder with the names, modes and times a Linux user keeps, made into a session by
// genisoimage -R -J, and the Rock Ridge NM entries of such an image rewritten in place so a test can
// hand the readers names no honest recorder writes.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "common/iso_readers.h"
#include "common/temp_dir.h"
#include "iso9660/iso9660_types.h"

namespace long_names {

namespace fs = std::filesystem;

struct SourceFile {
  std::string path;  // below the source folder; a trailing "/" marks a directory
  std::string bytes;
  unsigned mode;
  int64_t mtime;  // seconds since 1970 UTC
};

// Long, mixed case, spaces, UTF-8, a deep file; modes other than the umask gives; distinct times.
inline std::vector<SourceFile> Files() {
  return {
      {"My Long Notes File.text", "long notes\n", 0640, 981173106},
      {"docs/", "", 0750, 1009843199},
      {"docs/Ünïcode naïve.md", std::string(5000, 'u'), 0604, 1234567890},
      {"docs/sub dir/", "", 0700, 1111111111},
      {"docs/sub dir/deep file.bin", std::string(70000, 'd'), 0600, 1300000000},
      {"xx_escape.txt", "would land beside the destination\n", 0644, 1400000000},
  };
}

// Makes the folder: files first, then every mode and time, directories last (deepest first), so
// making their contents does not change them.
inline bool Make_Source(const fs::path& root) {
  const std::vector<SourceFile> files = Files();
  fs::create_directories(root);
  for (const SourceFile& f : files) {
    if (f.path.back() == '/') {
      fs::create_directories(root / f.path);
    } else {
      fs::create_directories((root / f.path).parent_path());
      FILE* out = std::fopen((root / f.path).c_str(), "wb");
      if (!out) return false;
      std::fwrite(f.bytes.data(), 1, f.bytes.size(), out);
      std::fclose(out);
    }
  }
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    const fs::path p = root / it->path;
    if (chmod(p.c_str(), it->mode) != 0) return false;
    const struct timespec times[2] = {{time_t(it->mtime), 0}, {time_t(it->mtime), 0}};
    if (utimensat(AT_FDCWD, p.c_str(), times, 0) != 0) return false;
  }
  return true;
}

// genisoimage -R -J over root, its extents from block start (a first session: 0).
inline bool Make_Image(const fs::path& root, const fs::path& image, int32_t start = 0) {
  std::vector<std::string> argv = {"genisoimage", "-quiet", "-R", "-J", "-o", image.string()};
  if (start != 0) argv.insert(argv.end(), {"-C", "0," + std::to_string(start)});
  argv.push_back(root.string());
  return iso::Run_Program(argv).status == 0;
}

// Replaces the whole NM entry that names `name` (its 5 header bytes and the name) by `entry`, which
// must take the same number of bytes; the records around it stay as they are. The count replaced.
inline int Patch_NM(const fs::path& image, const std::string& name, const std::string& entry) {
  std::string bytes = Read_File(image);
  const std::string key = std::string("NM") + char(5 + name.size()) + '\x01' + '\x00' + name;
  if (entry.size() != key.size()) return 0;
  int patched = 0;
  for (size_t at = bytes.find(key); at != std::string::npos; at = bytes.find(key, at + 1)) {
    bytes.replace(at, entry.size(), entry);
    ++patched;
  }
  FILE* out = std::fopen(image.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
  return patched;
}

// An NM entry naming `name` over `room` bytes: NM itself, then a PD padding entry over the rest.
inline std::string NM_Entry(const std::string& name, size_t room) {
  std::string e = std::string("NM") + char(5 + name.size()) + '\x01' + '\x00' + name;
  if (e.size() < room) {
    const size_t pad = room - e.size();  // at least 4: the PD header
    e += std::string("PD") + char(pad) + '\x01' + std::string(pad - 4, '\0');
  }
  return e;
}

}  // namespace long_names
