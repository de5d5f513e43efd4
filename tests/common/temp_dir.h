#pragma once
// A temporary folder that exists for one test and is removed with everything in it afterwards.
#include <filesystem>
#include <string>

class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return root; }
  std::string str() const { return root.string(); }
  std::filesystem::path operator/(const std::string& name) const { return root / name; }
  // Writes a file (making its folders) and returns its path.
  std::filesystem::path Write(const std::string& rel, const std::string& bytes) const;

private:
  std::filesystem::path root;
};

std::string Read_File(const std::filesystem::path& p);
