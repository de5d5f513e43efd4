#pragma once
// A virtual CD writer whose disc files lie in a temporary folder, alone on the ASPI manager's only
// adapter. Load starts a new drive over the same files, as the next start of the program does, so a
// test can stop and reload between steps. Messages are recorded, not shown.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "common/recording.h"
#include "common/temp_dir.h"
#include "common/virtual_bus.h"
#include "device/device_info.h"
#include "device/drive_helpers.h"
#include "platform/aspi/aspi_manager.h"
#include "virtual_writer/virtual_writer.h"

class DiscDriveTest : public ::testing::Test {
protected:
  void SetUp() override { Load(); }
  void TearDown() override { Aspi::Shutdown(); }

  // Loads the drive from the disc files; the old drive lets go of them first.
  void Load(const std::string& barcode = "") {
    Aspi::Shutdown();
    drive.reset();
    VirtualWriterConfig config = Test_Writer_Config(disc);
    config.barcode = barcode;
    drive = std::make_shared<VirtualWriter>(config);
    ASSERT_TRUE(Start_Virtual_Bus(drive));
  }

  // Starts the next case of a table on a blank disc.
  void Fresh_Disc() {
    Aspi::Shutdown();
    drive.reset();
    std::filesystem::remove(disc);
    std::filesystem::remove(disc.string() + ".toc");
    Load();
  }

  bool Sent(uint8_t opcode) const { return Was_Sent(*drive, opcode); }

  // The queued messages, for a failure's explanation.
  std::string Messages() { return reporting.Drain_Text(); }

  TempDir dir;
  std::filesystem::path disc = dir / "disc.img";
  ReportingFixture reporting;
  std::shared_ptr<VirtualWriter> drive;
  DeviceInfo_C writer = Test_Writer_Entry();
};
