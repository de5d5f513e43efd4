#pragma once
// starloom-cli as a user runs it, for the command-line tests: the built program (STARLOOM_CLI_PATH) in
// a subprocess, with the virtual writer alone on the bus, its disc and the home folder where the test
// says, no settle time, and the test's own environment otherwise.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/iso_readers.h"

extern char** environ;

namespace cli {

// What the program did: its exit status (-1 when killed by a signal or not started) and both streams.
struct Outcome : iso::Run {
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
};

inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The program's whole environment: this process's, less every STARLOOM_ setting and the home folders,
// then the virtual writer's disc and the home folder, then the extra settings ("NAME=value"), each
// replacing one of the same name.
inline std::vector<std::string> Environment(const std::filesystem::path& disc, const std::filesystem::path& home,
                                            const std::vector<std::string>& extra = {}) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (name.rfind("STARLOOM_", 0) != 0 && name != "HOME" && name != "XDG_DATA_HOME") env[name] = entry;
  }
  std::vector<std::string> settings = {"STARLOOM_SG=off", "STARLOOM_VIRTUAL_SETTLE=0",
                                       "STARLOOM_VIRTUAL_DISC=" + disc.string(), "HOME=" + home.string()};
  settings.insert(settings.end(), extra.begin(), extra.end());
  for (const std::string& e : settings) env[e.substr(0, e.find('='))] = e;
  std::vector<std::string> out;
  for (const auto& [name, entry] : env) out.push_back(entry);
  return out;
}

// Runs starloom-cli with args in that environment; a wrapper (a command and its arguments, such as a
// time limit) goes in front of the program. watch sees standard output each time it grows.
inline Outcome Run(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const std::function<void(const std::string&, pid_t)>& watch = {},
                   const std::vector<std::string>& wrapper = {}) {
  std::vector<std::string> argv = wrapper;
  argv.push_back(STARLOOM_CLI_PATH);
  argv.insert(argv.end(), args.begin(), args.end());
  return Outcome{iso::Run_Program(argv, env, watch)};
}

}  // namespace cli
