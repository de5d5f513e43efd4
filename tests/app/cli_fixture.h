#pragma once
// starloom-cli as a user runs it: the built program (STARLOOM_CLI_PATH) in a subprocess, with the
// virtual writer alone on the bus, its disc, work directories and sources in a temporary folder.
#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/iso_readers.h"
#include "common/temp_dir.h"
#include "e2e_checks.h"

extern char** environ;

namespace fs = std::filesystem;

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

class CliFixture : public ::testing::Test {
protected:
  // The program with the virtual writer alone on the bus, its disc and the home folder (so the
  // default work directory) in the temporary folder; extra settings ("NAME=value") go first.
  Outcome Run(const std::vector<std::string>& args, const std::vector<std::string>& extra = {},
              const std::function<void(const std::string&, pid_t)>& watch = {}) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      if (name.rfind("STARLOOM_", 0) != 0 && name != "HOME" && name != "XDG_DATA_HOME") env[name] = entry;
    }
    std::vector<std::string> settings = {"STARLOOM_SG=off", "STARLOOM_VIRTUAL_SETTLE=0",
                                         "STARLOOM_VIRTUAL_DISC=" + Disc().string(), "HOME=" + dir.str()};
    settings.insert(settings.end(), extra.begin(), extra.end());
    for (const std::string& e : settings) env[e.substr(0, e.find('='))] = e;
    std::vector<std::string> envp, argv = {STARLOOM_CLI_PATH};
    for (const auto& [name, entry] : env) envp.push_back(entry);
    argv.insert(argv.end(), args.begin(), args.end());
    return Outcome{iso::Run_Program(argv, envp, watch)};
  }

  fs::path Disc() const { return dir / "disc.img"; }
  std::string Work(const std::string& name) const { return (dir / name).string(); }
  std::string Put(const std::string& rel, const std::string& bytes) { return dir.Write("src/" + rel, bytes).string(); }
  std::string Check(uint32_t start, const e2e::Files& files, const fs::path& disc = {}) {
    return e2e::Check_Session(disc.empty() ? Disc() : disc, start, files, dir / "check");
  }
  // Start blocks of the sessions as "starloom-cli disc" lists their first tracks.
  std::vector<uint32_t> Session_Starts() {
    std::vector<uint32_t> starts;
    const Outcome o = Run({"disc"});
    EXPECT_EQ(o.status, 0) << o.err;
    int track = 0;
    long start = 0;
    std::map<int, long> tracks;
    for (const std::string& l : o.Lines())
      if (std::sscanf(l.c_str(), "      track %d: start %ld", &track, &start) == 2) tracks[track] = start;
    for (const auto& [number, at] : tracks) starts.push_back(uint32_t(at));
    return starts;
  }

  TempDir dir;
};

