/*
 * Checks how SCSI generic devices are found and how the kernel's answers to their commands are
 * translated. FakeSysfs builds a throwaway sysfs and dev tree, and its roots are passed to
 * Find_Sg_Devices, Sg_Adapters or Default_Adapters in place of the machine's own. The manager test
 * carries such a tree through Configure and Aspi_Open to real request blocks, so it needs the low
 * memory pool set up first. The SgIo tests need no tree: they feed opcodes, hand-filled
 * sg_io_hdr_t headers and sense bytes straight to the helper functions.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/recording.h"
#include "common/temp_dir.h"
#include "platform/aspi/aspi_manager.h"
#include "platform/aspi/sg_devices.h"
#include "platform/aspi/sg_target.h"
#include "scsi/opcodes.h"
#include "srb_builder.h"

namespace Op = scsi::op;

namespace fs = std::filesystem;

namespace {

// A sysfs tree as the kernel lays it out: class/scsi_generic/sgN/device links to the SCSI device's
// folder (named by its address) which holds "type"; plus the /dev nodes.
class FakeSysfs {
public:
  // Both folders start empty, so a test holds just the devices it adds. The roots are strings
  // under dir, and the tree is gone once the TempDir is.
  FakeSysfs() {
    roots.sysfs = (dir / "sys").string();
    roots.dev = (dir / "dev").string();
    fs::create_directories(dir / "sys/class/scsi_generic");
    fs::create_directories(dir / "dev");
  }
  // A device at h:c:t:l; type < 0 writes no type file; node false makes no /dev node.
  void Add(const std::string& sg, const std::string& address, int type, bool node = true) {
    // The folder names come from cutting the address: "2:0:4:0" up to its first colon gives host2,
    // up to its last colon target2:0:4, and the whole address names the innermost folder.
    const fs::path device = dir / "sys/devices/pci0000:00" / ("host" + address.substr(0, address.find(':'))) /
                            ("target" + address.substr(0, address.rfind(':'))) / address;
    fs::create_directories(device);
    if (type >= 0) dir.Write(fs::relative(device / "type", dir.path()).string(), std::to_string(type) + "\n");
    const fs::path entry = dir / "sys/class/scsi_generic" / sg;
    fs::create_directories(entry);
    // A relative link is resolved from the folder that holds it, so the path is worked out from
    // entry, which has to exist by now.
    fs::create_directory_symlink(fs::relative(device, entry), entry / "device");
    if (node) dir.Write("dev/" + sg, "");
  }
  // Kept apart from Add because the driver name belongs to the host, not to a device. A host never
  // given one has no proc_name file.
  void Host_Driver(unsigned host, const std::string& driver) {
    dir.Write("sys/class/scsi_host/host" + std::to_string(host) + "/proc_name", driver + "\n");
  }
  TempDir dir;
  Aspi::HostRoots roots;
};

// Flattens the list into one string such as "sg2=2:0:1:0/5 ", so a single comparison checks order,
// address and type together.
std::string Addresses(const std::vector<SgDevice>& devices) {
  std::string s;
  for (const SgDevice& d : devices)
    s += d.name + "=" + std::to_string(d.host) + ":" + std::to_string(d.channel) + ":" + std::to_string(d.target) +
         ":" + std::to_string(d.lun) + "/" + std::to_string(d.type) + " ";
  return s;
}

// The sg numbers are given out of address order on purpose: sg0 at 2:0:4:0 must come last, and
// sg10 at 0:0:0:1 second. Sorting by name or by number would fail here.
TEST(SgDevices, FoundInAddressOrderAndUnreadableEntriesLeftOut) {
  FakeSysfs sys;
  sys.Add("sg0", "2:0:4:0", 4);
  sys.Add("sg1", "0:0:0:0", 0);
  sys.Add("sg2", "2:0:1:0", 5);
  sys.Add("sg10", "0:0:0:1", 5);
  sys.Add("sg3", "not-an-address", 5);
  sys.Add("sg4", "1:0:0:0", -1);  // no type file
  fs::create_directories(sys.dir / "sys/class/scsi_generic/sg5");  // no device link
  fs::create_directories(sys.dir / "sys/class/scsi_generic/other");
  EXPECT_EQ(Addresses(Find_Sg_Devices(sys.roots.sysfs)),
            "sg1=0:0:0:0/0 sg10=0:0:0:1/5 sg2=2:0:1:0/5 sg0=2:0:4:0/4 ");
}

// An existing but empty folder stands for a system without the scsi_generic class. It has to give
// an empty list, not an error.
TEST(SgDevices, NoSysfsMeansNoDevices) {
  TempDir empty;
  EXPECT_TRUE(Find_Sg_Devices(empty.str()).empty());
  EXPECT_TRUE(Sg_Adapters({empty.str(), empty.str()}).empty());
}

// Host 1 must vanish altogether rather than become an empty adapter, so host 3 ends up at index 1.
// Adapter numbers therefore count the hosts that are left, not the kernel's host numbers.
TEST(SgDevices, OneAdapterPerHostOfDevicesThatOpen) {
  FakeSysfs sys;
  sys.Add("sg0", "3:0:4:0", 4);
  sys.Add("sg1", "0:0:0:0", 0);
  sys.Add("sg2", "3:0:1:0", 5);
  sys.Add("sg3", "1:0:2:0", 5, false);  // node missing: host 1 has nothing that opens
  // An SRB names no channel, so this device and sg0 both come out as target 4. The expected "4/4"
  // shows that the one on channel 0, of type 4, is kept.
  sys.Add("sg4", "3:1:4:0", 0);         // other channel, same address as sg0
  sys.Add("sg5", "3:0:5:0", 4, false);
  // A directory refuses to be opened for writing even for root, so sg5 is left out whoever runs
  // the test, unlike sg6 below.
  fs::create_directory(sys.dir / "dev/sg5");  // a node that cannot be opened for reading and writing
  sys.Add("sg6", "3:0:6:0", 5);
  // Cut to one byte, 300 would turn into 44 and answer at an address that is not its own, so the
  // device is left out.
  sys.Add("sg7", "3:0:300:0", 5);  // more than an SRB's target byte holds
  const bool privileged = geteuid() == 0;
  chmod((sys.dir / "dev/sg6").c_str(), 0);  // permissions; root opens it anyway
  sys.Host_Driver(3, "usb-storage");

  const auto adapters = Sg_Adapters(sys.roots);
  ASSERT_EQ(adapters.size(), 2u);
  // Host 0 has no proc_name, so its name stays bare, while host 3 has the driver appended after a
  // space.
  EXPECT_EQ(adapters[0].name, "host0");
  EXPECT_EQ(adapters[1].name, "host3 usb-storage");
  ASSERT_EQ(adapters[0].targets.size(), 1u);
  EXPECT_EQ(adapters[0].targets[0].device->Device_Type(), 0);
  std::string host3;
  for (const auto& t : adapters[1].targets)
    host3 += std::to_string(t.target) + "/" + std::to_string(t.device->Device_Type()) + " ";
  EXPECT_EQ(host3, privileged ? "1/5 4/4 6/5 " : "1/5 4/4 ");
}

// Runs the whole path from the device tree to a finished SRB, with the virtual disc's adapter
// behind the real host.
TEST(SgDevices, ManagerListsThemAndAnswersForANodeThatIsNoScsiDevice) {
  ReportingFixture reporting;
  Aspi::Shutdown();
  ASSERT_EQ(Low_Memory_Pool.Init(), 0);
  FakeSysfs sys;
  sys.Add("sg0", "5:0:4:0", 4);
  sys.Host_Driver(5, "ahci");
  // Set before the default adapters are built, so that a second adapter appears: index 1, with a
  // target at 4.
  setenv("STARLOOM_VIRTUAL_DISC", (sys.dir / "disc.img").c_str(), 1);
  Aspi::Configure(Aspi::Default_Adapters(sys.roots));
  AspiEntryFn entry = nullptr;
  ASSERT_EQ(Aspi_Open(&entry), 0);

  LowMemory_C inquiry;
  ASSERT_EQ(inquiry.Allocate(58), 0);
  entry(Far_Pointer(inquiry));
  // The status is read straight after the call, with no polling: a host adapter inquiry must be
  // complete when entry returns. The execute request further down has to be waited for.
  ASSERT_EQ(Srb_Status(inquiry.Address), scsi::srb::Status_Done);
  EXPECT_EQ(inquiry.Address[scsi::srb::Adapter_Count], 2) << "the host, then the virtual adapter";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry.Address + scsi::srb::Adapter_Name)), "host5 ahci");
  EXPECT_NE(Aspi::Find_Target(1, 4, 0), nullptr);

  uint8_t type = 0;
  ASSERT_EQ(Ask_Device_Type(entry, 0, 4, &type), scsi::srb::Status_Done);
  EXPECT_EQ(type, 4);

  // The fake node is a plain file: SG_IO is refused, as for a device that went away.
  ExecSrb inq(0, 4, {Op::Inquiry, 0, 0, 0, 36, 0}, 36);
  inq.Call(entry);
  EXPECT_EQ(inq.Wait(), scsi::srb::Status_No_Device);
  Aspi::Shutdown();
  unsetenv("STARLOOM_VIRTUAL_DISC");
}

// Sixty seconds is the dividing line. Commands that move the mechanism or finish a disc get at
// least that long, ordinary ones less, but never under one second.
TEST(SgIo, TimeoutsFitTheCommand) {
  for (uint8_t op : {Op::Fixate, Op::Tray, Op::Start_Stop_Unit, Op::Recover, Op::Synchronize_Cache})
    EXPECT_GE(Sg_Timeout_Ms(op), 60u * 1000) << int(op);
  for (uint8_t op : {Op::Test_Unit_Ready, Op::Request_Sense, Op::Inquiry, Op::Read_10, Op::Write_10, Op::Read_Toc,
                     Op::Track_Information}) {
    EXPECT_LT(Sg_Timeout_Ms(op), 60u * 1000) << int(op);
    EXPECT_GE(Sg_Timeout_Ms(op), 1000u) << int(op);
  }
}

// The length takes part as well as the opcode: Write_10 with 2048 bytes is Out, but with 0 bytes
// it is None.
TEST(SgIo, DirectionFollowsTheOpcode) {
  EXPECT_EQ(Scsi_Direction(Op::Write_10, 2048), ScsiDirection::Out);
  EXPECT_EQ(Scsi_Direction(Op::Mode_Select_6, 12), ScsiDirection::Out);
  EXPECT_EQ(Scsi_Direction(Op::Read_10, 2048), ScsiDirection::In);
  EXPECT_EQ(Scsi_Direction(Op::Mode_Sense_6, 12), ScsiDirection::In);
  EXPECT_EQ(Scsi_Direction(Op::Track_Information, 19), ScsiDirection::In);
  EXPECT_EQ(Scsi_Direction(Op::Write_10, 0), ScsiDirection::None);
  EXPECT_EQ(Scsi_Direction(Op::Test_Unit_Ready, 0), ScsiDirection::None);
}

TEST(SgIo, RepliesFromTheKernelsAnswer) {
  struct Case {
    const char* name;
    uint8_t status;
    uint16_t host, driver;
    int sense_length;
    ScsiOutcome outcome;
  };
  const Case cases[] = {
      {"good", 0x00, 0, 0, 0, ScsiOutcome::Good},
      {"good with recovered-error sense", 0x00, 0, 0x08, 18, ScsiOutcome::Good},
      {"check condition", 0x02, 0, 0x08, 18, ScsiOutcome::Check_Condition},
      {"timed out in the host", 0x00, 0x03, 0, 0, ScsiOutcome::Timeout},
      {"timed out in the driver", 0x00, 0, 0x06, 0, ScsiOutcome::Timeout},
      {"no connection", 0x00, 0x01, 0, 0, ScsiOutcome::Not_Present},
      {"bad target", 0x00, 0x04, 0, 0, ScsiOutcome::Not_Present},
      {"device busy", 0x08, 0, 0, 0, ScsiOutcome::Busy},
      {"task set full", 0x28, 0, 0, 0, ScsiOutcome::Busy},
      {"bus busy", 0x00, 0x02, 0, 0, ScsiOutcome::Busy},
      {"other host error", 0x00, 0x07, 0, 0, ScsiOutcome::Check_Condition},
  };
  // Fixed-format sense with key 5 and code 0x24/0x01. It is passed in for every case, so a reply
  // that copies it without looking at sb_len_wr shows up in the cases of length 0.
  uint8_t sense[18] = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0x01};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sg_io_hdr_t hdr{};
    hdr.status = c.status;
    hdr.host_status = c.host;
    hdr.driver_status = c.driver;
    hdr.sb_len_wr = uint8_t(c.sense_length);
    hdr.info = (c.status || c.host || c.driver) ? SG_INFO_CHECK : SG_INFO_OK;
    hdr.dxfer_len = 2048;
    hdr.resid = 2000;
    const ScsiReply r = Sg_Reply(hdr, sense);
    EXPECT_EQ(int(r.outcome), int(c.outcome));
    // The count is the length asked for less the residue, 2048 - 2000 = 48, and it is expected for
    // failed outcomes too.
    EXPECT_EQ(r.transferred, 48u);
    if (c.outcome == ScsiOutcome::Check_Condition) {
      const bool with_sense = c.sense_length > 0;
      // "Other host error" is reported as a check condition although the device sent no sense, so
      // the key and code must read zero.
      EXPECT_EQ(r.sense[2], with_sense ? 0x05 : 0);
      EXPECT_EQ(r.sense[12], with_sense ? 0x24 : 0);
    }
  }
}

// The fixed bytes gather what the descriptors spread out: 0x73 becomes 0x71, plus 0x80 for valid
// information, giving 0xF1. Key 3 with the incorrect-length bit 0x20 gives 0x23. Of the eight
// information bytes the low four are kept.
TEST(SgIo, DescriptorSenseBecomesTheFixedFormat) {
  const uint8_t descriptor[] = {
      0x73, 0x03, 0x0C, 0x09, 0, 0, 0, 28,                 // deferred, key 3, code 0x0C/0x09
      0x00, 0x0A, 0x80, 0, 0, 0, 0, 0, 0x00, 0x01, 0x02, 0x03,  // information 0x00010203
      0x02, 0x06, 0, 0, 0xC0, 0x00, 0x05, 0,                // sense key specific: field pointer 5
      0x03, 0x02, 0, 0x42,                                  // field replaceable unit 0x42
      0x05, 0x02, 0, 0x20,                                  // incorrect length
  };
  uint8_t fixed[18];
  Fixed_Sense(descriptor, sizeof descriptor, fixed);
  const uint8_t expected[18] = {0xF1, 0, 0x23, 0x00, 0x01, 0x02, 0x03, 10, 0, 0, 0, 0, 0x0C, 0x09, 0x42, 0xC0, 0x00, 0x05};
  EXPECT_EQ(std::vector<uint8_t>(fixed, fixed + 18), std::vector<uint8_t>(expected, expected + 18));

  // A descriptor running past the length given is not read; fixed sense passes unchanged.
  const uint8_t cut[] = {0x72, 0x02, 0x04, 0x01, 0, 0, 0, 6, 0x03, 0x02, 0, 0x42};
  // Ten bytes cover the 8-byte header and just the first two of the unit descriptor. Its code 0x42
  // sits at index 11, although the header announces six more bytes.
  Fixed_Sense(cut, 10, fixed);
  EXPECT_EQ(fixed[0], 0x70);
  EXPECT_EQ(fixed[2], 0x02);
  EXPECT_EQ(fixed[12], 0x04);
  EXPECT_EQ(fixed[14], 0) << "the unit code lay beyond the bytes returned";
  // Twenty bytes go in but fixed holds 18, so the two 0xEE bytes at the end must be dropped.
  const uint8_t plain[20] = {0x70, 0, 0x06, 1, 2, 3, 4, 10, 0, 0, 0, 0, 0x28, 0, 0, 0, 0, 0, 0xEE, 0xEE};
  Fixed_Sense(plain, sizeof plain, fixed);
  EXPECT_EQ(std::vector<uint8_t>(fixed, fixed + 18), std::vector<uint8_t>(plain, plain + 18));
}

}  // namespace
