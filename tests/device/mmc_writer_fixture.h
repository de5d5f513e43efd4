#pragma once
// One disc in a temporary folder and a virtual writer over it that answers in either command set:
// Load starts a new drive over the same files, as a power-on or the next start of the program does,
// and takes the writer's entry from a bus scan, so that an MMC writer is known as one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/recording.h"
#include "common/temp_dir.h"
#include "common/virtual_bus.h"
#include "device/aspi_transport.h"
#include "device/discovery.h"
#include "device/writer_dialect.h"
#include "device/writer_commands.h"
#include "iso9660/iso9660_types.h"
#include "platform/aspi/aspi_manager.h"
#include "virtual_writer/virtual_writer.h"

class MmcWriterTest : public ::testing::Test {
public:
  void SetUp() override { Load(WriterDialect::Mmc); }
  void TearDown() override {
    Aspi::Shutdown();
    Forget_Scanned_Writers();
  }

  void Load(WriterDialect dialect, MediumKind medium = MediumKind::Cdr, const std::string& faults = "") {
    Aspi::Shutdown();
    drive.reset();
    VirtualWriterConfig config = Test_Writer_Config(disc);
    config.dialect = dialect;
    config.medium = medium;
    config.faults = faults;
    config.barcode = "123456789012";
    drive = std::make_shared<VirtualWriter>(config);
    ASSERT_TRUE(Start_Virtual_Bus(drive));
    DeviceInfo_C* list[Max_Devices + 1] = {};
    ASSERT_EQ(Scan_Bus(list), 0) << Messages();
    ASSERT_NE(list[0], nullptr);
    writer = *list[0];
    Free_Device_List(list);
    drive->Clear_Log();
  }

  // One data track as a session: blocks blocks, block 16 a descriptor naming volume_id whose volume
  // space ends at the session's end; the others filled with fill. Returns the session's start.
  int32_t Write_Session(int32_t blocks, const char* volume_id, uint8_t last_session = 0, uint8_t fill = 0x5A) {
    int32_t start = 0;
    EXPECT_EQ(Prepare_Writer(writer, start, 0), 0) << Messages();
    PriVolDesc pvd;
    std::strcpy(pvd.Volume_Id, volume_id);
    pvd.Volume_Space = uint32_t(start + std::max(blocks, 300));
    std::vector<uint8_t> data(30 * 2048);
    for (int32_t done = 0; done < blocks;) {
      const int32_t n = std::min(30, blocks - done);
      std::fill(data.begin(), data.end(), fill);
      if (done <= 16 && 16 < done + n) pvd.Serialize(&data[size_t(16 - done) * 2048]);
      if (Write_Blocks(writer, data.data(), start + done, n) != 0) return -1;
      done += n;
    }
    EXPECT_EQ(Finish_CD(writer, last_session), 0) << Messages();
    return start;
  }

  std::string Messages() { return reporting.Drain_Text(); }

  TempDir dir;
  std::filesystem::path disc = dir / "disc.img";
  ReportingFixture reporting;
  std::shared_ptr<VirtualWriter> drive;
  DeviceInfo_C writer{};
};
