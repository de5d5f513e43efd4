#pragma once
// What the end-to-end tests ask of a written disc: every outside ISO 9660 reader, at the session's
// start, lists exactly the expected tree and extracts exactly the expected bytes.
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/iso_readers.h"
#include "common/temp_dir.h"

namespace e2e {

// CD path ("/DOCS/README.TXT") to the bytes the file must hold.
using Files = std::map<std::string, std::string>;

// n bytes that differ from file to file, so a misplaced extent cannot go unnoticed.
inline std::string Bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = char(gen());
  return out;
}

// The status lines of a job that writes a session, after the sources are added: written direct, or
// through a new image file.
inline const std::vector<std::string> Direct_Lines_After_Adding = {"Creating and writing the image file",
                                                                   "Finished writing image"};
inline const std::vector<std::string> Image_Lines_After_Adding = {"Creating image file to write to the CD",
                                                                  "Finished writing image",
                                                                  "Cutting the CD",
                                                                  "CD has been cut",
                                                                  "Finished writing the image to CD"};

// The job's status lines for these sources, then the given ones.
inline std::vector<std::string> Job_Lines(const std::vector<std::string>& adding,
                                          const std::vector<std::string>& after) {
  std::vector<std::string> lines = {"Creating DB of files to copy"};
  for (const std::string& source : adding) lines.push_back("Adding " + source);
  lines.insert(lines.end(), after.begin(), after.end());
  return lines;
}

// Nothing was written on the virtual disc: its image is empty (the drive's claim made it) or not
// there, and there is no table of contents.
inline bool Disc_Untouched(const std::filesystem::path& disc) {
  std::error_code ec;
  const bool empty = !std::filesystem::exists(disc) || std::filesystem::file_size(disc, ec) == 0;
  return empty && !ec && !std::filesystem::exists(disc.string() + ".toc");
}

// The tree the readers must list for these files: the files and every directory above them.
inline iso::Tree Tree_Of(const Files& files) {
  iso::Tree tree;
  for (const auto& [path, bytes] : files) {
    tree[path] = iso::Entry{false, bytes.size()};
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
      tree[path.substr(0, slash)] = iso::Entry{true, 0};
  }
  return tree;
}

// Every regular file under root, named as the readers name it: upper case, no ";N", no empty
// extension's dot.
inline Files Files_Under(const std::filesystem::path& root) {
  Files out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::string name;
    for (const auto& part : std::filesystem::relative(it->path(), root)) {
      std::string p = part.string();
      if (const size_t semi = p.find(';'); semi != std::string::npos) p.resize(semi);
      if (!p.empty() && p.back() == '.') p.pop_back();
      for (char& c : p) c = char(std::toupper(static_cast<unsigned char>(c)));
      name += "/" + p;
    }
    out[name] = Read_File(it->path());
  }
  return out;
}

// Empty when xorriso at the session's start, and isoinfo, isovfy, bsdtar, iso-info and xorriso on a
// view of that session, read it without complaint as exactly `files`, and both xorriso and bsdtar
// extract exactly their bytes; otherwise what differs. scratch receives the views and extractions.
inline std::string Check_Session(const std::filesystem::path& disc, uint32_t start, const Files& files,
                                 const std::filesystem::path& scratch) {
  namespace fs = std::filesystem;
  std::string problems;
  const iso::Tree tree = Tree_Of(files);
  const std::string at = " (session at block " + std::to_string(start) + ")";
  const iso::Result x = iso::Xorriso(disc, start);
  if (!x.ok) problems += "xorriso -load sbsector failed" + at + ":\n" + x.run.out + x.run.err;
  if (x.tree != tree) problems += "xorriso tree" + at + ":\n" + iso::Describe(x.tree) + "expected:\n" + iso::Describe(tree);

  std::error_code ec;
  fs::create_directories(scratch, ec);
  const fs::path view = scratch / "view.iso";
  if (!iso::Session_View(disc, {}, start, view)) return problems + "no view of the session" + at + "\n";
  problems += iso::Check_All(view, tree);

  const fs::path by_xorriso = scratch / "xorriso.out", by_bsdtar = scratch / "bsdtar.out";
  fs::remove_all(by_xorriso, ec);
  fs::remove_all(by_bsdtar, ec);
  if (iso::Extract_Xorriso(disc, by_xorriso, start) != 0 || Files_Under(by_xorriso) != files)
    problems += "xorriso extracts other bytes" + at + "\n";
  if (iso::Extract_Bsdtar(view, by_bsdtar) != 0 || Files_Under(by_bsdtar) != files)
    problems += "bsdtar extracts other bytes" + at + "\n";
  fs::remove_all(by_xorriso, ec);
  fs::remove_all(by_bsdtar, ec);
  fs::remove(view, ec);
  return problems;
}

}  // namespace e2e
