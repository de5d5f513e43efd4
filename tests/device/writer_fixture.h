#pragma once
// A virtual CD writer with its disc in a temporary folder, alone on the ASPI manager's only adapter
// at target 4, and the device layer started over it. Messages are recorded, not shown.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/recording.h"
#include "common/temp_dir.h"
#include "common/virtual_bus.h"
#include "device/aspi_transport.h"
#include "device/device_info.h"
#include "platform/aspi/aspi_manager.h"
#include "virtual_writer/virtual_writer.h"

using Bytes = std::vector<uint8_t>;

class WriterTest : public ::testing::Test, public ReportingFixture {
protected:
  void SetUp() override { Start(Default_Config()); }
  void TearDown() override { Aspi::Shutdown(); }

  VirtualWriterConfig Default_Config() const { return Test_Writer_Config(dir / "disc.img"); }

  // (Re)starts the manager and the device layer with a fresh drive.
  void Start(const VirtualWriterConfig& config) {
    Aspi::Shutdown();
    writer.reset();  // the old drive lets go of the disc first
    writer = std::make_shared<VirtualWriter>(config);
    ASSERT_TRUE(Start_Virtual_Bus(writer));
    writer->Clear_Log();
    Drain();
    device = Test_Writer_Entry();
  }

  // Every command block the drive received since the last call, oldest first.
  std::vector<Bytes> Sent() {
    std::vector<Bytes> out;
    for (const VirtualWriter::LoggedCommand& c : writer->Command_Log()) out.push_back(c.Bytes());
    writer->Clear_Log();
    return out;
  }

  // The queued messages as "kind|text", oldest first; empties the queue.
  std::vector<std::string> Messages() {
    std::vector<std::string> newest_first = Drain();
    return {newest_first.rbegin(), newest_first.rend()};
  }

  TempDir dir;
  std::shared_ptr<VirtualWriter> writer;
  DeviceInfo_C device;
};

inline Bytes Cdb(std::initializer_list<int> bytes) {
  Bytes out;
  for (int b : bytes) out.push_back(uint8_t(b));
  return out;
}

// "User Message|<text>" for each text.
inline std::vector<std::string> User_Messages(std::initializer_list<const char*> texts) {
  std::vector<std::string> out;
  for (const char* t : texts) out.push_back(std::string("User Message|") + t);
  return out;
}
