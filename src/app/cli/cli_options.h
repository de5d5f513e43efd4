#pragma once
// The command line of starloom-cli.
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct CliOptions {
  std::string command;  // devices, disc, fix, blank, add-session, verify, write-image, ls, extract
  std::optional<std::string> work;
  int mode = 0;  // a CDSetup_T Image_Mode: direct by default
  std::optional<std::string> writer;  // A:T:L
  bool last_session = false;
  bool ignore_previous = false;
  bool cleanup = false;
  bool full_blank = false;  // blank: every block, not only the table of contents
  // add-session: a CDSetup_T Long_Names; Names_As_Disc unless --plain-iso or --long-names (the last
  // of the two given counts).
  uint8_t long_names = 2;
  int session = 0;       // ls, extract: the session counted from 1; 0 the last
  std::string cd_path;   // ls (empty: the root), extract
  std::string dest;      // extract: the directory on disk
  std::optional<std::string> system_id, volume_id, publisher_id, preparer_id;
  std::optional<char> drive;  // verify: the drive letter the files are read through
  std::string image_file;     // write-image
  std::vector<std::pair<std::string, std::string>> items;  // SOURCE=CDPATH
  // The progress line on standard error: -1 when standard error is a terminal, 1 always (--progress),
  // 0 never (--quiet); the last of the two given counts.
  int progress = -1;
  bool help = false;
};

extern const char* const Cli_Usage;

// Parses argv; on unusable arguments returns false with the reason in error.
bool Parse_Cli(int argc, char** argv, CliOptions& out, std::string& error);
// "A:T:L" into its three numbers.
bool Parse_Writer_Address(const std::string& text, int& adapter, int& target, int& lun);
