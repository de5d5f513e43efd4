// starloom-cli devices over a device tree of the test's own (STARLOOM_DEV_ROOT): a drive seen as sr
// and sg that this user may not open is listed once, with the remedy; a drive another program has
// locked is left off and named. Run by a user without rights to others' files (for root, as nobody).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "common/device_tree.h"

namespace {

TEST(DeviceTreeCli, DevicesListsADriveThisUserMayNotOpenAndNamesOneInUse) {
  std::vector<std::string> wrapper;
  if (geteuid() == 0) {
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "root, and no setpriv to run the program as nobody";
    wrapper = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  DeviceTree tree;
  tree.Add("1:0:0:0", 5, {"sg0", "sr0"});
  tree.Add("1:0:1:0", 5, {"sg1", "sr1"});
  for (const char* node : {"sr0", "sg0"}) ASSERT_EQ(::chmod(tree.Node(node).c_str(), 0), 0);
  NodeLocker other(tree.Node("sr1"));
  ASSERT_TRUE(other.Locked());
  // The virtual writer's disc and the home folder, where that user may write.
  const std::filesystem::path open = tree.dir / "open";
  std::filesystem::create_directory(open);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);

  const cli::Outcome o = cli::Run(
      {"devices"}, cli::Environment(open / "disc.img", open, {"STARLOOM_SG=on", "STARLOOM_DEV_ROOT=" + tree.dir.str()}),
      {}, wrapper);
  EXPECT_EQ(o.Lines(), (std::vector<std::string>{
                           "Adapter   SCSI ID   LUN   Dev Tp   Device Name",
                           "0            4             0       4            STARLOOM VIRTUAL CD-R    ",
                           "/dev/sr0     -             -       5            not usable: no access, ask for access to it",
                       }))
      << o.err;
  EXPECT_TRUE(cli::Has(o.err, "Unable to open the SCSI device " + tree.Dev() + "/sr0: Permission denied")) << o.err;
  EXPECT_TRUE(cli::Has(o.err, "dev/sr1 is in use by ")) << o.err;
  EXPECT_TRUE(cli::Has(o.err, "(pid " + std::to_string(other.Pid()) + ")")) << o.err;
  EXPECT_TRUE(cli::Has(o.err, "SCSI address 1:0:1:0")) << o.err;
}

}  // namespace
