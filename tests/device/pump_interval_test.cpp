// The window is served on a time basis during a write: with a writer fast enough to end every WRITE
// inside the hand-over's own wait (40x: 10 ms a WRITE), no wait of the device layer serves messages,
// so the loops of the ring and of the cut must. The gaps between two pumps are measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/recording.h"
#include "common/temp_dir.h"
#include "common/virtual_bus.h"
#include "device/image_file.h"
#include "device/write_engine.h"
#include "iso9660/iso9660_types.h"
#include "platform/aspi/aspi_manager.h"
#include "scsi/opcodes.h"
#include "support/message_pump.h"
#include "virtual_writer/virtual_writer.h"

namespace Op = scsi::op;

namespace {
using Clock = std::chrono::steady_clock;
constexpr uint32_t Block = 2048;
constexpr auto Answer_Limit = std::chrono::milliseconds(100);  // the window answers a click within it

// Every pump's time, while recording.
std::vector<Clock::time_point> pumps;
void Record_Pump() { pumps.push_back(Clock::now()); }

Clock::duration Longest_Gap(Clock::time_point begin, Clock::time_point end) {
  Clock::duration longest{};
  Clock::time_point last = begin;
  for (Clock::time_point t : pumps) {
    longest = std::max(longest, t - last);
    last = t;
  }
  return std::max(longest, end - last);
}

long Ms(Clock::duration d) { return long(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

class PumpInterval : public ::testing::Test {
protected:
  void SetUp() override { Load(); }
  // A blank disc in a freshly loaded drive writing at 40x; by default with the manager's own
  // admission wait, as the program runs.
  void Load(std::optional<std::chrono::milliseconds> admission_wait = std::nullopt) {
    Aspi::Shutdown();
    drive.reset();
    std::filesystem::remove(dir / "disc.img");
    std::filesystem::remove(dir / "disc.img.toc");
    VirtualWriterConfig config = Test_Writer_Config(dir / "disc.img");
    config.speed = 40;
    drive = std::make_shared<VirtualWriter>(config);
    ASSERT_TRUE(Start_Virtual_Bus(drive, admission_wait));
    pumps.clear();
    Set_Message_Pump(Record_Pump);
  }
  void TearDown() override {
    Set_Message_Pump(nullptr);
    Aspi::Shutdown();
  }
  int Writes() const {
    int n = 0;
    for (const auto& c : drive->Command_Log()) n += c.Opcode() == Op::Write_10;
    return n;
  }

  TempDir dir;
  ReportingFixture reporting;
  std::shared_ptr<VirtualWriter> drive;
  DeviceInfo_C writer = Test_Writer_Entry();
};

// The ring written out at the end (a ring that takes the whole session, as the free memory of today
// gives), and written while it fills (a small ring; WRITEs left pending at hand-over, so that the
// writer overlaps the builder).
TEST_F(PumpInterval, TheRingServesMessagesEveryFewMillisecondsAtFortyTimes) {
  struct Case {
    const char* name;
    uint64_t elements;
    std::optional<std::chrono::milliseconds> admission_wait;
  } cases[] = {{"ring larger than the session", 200, std::nullopt},
               {"small ring", 9, std::chrono::milliseconds(0)}};
  constexpr uint32_t Blocks = 600;  // 0.2 s at 40x
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(c.admission_wait);
    ImageFile_C out;
    out.Set_Device(&writer);
    out.Memory_Query = [&c](MemoryFigures* f) {
      f->free_pages = c.elements;
      f->page_size = uint64_t(ImageFile_C::Element_Size) * 4 / 3;
      return 0;
    };
    ASSERT_EQ(out.Open_Output(0, 0, 0), 0) << reporting.Drain_Text();
    pumps.clear();
    const Clock::time_point begin = Clock::now();
    for (uint32_t b = 0; b < Blocks; ++b) {
      uint16_t granted = 0;
      uint8_t* at = out.Get_Buffer(Block, granted);
      ASSERT_EQ(granted, Block);
      std::fill(at, at + Block, uint8_t(b));
      ASSERT_EQ(out.CDWrite(Block), int32_t(Block)) << reporting.Drain_Text();
    }
    ASSERT_EQ(out.Close_Output(), 0) << reporting.Drain_Text();
    const Clock::time_point end = Clock::now();
    EXPECT_EQ(Writes(), int(Blocks / 30));
    EXPECT_GE(end - begin, std::chrono::milliseconds(150)) << "the writer was throttled";
    EXPECT_LT(Longest_Gap(begin, end), Answer_Limit) << Ms(Longest_Gap(begin, end)) << " ms without a pump over "
                                                     << pumps.size() << " pumps";
  }
}

TEST_F(PumpInterval, TheCutServesMessagesEveryFewMillisecondsAtFortyTimes) {
  const std::filesystem::path image = dir / "image.fil";
  {
    std::ofstream f(image, std::ios::binary);
    const std::string block(Block, 'c');
    for (int i = 0; i < 600; ++i) f << block;
  }
  const Clock::time_point begin = Clock::now();
  ASSERT_EQ(Cut_Image_File(image.c_str(), writer, PriVolDesc(), 0, 0), 0) << reporting.Drain_Text();
  const Clock::time_point end = Clock::now();
  EXPECT_GE(end - begin, std::chrono::milliseconds(150)) << "the writer was throttled";
  EXPECT_LT(Longest_Gap(begin, end), Answer_Limit) << Ms(Longest_Gap(begin, end)) << " ms without a pump over "
                                                   << pumps.size() << " pumps";
}

TEST(MessagePump, IfDueServesOnlyOncePerInterval) {
  pumps.clear();
  Set_Message_Pump(Record_Pump);
  Service_Messages();
  const Clock::time_point begin = Clock::now();
  while (Clock::now() - begin < Pump_Interval * 5) Service_Messages_If_Due();
  Set_Message_Pump(nullptr);
  // One at the start, then one each interval (the coarse clock may add a tick to each).
  EXPECT_GE(pumps.size(), 3u);
  EXPECT_LE(pumps.size(), 6u);
  for (size_t i = 1; i < pumps.size(); ++i) EXPECT_GE(pumps[i] - pumps[i - 1], Pump_Interval - std::chrono::milliseconds(5));
  Service_Messages_If_Due();  // without a pump installed: nothing, and no fault
}
}  // namespace
