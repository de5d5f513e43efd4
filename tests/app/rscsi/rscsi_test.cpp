// An unmodified burning program, Debian's wodim, talks to the virtual writer through
// starloom-rscsi: its remote shell (RSH) is a shim that drops the host and runs the command here,
// and RSCSI names the built program, as a user would set up a remote target.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/disc_holder.h"
#include "common/iso_readers.h"
#include "common/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class RscsiWodim : public ::testing::Test {
protected:
  void SetUp() override {
    if (iso::Run_Program({"wodim", "-version"}).status != 0)
      GTEST_SKIP() << "wodim is not available (Debian package wodim)";
    // The remote shell as the client calls it: RSH host -l user command. The command goes to a
    // shell, as a remote one would take it.
    shim = dir.Write("rsh", "#!/bin/sh\nshift 3\nexec /bin/sh -c \"$1\"\n");
    chmod(shim.c_str(), 0755);
  }

  std::vector<std::string> Environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("STARLOOM_", 0) != 0) env.push_back(*e);
    env.push_back("STARLOOM_VIRTUAL_DISC=" + disc().string());
    env.push_back("STARLOOM_VIRTUAL_SETTLE=0");
    env.push_back("STARLOOM_VIRTUAL_LOG=" + log().string());
    env.push_back("RSH=" + shim.string());
    env.push_back(std::string("RSCSI=") + STARLOOM_RSCSI_PATH);
    return env;
  }

  iso::Run Wodim(const std::string& dev, const std::string& what) {
    iso::Run r = iso::Run_Program({"timeout", "60", "wodim", "dev=" + dev, what}, Environment());
    if (Has(r.err, "unknown service"))
      ADD_FAILURE() << "wodim needs the shell/tcp entry of /etc/services (Debian package netbase)";
    return r;
  }

  fs::path disc() const { return dir / "disc.img"; }
  fs::path log() const { return dir / "commands.log"; }

  TempDir dir;
  fs::path shim;
};

// Every form of the address names the same one target.
TEST_F(RscsiWodim, InquiryNamesTheVirtualWriter) {
  for (const char* dev : {"REMOTE:localhost:0,0,0", "REMOTE:someone@localhost:0,0,0"}) {
    SCOPED_TRACE(dev);
    const iso::Run r = Wodim(dev, "-inq");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "Vendor_info    : 'STARLOOM'")) << r.out;
    EXPECT_TRUE(Has(r.out, "Identification : 'VIRTUAL CD-R")) << r.out;
    EXPECT_TRUE(Has(Read_File(log()), "op=12")) << "the INQUIRY did not reach the virtual writer";
  }
}

TEST_F(RscsiWodim, ScanbusListsTheOneTarget) {
  const iso::Run r = Wodim("REMOTE:localhost:", "-scanbus");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "0,0,0\t  0) 'STARLOOM' 'VIRTUAL CD-R    '")) << r.out;
  EXPECT_TRUE(Has(r.out, "0,1,0\t  1) *")) << r.out;
}

// Any other target, or a device path where the address goes, is not there; wodim says so and stops.
TEST_F(RscsiWodim, OtherNamesAreNotThere) {
  for (const char* dev : {"REMOTE:localhost:0,1,0", "REMOTE:localhost:/dev/sg0"}) {
    SCOPED_TRACE(dev);
    const iso::Run r = Wodim(dev, "-inq");
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_FALSE(Has(r.out, "STARLOOM")) << r.out;
  }
  EXPECT_FALSE(fs::exists(log()) && Has(Read_File(log()), "op=")) << "a command reached the virtual writer";
}

// A disc that another drive holds is not taken over: the open fails and nothing reaches the disc.
TEST_F(RscsiWodim, DiscHeldElsewhereIsRefused) {
  DiscHolder holder(disc());
  ASSERT_TRUE(holder.Holds());
  const iso::Run r = Wodim("REMOTE:localhost:0,0,0", "-inq");
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_FALSE(Has(r.out, "STARLOOM")) << r.out;
  EXPECT_FALSE(fs::exists(log()) && Has(Read_File(log()), "op="));
}

}  // namespace
