#pragma once
// Outside ISO 9660 readers run on an image, so tests can check that what the program writes is read
// the same way by tools that owe it nothing: xorriso, isoinfo, isovfy, bsdtar and iso-info.
//
// Paths in a tree are absolute, upper case, without version suffix or an empty extension's dot
// ("/DOCS/README.TXT"), so the trees of the different tools compare equal.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace iso {

struct Entry {
  bool dir = false;
  uint64_t size = 0;  // files only; directories 0
  bool operator==(const Entry&) const = default;
};
using Tree = std::map<std::string, Entry>;

struct Run {
  int status = -1;  // exit status, or -1 when the program could not be started or was killed
  std::string out;
  std::string err;
};

// Runs a program (no shell) and collects its output.
Run Run_Program(const std::vector<std::string>& argv);
// The same with env ("NAME=value" each) as the program's whole environment; watch, when set, sees
// standard output each time it grows and may signal the child.
Run Run_Program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                const std::function<void(const std::string& out, pid_t child)>& watch = {});

struct Result {
  Run run;
  Tree tree;
  bool ok = false;  // the tool exited 0, reported no problem, and its listing could be read
};

// image: an ISO 9660 file whose descriptors sit at block 16 of the file. For a later session of a
// disc image use session_start (xorriso reads the session where it is) or make a Session_View.
Result Xorriso(const std::filesystem::path& image, uint32_t session_start = 0);
Result Isoinfo(const std::filesystem::path& image);
Result Bsdtar(const std::filesystem::path& image);
Result Iso_Info(const std::filesystem::path& image);
// isovfy has no listing; ok when it finds no errors. Its whole report is in run.out.
Result Isovfy(const std::filesystem::path& image);

// All five; an empty text when every tool read the image cleanly and produced the same tree as
// `expected`, otherwise a description of every difference.
std::string Check_All(const std::filesystem::path& image, const Tree& expected);

// Extracts every file into dest (created); 0 / -1.
int Extract_Xorriso(const std::filesystem::path& image, const std::filesystem::path& dest,
                    uint32_t session_start = 0);
int Extract_Bsdtar(const std::filesystem::path& image, const std::filesystem::path& dest);
// One file's bytes through isoinfo -x and iso-read; path as in a Tree. false when the tool failed.
bool Read_Isoinfo(const std::filesystem::path& image, const std::string& path, std::string& bytes);
bool Read_Iso_Read(const std::filesystem::path& image, const std::string& path, std::string& bytes);

// A file that shows one session of a disc to tools that only read block 16: a sparse copy of the
// disc with the descriptor set (block 16 to the terminator) taken from the session at session_start.
// Extents stay absolute, so files of earlier sessions are found where they lie. With no disc (empty
// path), the image file is placed at session_start in an otherwise empty sparse file.
bool Session_View(const std::filesystem::path& disc, const std::filesystem::path& image_or_empty,
                  uint32_t session_start, const std::filesystem::path& out);

// The tree of a host directory as the tools would show it (names upper-cased, sizes of files).
Tree Host_Tree(const std::filesystem::path& root);

std::string Describe(const Tree& tree);

}  // namespace iso
