// The real-device path over a device tree of the test's own: a drive seen as sr and sg is one drive,
// opened by its sr node; a drive this user may not open is listed with the remedy; a drive another
// program has locked is left off and named; the manager looks where STARLOOM_DEV_ROOT says.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/device_tree.h"
#include "common/recording.h"
#include "platform/aspi/aspi_manager.h"
#include "platform/aspi/claim_messages.h"
#include "platform/aspi/device_access.h"
#include "platform/aspi/sg_devices.h"
#include "platform/aspi/sg_target.h"
#include "virtual_writer/disc_claim.h"

namespace {

Aspi::HostRoots Roots(const DeviceTree& tree) { return {tree.Sysfs(), tree.Dev()}; }

std::string Found(const std::vector<SgDevice>& devices) {
  std::string s;
  for (const SgDevice& d : devices)
    s += d.name + "+" + d.block + "@" + std::to_string(d.host) + ":" + std::to_string(d.channel) + ":" +
         std::to_string(d.target) + ":" + std::to_string(d.lun) + "/" + std::to_string(d.type) + " ";
  return s;
}

// Each target as "target=node", the node relative to the tree's dev folder.
std::string Opened(const std::vector<Aspi::AdapterSpec>& adapters, const DeviceTree& tree) {
  std::string s;
  for (const Aspi::AdapterSpec& a : adapters)
    for (const Aspi::TargetSpec& t : a.targets) {
      const auto* sg = dynamic_cast<const SgTarget*>(t.device.get());
      s += std::to_string(t.target) + "=" + (sg ? sg->Path().substr(tree.Dev().size() + 1) : "?") + " ";
    }
  return s;
}

std::string Group_Name(gid_t gid) {
  const struct group* g = getgrgid(gid);
  return g ? g->gr_name : "";
}

TEST(DeviceTree, ADriveSeenAsSrAndSgIsOneEntryOpenedByItsSrNode) {
  DeviceTree tree;
  tree.Add("1:0:0:0", 5, {"sg1", "sr0"});
  tree.Add("1:0:1:0", 5, {"sr1"});  // the sg driver not loaded: the block node alone
  tree.Add("1:0:2:0", 4, {"sg0"});  // a write-once device has no sr node
  tree.Add("1:0:3:0", 0, {"sg2"});
  EXPECT_EQ(Found(Find_Sg_Devices(tree.Sysfs())),
            "sg1+sr0@1:0:0:0/5 +sr1@1:0:1:0/5 sg0+@1:0:2:0/4 sg2+@1:0:3:0/0 ");

  ReportingFixture reporting;
  {
    const auto adapters = Sg_Adapters(Roots(tree));
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_EQ(Opened(adapters, tree), "0=sr0 1=sr1 2=sg0 3=sg2 ");
    // Held exclusively: another open of the drive's node, even by this program, is refused.
    errno = 0;
    EXPECT_EQ(SgTarget::Open(tree.Node("sr0").string(), 5, true), nullptr);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_NE(SgTarget::Open(tree.Node("sg2").string(), 0, true), nullptr) << "a disk is opened without a claim";
  }
  EXPECT_NE(SgTarget::Open(tree.Node("sr0").string(), 5, true), nullptr) << "the claim goes with the adapters";
  EXPECT_TRUE(reporting.Drain().empty());
}

TEST(DeviceTree, ADriveAnotherProgramLocksIsLeftOffAndNamed) {
  DeviceTree tree;
  tree.Add("1:0:0:0", 5, {"sg1", "sr0"});
  NodeLocker other(tree.Node("sr0"));
  ASSERT_TRUE(other.Locked());
  ReportingFixture reporting;
  int in_use = 0;
  EXPECT_TRUE(Sg_Adapters(Roots(tree), &in_use).empty()) << "not taken by its sg node either";
  EXPECT_EQ(in_use, 1);
  const std::string by = Process_Name(other.Pid()) + " (pid " + std::to_string(other.Pid()) + ")";
  EXPECT_EQ(reporting.Drain(), (std::vector<std::string>{
                                   Aspi::Fit_Line("The SCSI device " + tree.Node("sr0").string() + " is in use by " + by) +
                                   "|SCSI address 1:0:0:0"}));
  other.Kill();
  in_use = 0;
  EXPECT_EQ(Opened(Sg_Adapters(Roots(tree), &in_use), tree), "0=sr0 ");
  EXPECT_EQ(in_use, 0);
}

TEST(DeviceTree, ADriveThisUserMayNotOpenIsListedWithTheRemedy) {
  DeviceTree tree;
  const bool root = geteuid() == 0;
  // A group the unprivileged user is not in (for root, whose look runs as nobody); for another user,
  // whom the owner's bits stop before the group's, its own.
  gid_t group = getegid();
  if (root) {
    for (const char* name : {"cdrom", "disk", "daemon", "sys", "adm"})
      if (const struct group* g = getgrnam(name); g && g->gr_gid != 0 && g->gr_gid != 65534) {
        group = g->gr_gid;
        break;
      }
    if (group == 0) GTEST_SKIP() << "no group here to give the nodes";
  }
  auto deny = [&](const std::string& name, mode_t mode, gid_t gid) {
    if (root) {
      ASSERT_EQ(::chown(tree.Node(name).c_str(), 0, gid), 0);
    }
    ASSERT_EQ(::chmod(tree.Node(name).c_str(), root ? mode : (mode & 0077)), 0);
  };
  tree.Add("1:0:0:0", 5, {"sg1", "sr0"});  // neither node opens: listed once, by its sr node
  deny("sr0", 0660, group);
  deny("sg1", 0660, group);
  tree.Add("1:0:1:0", 4, {"sg2", "sr1"});  // the sr node refused, the sg node opens
  deny("sr1", 0660, group);
  tree.Add("1:0:2:0", 0, {"sg3"});  // a disk: never written here, so left out unlisted
  deny("sg3", 0660, group);
  tree.Add("1:0:3:0", 5, {"sr2"});  // no group may use it
  deny("sr2", 0600, 0);

  bool failed = false;
  const std::string seen = As_Unprivileged(
      [&] {
        ReportingFixture reporting;
        std::vector<Aspi::UnusableDevice> unusable;
        std::string s = Opened(Sg_Adapters(Roots(tree), nullptr, &unusable), tree) + "\n";
        for (const Aspi::UnusableDevice& d : unusable) s += d.node + " " + std::to_string(d.type) + " " + d.reason + "\n";
        for (const std::string& m : reporting.Drain()) s += m + "\n";
        return s;
      },
      &failed);
  ASSERT_FALSE(failed) << "the unprivileged look could not be made";
  const std::string name = Group_Name(group);
  ASSERT_FALSE(name.empty());
  const std::string dev = tree.Dev();
  // Messages come newest first.
  EXPECT_EQ(seen, "1=sg2 \n"
                  "/dev/sr0 5 no access, add yourself to group " + name + "\n" +
                  "/dev/sr2 5 no access, ask for access to it\n" +
                  Aspi::Fit_Line("Unable to open the SCSI device " + dev + "/sr2: Permission denied") +
                  "|Ask for access to it\n" +
                  Aspi::Fit_Line("Unable to open the SCSI device " + dev + "/sr0: Permission denied") +
                  "|Add yourself to group " + name + ", then log in again\n");
}

TEST(DeviceTree, TheManagerLooksUnderTheDevRoot) {
  DeviceTree tree;
  tree.Add("2:0:5:0", 5, {"sg0", "sr0"});
  ReportingFixture reporting;
  Aspi::Shutdown();
  setenv("STARLOOM_DEV_ROOT", tree.dir.str().c_str(), 1);
  setenv("STARLOOM_VIRTUAL", "off", 1);
  AspiEntryFn entry = nullptr;
  ASSERT_EQ(Aspi_Open(&entry), 0);
  EXPECT_EQ(Aspi::Adapter_Count(), 1);
  const auto* drive = dynamic_cast<const SgTarget*>(Aspi::Find_Target(0, 5, 0).get());
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(drive->Path(), tree.Node("sr0").string());
  Aspi::Shutdown();
  unsetenv("STARLOOM_DEV_ROOT");
  unsetenv("STARLOOM_VIRTUAL");
}

}  // namespace
