// Setting up the bus over devices other programs have: the virtual writer whose disc another
// drive holds, and SCSI generic devices open elsewhere, are left off with a message naming them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/disc_holder.h"
#include "common/recording.h"
#include "common/temp_dir.h"
#include "platform/aspi/aspi_manager.h"
#include "platform/aspi/claim_messages.h"
#include "platform/aspi/sg_devices.h"
#include "virtual_writer/disc_claim.h"
#include "virtual_writer/virtual_writer.h"

namespace fs = std::filesystem;

namespace {

// The virtual writer alone, over a disc in the test's folder.
class VirtualDefaults : public ::testing::Test, public ReportingFixture {
protected:
  void SetUp() override {
    setenv("STARLOOM_SG", "off", 1);
    setenv("STARLOOM_VIRTUAL_DISC", Disc().c_str(), 1);
  }
  void TearDown() override {
    unsetenv("STARLOOM_SG");
    unsetenv("STARLOOM_VIRTUAL_DISC");
  }
  std::string Disc() const { return (dir / "disc.img").string(); }
  std::string In_Use_By(pid_t pid) const {
    return "The virtual CD writer is in use by " + Process_Name(pid) + " (pid " + std::to_string(pid) + ")|" + Disc();
  }
  TempDir dir;
};

TEST_F(VirtualDefaults, ADiscAnotherProgramHoldsLeavesTheWriterOff) {
  {
    DiscHolder other(Disc());
    ASSERT_TRUE(other.Holds());
    EXPECT_TRUE(Aspi::Default_Adapters().empty());
    EXPECT_EQ(Aspi::Devices_In_Use(), 1);
    EXPECT_EQ(Drain(), std::vector<std::string>{In_Use_By(other.Pid())});
    EXPECT_EQ(fs::file_size(Disc()), 0u);
    EXPECT_FALSE(fs::exists(Disc() + ".toc"));
  }  // killed
  const auto adapters = Aspi::Default_Adapters();
  ASSERT_EQ(adapters.size(), 1u) << "the disc is free once its holder is gone";
  EXPECT_EQ(Aspi::Devices_In_Use(), 0);
  EXPECT_TRUE(Drain().empty());
}

TEST_F(VirtualDefaults, ADiscADriveOfThisProgramHoldsLeavesTheSecondOff) {
  VirtualWriterConfig config;
  config.disc_path = Disc();
  auto first = std::make_shared<VirtualWriter>(config);
  EXPECT_TRUE(Aspi::Default_Adapters().empty());
  EXPECT_EQ(Drain(), std::vector<std::string>{In_Use_By(getpid())});
  first.reset();
  EXPECT_EQ(Aspi::Default_Adapters().size(), 1u);
}

TEST_F(VirtualDefaults, ADiscThatCannotBeOpenedIsNamedWithTheReason) {
  fs::create_directories(Disc());
  EXPECT_TRUE(Aspi::Default_Adapters().empty());
  EXPECT_EQ(Aspi::Devices_In_Use(), 0) << "not in use: unusable";
  EXPECT_EQ(Drain(), std::vector<std::string>{"Unable to open the virtual CD writer's disc|" + Disc() +
                                              ": Is a directory"});
}

TEST_F(VirtualDefaults, DataWithoutItsTableOfContentsIsNamed) {
  dir.Write("disc.img", std::string(4096, 'd'));
  EXPECT_EQ(Aspi::Default_Adapters().size(), 1u) << "the writer is there; its disc is refused";
  EXPECT_EQ(Drain(), std::vector<std::string>{"The virtual CD holds data but its table of contents is missing|" +
                                              Disc() + ".toc"});
  dir.Write("disc.img.toc", "not a table\n");
  Aspi::Default_Adapters();
  EXPECT_EQ(Drain(), std::vector<std::string>{"The virtual CD's table of contents can not be read|" + Disc() + ".toc"});
}

TEST(ClaimMessages, ALongNameKeepsItsEnd) {
  EXPECT_EQ(Aspi::Fit_Line("short"), "short");
  const std::string path = "/very" + std::string(size_t(ErrQ.Width()), 'x') + "/disc.img";
  const std::string fit = Aspi::Fit_Line(path);
  EXPECT_EQ(fit.size(), size_t(ErrQ.Width()));
  EXPECT_EQ(fit.substr(0, 3), "...");
  EXPECT_EQ(fit.substr(fit.size() - 9), "/disc.img");
}

// A block device held exclusively refuses another exclusive open with EBUSY, as a SCSI generic
// device open elsewhere does: the fake tree's nodes lead to a loop device this test holds.
TEST(SgClaim, ADeviceOpenElsewhereIsLeftOffAndNamed) {
  ReportingFixture reporting;
  const int held = ::open("/dev/loop0", O_RDONLY | O_EXCL | O_CLOEXEC);
  if (held < 0) GTEST_SKIP() << "/dev/loop0 cannot be held here: " << std::strerror(errno);
  TempDir dir;
  fs::create_directories(dir / "sys/class/scsi_generic");
  fs::create_directories(dir / "dev");
  auto add = [&](const std::string& sg, const std::string& address, int type) {
    const fs::path device = dir / "sys/devices" / address;
    fs::create_directories(device);
    dir.Write(fs::relative(device / "type", dir.path()).string(), std::to_string(type) + "\n");
    const fs::path entry = dir / "sys/class/scsi_generic" / sg;
    fs::create_directories(entry);
    fs::create_directory_symlink(fs::relative(device, entry), entry / "device");
    fs::create_symlink("/dev/loop0", dir / "dev" / sg);
  };
  add("sg0", "5:0:4:0", 5);  // a CD writer: claimed, so busy
  add("sg1", "5:0:0:0", 0);  // a disk: never claimed, so it opens
  int in_use = 0;
  const auto adapters = Sg_Adapters({(dir / "sys").string(), (dir / "dev").string()}, &in_use);
  ::close(held);
  EXPECT_EQ(in_use, 1);
  ASSERT_EQ(adapters.size(), 1u);
  ASSERT_EQ(adapters[0].targets.size(), 1u);
  EXPECT_EQ(adapters[0].targets[0].target, 0);
  const std::vector<std::string> messages = reporting.Drain();
  ASSERT_EQ(messages.size(), 1u);
  const std::string by = "dev/sg0 is in use by " + Process_Name(getpid()) + " (pid " + std::to_string(getpid()) + ")";
  EXPECT_NE(messages[0].find(by + "|SCSI address 5:0:4:0"), std::string::npos) << messages[0];
}

}  // namespace
