/*
 * Checks the bus scan that fills a null-terminated list of device entries, each with a ready
 * display line. Each test describes adapters and their targets, hands them to a restarted ASPI
 * manager through Configure, then scans and compares the lines, the entries and the queued
 * messages. The entries belong to the list and must be freed before the same array is scanned into
 * again; the fixture frees what is left at the end. Failing scans are checked too, for the entries
 * they keep as well as for their result.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/inquiry_only_device.h"
#include "device/discovery.h"
#include "device/writer_fixture.h"
#include "platform/aspi/device_access.h"
#include "scsi/opcodes.h"
#include "virtual_writer/fault_rules.h"

namespace Op = scsi::op;

namespace {

class Discovery : public WriterTest {
protected:
  void TearDown() override {
    // This also runs after a test that freed the list itself, so Free_Device_List must accept a
    // list it has already emptied.
    Free_Device_List(list);
    WriterTest::TearDown();
  }
  void Configure(std::vector<Aspi::AdapterSpec> adapters) {
    // The running manager is shut down before it gets new adapters, and Init_ASPI then starts it
    // on them. A failed assertion here leaves only this helper, not the calling test.
    Aspi::Shutdown();
    Aspi::Configure(std::move(adapters));
    ASSERT_EQ(Init_ASPI(), 0);
  }
  Aspi::AdapterSpec Adapter(std::vector<Aspi::TargetSpec> targets) {
    Aspi::AdapterSpec adapter;
    adapter.name = "TEST";
    adapter.targets = std::move(targets);
    return adapter;
  }
  // The first argument is the SCSI device type, shown in the line's fourth column; the text is a
  // vendor of 8 characters and a product of 16.
  std::shared_ptr<ScsiTarget> Disk() { return std::make_shared<InquiryOnlyDevice>(0, "ACME    HARD DISK 200MB "); }
  std::shared_ptr<ScsiTarget> Cd_Rom() { return std::make_shared<CdRomReader>(); }
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (DeviceInfo_C* const* slot = list; *slot; ++slot) out.emplace_back((*slot)->List_Line);
    return out;
  }
  // One slot more than Max_Devices, so that even a full list ends in the null at which Lines
  // stops.
  DeviceInfo_C* list[Max_Devices + 1] = {};
};

TEST_F(Discovery, ListsDevicesInAdapterThenTargetOrderWithTheirDisplayLines) {
  // Target 4 is given before target 0 on purpose: the expected order can then come only from the
  // ids, not from the order of configuration.
  Configure({Adapter({{4, 0, writer}, {0, 0, Disk()}}), Adapter({{2, 0, Cd_Rom()}})});
  ASSERT_EQ(Scan_Bus(list), 0);
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "0            0             0       0            ACME    HARD DISK 200MB ",
                         "0            4             0       4            STARLOOM VIRTUAL CD-R    ",
                         "1            2             0       5            ACME    CD-ROM READER   ",
                     }));
  ASSERT_NE(list[2], nullptr);
  EXPECT_EQ(list[3], nullptr);
  const DeviceInfo_C& writer_entry = *list[1];
  EXPECT_EQ(writer_entry.Adapter, 0);
  EXPECT_EQ(writer_entry.Scsi_Id, 4);
  EXPECT_EQ(writer_entry.Lun, 0);
  EXPECT_EQ(writer_entry.Valid, 1);
  EXPECT_TRUE(Is_CD_Writer(writer_entry));
  EXPECT_FALSE(Is_CD_Writer(*list[2])) << "a CD-ROM drive is listed but is no writer";
  EXPECT_EQ(list[2]->Adapter, 1);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(Discovery, IdentificationEndsAtANulByte) {
  // The length of 12 is passed so that the string keeps its NUL and the characters after it.
  Configure({Adapter({{1, 0, std::make_shared<InquiryOnlyDevice>(0, std::string("ACME\0   DISK", 12))}})});
  ASSERT_EQ(Scan_Bus(list), 0);
  EXPECT_EQ(Lines(), std::vector<std::string>{"0            1             0       0                                ACME"});
}

// A vendor that fills its 8 characters is parted from the product by one space; one padded with
// spaces, or a product that starts with one, needs none.
TEST_F(Discovery, AFullVendorFieldKeepsASpaceBeforeTheProduct) {
  struct Case {
    std::string identification;  // vendor (8) and product (16), as the device answers
    std::string name;            // the device name column of the line
  };
  // STARLOOM fills its 8 characters, so the added space makes the name 25 characters long; PLEXTOR
  // ends in a padding space and stays at 24. A name cut short by a NUL is set to the right of 24
  // columns, so the 8 characters of MATSHITA follow 16 spaces.
  const std::vector<Case> cases = {
      {"STARLOOMVIRTUAL CD-R    ", "STARLOOM VIRTUAL CD-R    "},
      {"PLEXTOR CD-R   PX-W4012A", "PLEXTOR CD-R   PX-W4012A"},
      {"YAMAHA  CRW2100S        ", "YAMAHA  CRW2100S        "},
      {"STARLOOM VIRTUAL CD-R   ", "STARLOOM VIRTUAL CD-R   "},
      {"MATSHITACD-R   CW-7502 X", "MATSHITA CD-R   CW-7502 X"},  // a full product loses nothing
      {std::string("MATSHITA\0CD-R", 14), "                MATSHITA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identification);
    Configure({Adapter({{3, 0, std::make_shared<InquiryOnlyDevice>(4, c.identification)}})});
    ASSERT_EQ(Scan_Bus(list), 0);
    EXPECT_EQ(Lines(), std::vector<std::string>{"0            3             0       4            " + c.name});
    // The next case scans into the same array, and its entries would replace these without freeing
    // them.
    Free_Device_List(list);
  }
}

TEST_F(Discovery, ThirtyDevicesFitAndAThirtyFirstEndsTheScan) {
  std::vector<Aspi::AdapterSpec> adapters;
  // Five adapters of six disks each make exactly thirty devices.
  for (int a = 0; a < 5; ++a) {
    std::vector<Aspi::TargetSpec> targets;
    for (uint8_t t = 0; t < 6; ++t) targets.push_back({t, 0, Disk()});
    adapters.push_back(Adapter(targets));
  }
  // Passed as a copy, so the same description can be extended and used again below.
  Configure(adapters);
  ASSERT_EQ(Scan_Bus(list), 0);
  EXPECT_EQ(Lines().size(), 30u);
  EXPECT_TRUE(Messages().empty());
  Free_Device_List(list);

  // Id 6 on the last adapter is reached after all the others, so the entry left out is this one,
  // and the thirtieth stays adapter 4, target 5.
  adapters[4].targets.push_back({6, 0, Disk()});
  Configure(adapters);
  EXPECT_EQ(Scan_Bus(list), -1);
  EXPECT_EQ(Lines().size(), 30u);
  EXPECT_EQ(list[29]->Adapter, 4);
  EXPECT_EQ(list[29]->Scsi_Id, 5);
  EXPECT_EQ(Messages(), User_Messages({"To many devices in machine for program"}));
}

// What the manager found but could not open for lack of access follows the bus, in the same columns,
// and is never taken for a writer, not even the write-once one.
TEST_F(Discovery, DrivesThisUserMayNotOpenFollowWithTheReason) {
  Aspi::Keep_Unusable_Devices({{"/dev/sr0", 5, "no access, add yourself to group cdrom"},
                               {"/dev/sg3", 4, "no access, ask for access to it"}});
  Configure({Adapter({{4, 0, writer}})});
  const int scanned = Scan_Bus(list);
  // Cleared before any assertion can end the test, since the manager's record would otherwise
  // carry over into later tests.
  Aspi::Keep_Unusable_Devices({});
  ASSERT_EQ(scanned, 0);
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "0            4             0       4            STARLOOM VIRTUAL CD-R    ",
                         "/dev/sr0     -             -       5            not usable: no access, add yourself to group cdrom",
                         "/dev/sg3     -             -       4            not usable: no access, ask for access to it",
                     }));
  EXPECT_TRUE(Is_CD_Writer(*list[0]));
  for (int i : {1, 2}) {
    // Is_CD_Writer must refuse the entry of type 4 as well, so the device type alone does not
    // decide it.
    EXPECT_EQ(list[i]->Valid, 0);
    EXPECT_FALSE(Is_CD_Writer(*list[i]));
    EXPECT_EQ(list[i]->Adapter, 0xFF) << "no address a command could reach";
  }
  EXPECT_EQ(list[2]->Dev_Type, 4);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(Discovery, FailedInquiryKeepsTheEntriesFoundBeforeIt) {
  auto second = std::make_shared<VirtualWriter>(Test_Writer_Config(dir / "second.img"));
  // The first INQUIRY to this drive fails with sense key 4, a hardware error, which gives the
  // messages expected below.
  second->Add_Fault(FaultRule::Fail(Op::Inquiry, 1, 4, 0x44));
  // The disk at target 5 would answer; that only one line is listed shows the scan ends at the
  // failure instead of passing over it.
  Configure({Adapter({{0, 0, Disk()}, {4, 0, second}, {5, 0, Disk()}})});
  EXPECT_EQ(Scan_Bus(list), -1);
  EXPECT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Messages(), User_Messages({"SCSI command has completed with an error.", "Hardware failure detected",
                                       "Device controller detected a hardware error", "Error while scaning SCSI bus"}));
}

TEST_F(Discovery, NoAdaptersGivesAnEmptyList) {
  Configure({});
  EXPECT_EQ(Count_Adapters(), 0);
  // Having no adapters is an error for the scan only: Init_ASPI has already returned 0 inside
  // Configure.
  EXPECT_EQ(Scan_Bus(list), -1);
  EXPECT_EQ(list[0], nullptr);
  EXPECT_EQ(Messages(), User_Messages({"There are no SCSI adapters in this machine"}));
}

TEST_F(Discovery, CountsTheManagersAdapters) {
  // Adapters without devices still count and keep their numbers, so the writer on the third is
  // listed under adapter 2.
  Configure({Adapter({}), Adapter({}), Adapter({{4, 0, writer}})});
  EXPECT_EQ(Count_Adapters(), 3);
  ASSERT_EQ(Scan_Bus(list), 0);
  ASSERT_NE(list[0], nullptr);
  EXPECT_EQ(list[0]->Adapter, 2);
}
}  // namespace
