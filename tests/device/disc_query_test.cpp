// The disc query against the virtual writer: blank discs, several sessions of several tracks, and
// each step that can fail.
#include "common/virtual_bus.h"
#include "device/disc_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/recording.h"
#include "common/temp_dir.h"
#include "device/aspi_transport.h"
#include "device/disc_repair.h"
#include "device/drive_helpers.h"
#include "device/writer_commands.h"
#include "platform/aspi/aspi_manager.h"
#include "scsi/opcodes.h"
#include "virtual_writer/virtual_writer.h"

namespace Op = scsi::op;

namespace {
namespace fs = std::filesystem;
constexpr uint32_t Block = 2048;
constexpr uint32_t Capacity = 333000;
constexpr const char* Drive_Bar_Code = "123456789012";

class DiscQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    VirtualWriterConfig config = Test_Writer_Config(dir / "disc.img");
    config.barcode = Drive_Bar_Code;
    drive = std::make_shared<VirtualWriter>(config);
    Aspi::Shutdown();
    ASSERT_TRUE(Start_Virtual_Bus(drive));
  }
  void TearDown() override { Aspi::Shutdown(); }

  // A session of tracks of the given lengths, written with the drive's own commands; block 16 of
  // its first track holds a descriptor whose volume identifier is volume_id. Returns its start.
  int32_t Write_Session(const std::vector<int32_t>& tracks, const char* volume_id) {
    PriVolDesc pvd;
    std::strcpy(pvd.Volume_Id, volume_id);
    std::strcpy(pvd.Bar_Code, "999");  // not the disc's: the query must read the drive's afterwards
    std::vector<uint8_t> data(30 * Block);
    int32_t start = 0;
    EXPECT_EQ(Prepare_Writer(writer, start, 0), 0);
    int32_t address = start;
    for (size_t t = 0; t < tracks.size(); ++t) {
      if (t > 0) {
        EXPECT_EQ(Start_Write(writer, 0), 0);
      }
      for (int32_t done = 0; done < tracks[t];) {
        const int32_t n = std::min(30, tracks[t] - done);
        std::fill(data.begin(), data.end(), uint8_t(t + 1));
        if (address <= start + 16 && start + 16 < address + n)
          pvd.Serialize(&data[size_t(start + 16 - address) * Block]);
        EXPECT_EQ(Write_Blocks(writer, data.data(), address, n), 0);
        address += n;
        done += n;
      }
    }
    EXPECT_EQ(Finish_CD(writer, 0), 0);
    EXPECT_TRUE(reporting.Drain().empty());
    return start;
  }

  bool Sent(uint8_t opcode) const { return Was_Sent(*drive, opcode); }

  // The queued messages, for a failure's explanation.
  std::string Messages() { return reporting.Drain_Text(); }

  TempDir dir;
  ReportingFixture reporting;
  std::shared_ptr<VirtualWriter> drive;
  DeviceInfo_C writer = Test_Writer_Entry();
};

TEST_F(DiscQuery, BlankDiscLeavesTheDescriptorAlone) {
  CDInfo_C info;
  info.Last_Track = 7;
  info.Session_End = 1234;
  ASSERT_EQ(Query_CD(info, writer), 0) << Messages();
  EXPECT_EQ(info.Sessions, 0);
  EXPECT_EQ(info.Blocks_Left, int32_t(Capacity));
  EXPECT_STREQ(info.Bar_Code, Drive_Bar_Code);
  EXPECT_EQ(info.Last_Track, 7);
  EXPECT_EQ(info.Session_End, 1234u);
  EXPECT_STREQ(info.Volume_Id, "Volume Identifier Field");
  EXPECT_FALSE(Sent(Op::Read_10)) << "no READ(10) on a blank disc";
  EXPECT_TRUE(reporting.Drain().empty());
}

TEST_F(DiscQuery, LastSessionOfSeveralTracks) {
  Write_Session({300}, "ONE");
  Write_Session({320}, "TWO");
  const int32_t third = Write_Session({300, 310, 330}, "THREE");  // tracks 3 to 5

  CDInfo_C info;
  ASSERT_EQ(Query_CD(info, writer), 0) << Messages();
  EXPECT_TRUE(reporting.Drain().empty());
  EXPECT_EQ(info.Sessions, 3);
  EXPECT_EQ(info.Last_Track, 5);
  EXPECT_EQ(info.Session_End, uint32_t(third + 940));
  EXPECT_STREQ(info.Volume_Id, "THREE");
  EXPECT_EQ(info.Blocks_Left, int32_t(Capacity) - (third + 940 + 6900));
  EXPECT_STREQ(info.Bar_Code, Drive_Bar_Code) << "read again after the descriptor parse";
  const auto log = drive->Command_Log();
  const auto read = std::find_if(log.begin(), log.end(), [](const auto& c) { return c.Opcode() == Op::Read_10; });
  ASSERT_NE(read, log.end());
  EXPECT_EQ(Get_BE32(&read->cdb[2]), uint32_t(third + 16));
  EXPECT_EQ(read->cdb[8], 1);
}

TEST_F(DiscQuery, EachFailingStep) {
  struct Case {
    const char* name;
    uint8_t opcode;
    uint32_t nth;  // which command of that opcode fails, counted from the query's start
    int16_t result;
    const char* message;  // the newest message queued
    int16_t sessions;
    int32_t blocks_left;
  };
  const Case cases[] = {
      {"session count", 0xE5, 1, -1, "User Message|Unable to get session count in query", -1, -2},
      {"space left", 0x43, 2, 0, "User Message|Unable to get space left in query", 1, -1},
      {"session details", 0x43, 3, -1, "User Message|Unable to query device in query", 1, -2},
      {"descriptor block", 0x28, 1, -1, "User Message|Unable to read device in query", 1, -2},
  };
  const int32_t start = Write_Session({300}, "ONE");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drive->Clear_Faults();
    drive->Add_Fault(FaultRule::Fail(c.opcode, c.nth, 5, 0x24));
    CDInfo_C info;
    info.Blocks_Left = -2;
    EXPECT_EQ(Query_CD(info, writer), c.result);
    const auto messages = reporting.Drain();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), c.message);
    EXPECT_EQ(info.Sessions, c.sessions);
    if (c.blocks_left != -2) {
      EXPECT_EQ(info.Blocks_Left, c.blocks_left);
    }
    if (c.opcode == 0x28) {
      // The steps before the read keep what they found.
      EXPECT_EQ(info.Last_Track, 1);
      EXPECT_EQ(info.Session_End, uint32_t(start + 300));
    }
    if (c.result == 0) {
      EXPECT_STREQ(info.Volume_Id, "ONE");
    }
  }
}

// A session whose writing stopped after `written` blocks, its track left open. From block 16 on
// (when it got that far) it holds a descriptor whose volume ends volume_size blocks after the
// session's start, or zeros in its place.
void Write_Open_Session(const DeviceInfo_C& writer, int32_t written, int32_t volume_size, bool zero_descriptor) {
  std::vector<uint8_t> data(Block);
  int32_t start = 0;
  EXPECT_EQ(Prepare_Writer(writer, start, 0), 0);
  for (int32_t b = 0; b < written; ++b) {
    std::fill(data.begin(), data.end(), uint8_t(b == 16 && zero_descriptor ? 0 : 0x5A));
    if (b == 16 && !zero_descriptor) {
      PriVolDesc pvd;
      std::strcpy(pvd.Volume_Id, "TWO");
      pvd.Volume_Space = uint32_t(start + volume_size);
      pvd.Serialize(data.data());
    }
    EXPECT_EQ(Write_Blocks(writer, data.data(), start + b, 1), 0);
  }
}

TEST_F(DiscQuery, ASessionLeftOpenOrCutShortIsPassedOver) {
  struct Case {
    const char* name;
    int32_t written;       // blocks of session 2 written before the writing stopped
    int32_t volume_size;   // blocks its descriptor claims from the session's start
    bool repair;           // Fix CD ran over it
    bool zero_descriptor;  // block 16 of session 2 holds zeros (a damaged descriptor, not filler)
    uint8_t complete;
    int16_t descriptor_session;
  };
  const Case cases[] = {
      {"open, nothing of its descriptor written", 10, 200, false, false, 0, 1},
      {"open, a long track without unwritten blocks", 400, 500, false, false, 0, 1},
      {"repaired, cut before its descriptor", 10, 200, true, false, 1, 1},
      {"repaired, cut past the minimum track", 400, 500, true, false, 1, 1},
      {"repaired, cut inside the minimum track", 40, 200, true, false, 1, 1},
      {"repaired, its volume whole", 200, 200, true, false, 1, 2},
      {"repaired, its descriptor zeroed: taken as it is", 200, 200, true, true, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Aspi::Shutdown();
    fs::remove(dir / "disc.img");
    fs::remove(dir / "disc.img.toc");
    SetUp();
    Write_Session({300}, "ONE");
    Write_Open_Session(writer, c.written, c.volume_size, c.zero_descriptor);
    CDInfo_C info;
    ASSERT_EQ(Query_CD(info, writer), 0) << Messages();
    EXPECT_EQ(info.Last_Session_Complete, 0);
    if (c.repair) {
      ASSERT_EQ(Fix_CD(writer, info, nullptr), 0) << Messages();
    }
    ASSERT_EQ(Query_CD(info, writer), 0) << Messages();
    EXPECT_EQ(info.Sessions, 2);
    EXPECT_EQ(info.Last_Track, 2);
    EXPECT_EQ(info.Last_Session_Complete, c.complete);
    EXPECT_EQ(info.Descriptor_Session, c.descriptor_session);
    EXPECT_STREQ(info.Volume_Id, c.descriptor_session == 1 ? "ONE" : c.zero_descriptor ? "" : "TWO");
    EXPECT_STREQ(info.Bar_Code, Drive_Bar_Code);
  }
}

TEST_F(DiscQuery, AnOnlySessionCutShortLeavesNoDescriptor) {
  Write_Open_Session(writer, 10, 200, false);
  CDInfo_C info;
  std::strcpy(info.Volume_Id, "STALE");
  ASSERT_EQ(Query_CD(info, writer), 0) << Messages();
  ASSERT_EQ(Fix_CD(writer, info, nullptr), 0) << Messages();
  EXPECT_EQ(info.Sessions, 1);
  EXPECT_EQ(info.Last_Session_Complete, 1);
  EXPECT_EQ(info.Descriptor_Session, 0);
  EXPECT_STREQ(info.Volume_Id, PriVolDesc().Volume_Id) << "nothing left of an earlier disc's descriptor";
  EXPECT_STREQ(info.Bar_Code, Drive_Bar_Code);
}
}  // namespace
