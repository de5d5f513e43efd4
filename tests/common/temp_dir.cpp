/*
 * Makes a uniquely named folder below the system's temporary directory and removes it with the
 * object; Read_File gives a file's bytes, empty if it cannot be opened.
 */
#include "common/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "starloom-test-XXXXXX").string();
  // mkdtemp fills in the X's in place, so tmpl holds the real name only afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  root = tmpl;
}

TempDir::~TempDir() {
  // With an error code, remove_all reports failure without throwing from the destructor.
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

std::filesystem::path TempDir::Write(const std::string& rel, const std::string& bytes) const {
  const auto p = root / rel;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

std::string Read_File(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
