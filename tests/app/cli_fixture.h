#pragma once
// starloom-cli as a user runs it: the built program (STARLOOM_CLI_PATH) in a subprocess, with the
// virtual writer alone on the bus, its disc, work directories and sources in a temporary folder.
#include <signal.h>
#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_runner.h"
#include "common/iso_readers.h"
#include "common/temp_dir.h"
#include "e2e_checks.h"

namespace fs = std::filesystem;
using cli::Has;
using cli::Outcome;

class CliFixture : public ::testing::Test {
protected:
  // The program with the virtual writer alone on the bus, its disc and the home folder (so the
  // default work directory) in the temporary folder; extra settings ("NAME=value") replace those.
  Outcome Run(const std::vector<std::string>& args, const std::vector<std::string>& extra = {},
              const std::function<void(const std::string&, pid_t)>& watch = {}) {
    std::vector<std::string> settings = dialect;
    settings.insert(settings.end(), extra.begin(), extra.end());
    return cli::Run(args, cli::Environment(Disc(), dir.path(), settings), watch);
  }

  // Runs the program and sends it SIGINT once its standard output holds line (with its newline);
  // sent tells whether it did.
  Outcome Run_Interrupted(const std::vector<std::string>& args, const std::vector<std::string>& extra,
                          const std::string& line, bool& sent) {
    sent = false;
    return Run(args, extra, [&](const std::string& out, pid_t child) {
      if (!sent && Has(out, line + "\n")) {
        sent = true;
        kill(child, SIGINT);
      }
    });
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
  std::vector<std::string> dialect;  // the virtual writer's command set, when not its default
};

// The same test under each command set of the virtual writer: "vendor" (its default) and "mmc".
class DialectCliFixture : public CliFixture, public ::testing::WithParamInterface<std::string> {
protected:
  DialectCliFixture() {
    if (Mmc()) dialect = {"STARLOOM_VIRTUAL_DIALECT=mmc"};
  }
  bool Mmc() const { return GetParam() == "mmc"; }
  // The value the test expects under this test's command set.
  template <typename T>
  T Per_Dialect(T vendor, T mmc) const {
    return Mmc() ? mmc : vendor;
  }
};

#define STARLOOM_BOTH_DIALECTS(suite)                                                                  \
  INSTANTIATE_TEST_SUITE_P(Dialects, suite, ::testing::Values(std::string("vendor"), std::string("mmc")), \
                           [](const ::testing::TestParamInfo<std::string>& info) { return info.param; })

