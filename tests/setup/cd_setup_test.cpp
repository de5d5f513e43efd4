// The default session setup: its fixed defaults, the work directory, the CD drive and the writer
// picked from a bus of virtual writers.
#include "setup/cd_setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/inquiry_only_device.h"
#include "common/recording.h"
#include "common/temp_dir.h"
#include "common/virtual_bus.h"
#include "device/aspi_transport.h"
#include "platform/aspi/aspi_manager.h"
#include "platform/host/drive_table.h"
#include "virtual_writer/virtual_writer.h"

namespace {
class DefaultSetup : public ::testing::Test {
 protected:
  void TearDown() override { Aspi::Shutdown(); }

  // Adapters in order, each with write-once drives at the given targets.
  void Bus(const std::vector<std::vector<uint8_t>>& adapters) {
    Aspi::Shutdown();
    std::vector<Aspi::AdapterSpec> bus;
    int n = 0;
    for (const auto& targets : adapters) {
      Aspi::AdapterSpec adapter;
      adapter.name = "VIRTUAL";
      for (uint8_t t : targets) {
        const VirtualWriterConfig config = Test_Writer_Config(dir / ("disc" + std::to_string(n++) + ".img"));
        adapter.targets.push_back({t, 0, std::make_shared<VirtualWriter>(config)});
      }
      bus.push_back(adapter);
    }
    Aspi::Configure(bus);
    ASSERT_EQ(Init_ASPI(), 0);
  }

  // A record as the main dialog hands it over: garbage everywhere, the writer's Valid byte cleared.
  static CDSetup_T Fresh() {
    CDSetup_T setup;
    std::memset(static_cast<void*>(&setup), 0x5A, sizeof setup);  // trivially copyable: any bytes will do
    setup.Writer.Valid = 0;
    return setup;
  }

  TempDir dir;
  ReportingFixture reporting;
};

TEST_F(DefaultSetup, FixedDefaults) {
  Bus({{4}});
  CDSetup_T setup = Fresh();
  ASSERT_EQ(Set_Default_Setup(&setup), 0);
  for (uint8_t option : {setup.Verify_CD, setup.Pause_Verify, setup.Pause_Write, setup.Last_Session,
                         setup.Ignore_Previous, setup.Cleanup})
    EXPECT_EQ(option, 0);
  EXPECT_EQ(setup.Image_Mode, CDSetup_T::Mode_Direct);
  EXPECT_EQ(setup.CD_Format, CDSetup_T::Format_ISO9660);
  EXPECT_EQ(setup.CD_Drive, DriveTable::From_Mounts().Highest()) << "the writer drive, the highest";
  EXPECT_STREQ(setup.System_Id, "System Identifier Field");
  EXPECT_STREQ(setup.Volume_Id, "Volume Identifier Field");
  EXPECT_STREQ(setup.Publisher_Id, "Publisher Identifier Field");
  EXPECT_STREQ(setup.Preparer_Id, "Data Preparer Id Field");
  // Bounded copies leave nothing of the old bytes behind the texts.
  EXPECT_EQ(setup.System_Id[32], 0);
  EXPECT_EQ(setup.Preparer_Id[128], 0);
  EXPECT_TRUE(reporting.Drain().empty());
}

TEST_F(DefaultSetup, WorkDirectoryIsInTheHomeDirectory) {
  Bus({});
  const char* saved = std::getenv("HOME");
  const std::string restore = saved ? saved : "";
  struct Case {
    const char* home;
    const char* work_dir;
  };
  for (const Case& c : {Case{"/home/tester", "/home/tester/STARLOOM.WRK"},
                        Case{"/home/tester/", "/home/tester/STARLOOM.WRK"}, Case{"/", "/STARLOOM.WRK"}}) {
    SCOPED_TRACE(c.home);
    setenv("HOME", c.home, 1);
    CDSetup_T setup = Fresh();
    Set_Default_Setup(&setup);
    EXPECT_STREQ(setup.Work_Dir, c.work_dir);
  }
  if (saved)
    setenv("HOME", restore.c_str(), 1);
  else
    unsetenv("HOME");
}

// An MMC writer counts as a CD writer as a write-once device does; a CD-ROM reader does not.
TEST_F(DefaultSetup, AnMmcWriterIsACdWriterAndACdRomReaderIsNot) {
  struct Case {
    const char* name;
    bool mmc_last;  // the MMC writer at the higher target, else the vendor one
    uint8_t dev_type;
    const char* line_end;
  };
  const Case cases[] = {{"an MMC writer last", true, 5, "CD-RW    (MMC)"}, {"a vendor writer last", false, 4, "CD-R    "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Aspi::Shutdown();
    VirtualWriterConfig mmc = Test_Writer_Config(dir / "mmc.img");
    mmc.dialect = WriterDialect::Mmc;
    const VirtualWriterConfig vendor = Test_Writer_Config(dir / "vendor.img");
    Aspi::AdapterSpec adapter;
    adapter.name = "VIRTUAL";
    adapter.targets = {{uint8_t(c.mmc_last ? 2 : 5), 0, std::make_shared<VirtualWriter>(vendor)},
                       {uint8_t(c.mmc_last ? 5 : 2), 0, std::make_shared<VirtualWriter>(mmc)},
                       {6, 0, std::make_shared<CdRomReader>()}};
    Aspi::Configure({adapter});
    ASSERT_EQ(Init_ASPI(), 0);
    CDSetup_T setup = Fresh();
    EXPECT_EQ(Set_Default_Setup(&setup), 0);
    EXPECT_EQ(setup.Writer.Valid, 1);
    EXPECT_EQ(setup.Writer.Scsi_Id, 5);
    EXPECT_EQ(setup.Writer.Dev_Type, c.dev_type);
    const std::string line = setup.Writer.List_Line;
    EXPECT_EQ(line.substr(line.size() - std::strlen(c.line_end)), c.line_end) << line;
    EXPECT_TRUE(reporting.Drain().empty());
  }
}

TEST_F(DefaultSetup, LastWriteOnceDeviceOfTheScanIsTheWriter) {
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> bus;
    int16_t result;
    uint8_t valid;
    uint8_t adapter, scsi_id;
    const char* last_message;  // newest queued message, if any
  };
  const Case cases[] = {
      // Scan order is adapter first, then target: adapter 1's low target comes after adapter 0's high one.
      {"two writers on two adapters", {{5}, {1}}, 0, 1, 1, 1, nullptr},
      {"two writers on one adapter", {{1, 6}}, 0, 1, 0, 6, nullptr},
      {"no device on the bus", {{}}, 0, 0, 0, 0, nullptr},
      {"no adapter at all", {}, -1, 0, 0, 0, "User Message|Unable to get device names in main setup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bus(c.bus);
    CDSetup_T setup = Fresh();
    EXPECT_EQ(Set_Default_Setup(&setup), c.result);
    EXPECT_EQ(setup.Writer.Valid, c.valid);
    if (c.valid) {
      EXPECT_EQ(setup.Writer.Adapter, c.adapter);
      EXPECT_EQ(setup.Writer.Scsi_Id, c.scsi_id);
      EXPECT_EQ(setup.Writer.Dev_Type, 4);
      EXPECT_NE(std::strstr(setup.Writer.List_Line, "STARLOOM VIRTUAL CD-R"), nullptr)
          << setup.Writer.List_Line;
    }
    EXPECT_STREQ(setup.Preparer_Id, "Data Preparer Id Field") << "set whatever the scan gave";
    const auto messages = reporting.Drain();
    if (c.last_message) {
      ASSERT_FALSE(messages.empty());
      EXPECT_EQ(messages.front(), c.last_message);
    } else {
      EXPECT_TRUE(messages.empty()) << messages.front();
    }
  }
}
}  // namespace
