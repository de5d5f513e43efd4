// The image output: a buffered image file (mode 1) and the ring that feeds the virtual writer
// (mode 2), checked by what the drive received and what its disc holds.
#include "common/virtual_bus.h"
#include "device/image_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/recording.h"
#include "common/temp_dir.h"
#include "device/aspi_transport.h"
#include "device/device_wait.h"
#include "device/discovery.h"
#include "device/writer_dialect.h"
#include "scsi/opcodes.h"
#include "support/message_pump.h"
#include "support/stop_request.h"
#include "platform/aspi/aspi_manager.h"
#include "virtual_writer/virtual_writer.h"

namespace Op = scsi::op;

namespace {
constexpr uint32_t Block = 2048;
constexpr uint32_t Element_Blocks = ImageFile_C::Element_Size / Block;

// Byte o of the test image: differs between blocks and within a block, so a block written twice,
// out of order or at the wrong place shows.
uint8_t Pattern(uint64_t o) {
  const uint64_t b = o / Block;
  return uint8_t(b * 7 + (o % Block) * 13 + (b >> 8));
}

// The memory figure that gives a ring of exactly n elements (n >= 9 passes the 500000-byte floor).
MemoryQueryFn Ring_Of(uint64_t n) {
  return [n](MemoryFigures* f) {
    f->free_pages = n;
    f->page_size = uint64_t(ImageFile_C::Element_Size) * 4 / 3;
    return 0;
  };
}

class ImageFileDevice : public ::testing::Test {
 protected:
  void SetUp() override { Load(); }
  void TearDown() override {
    Aspi::Shutdown();
    Forget_Scanned_Writers();
  }

  // A blank disc in a freshly loaded drive. The vendor set's writer has no underrun protection; the
  // MMC one has it, and its entry comes from a bus scan, so that it is known as an MMC writer.
  void Load(WriterDialect dialect = WriterDialect::Vendor) {
    Aspi::Shutdown();
    drive.reset();
    std::filesystem::remove(dir / "disc.img");
    std::filesystem::remove(dir / "disc.img.toc");
    VirtualWriterConfig config = Test_Writer_Config(dir / "disc.img");
    config.dialect = dialect;
    drive = std::make_shared<VirtualWriter>(config);
    // Every WRITE is left pending at hand-over, as a real manager does, so the ring's overlap runs.
    ASSERT_TRUE(Start_Virtual_Bus(drive, std::chrono::milliseconds(0)));
    writer = Test_Writer_Entry();
    if (dialect == WriterDialect::Mmc) {
      DeviceInfo_C* list[Max_Devices + 1] = {};
      ASSERT_EQ(Scan_Bus(list), 0) << Messages();
      ASSERT_NE(list[0], nullptr);
      writer = *list[0];
      Free_Device_List(list);
      ASSERT_TRUE(Speaks_Mmc(writer));
    }
  }

  // Waits until the drive is done with the output's WRITE in flight, so the log shows it.
  static void Settle(const ImageFile_C& out) {
    while (Read_Srb_Status(out.Srb) == scsi::srb::Status_Pending) std::this_thread::yield();
  }

  // Block counts of the WRITE(10) commands the drive received.
  std::vector<uint32_t> Writes() const {
    std::vector<uint32_t> blocks;
    for (const auto& c : drive->Command_Log())
      if (c.Opcode() == Op::Write_10) blocks.push_back(c.cdb[8]);
    return blocks;
  }

  // The builder's side: `blocks` blocks of the pattern, at most `chunk` bytes per Get_Buffer.
  // Stops at the first commit that fails and returns its result; else the last result.
  int32_t Commit(ImageFile_C& out, uint32_t blocks, uint32_t chunk,
                 const std::function<void()>& before = {}) {
    uint64_t offset = out.Tell();
    const uint64_t end = offset + uint64_t(blocks) * Block;
    int32_t result = 0;
    while (offset < end) {
      if (before) before();
      uint16_t granted = 0;
      const uint64_t want = std::min<uint64_t>(chunk, end - offset);
      uint8_t* at = out.Get_Buffer(uint32_t(want), granted);
      if (!at || granted == 0) return -1;
      for (uint16_t i = 0; i < granted; ++i) at[i] = Pattern(offset + i);
      result = out.CDWrite(granted);
      if (result != granted) return result;
      offset += granted;
    }
    return result;
  }

  // Blocks [0, blocks) of the disc hold the pattern.
  void Expect_Disc_Pattern(uint32_t blocks) const {
    const std::string disc = Read_File(dir / "disc.img");
    ASSERT_GE(disc.size(), size_t(blocks) * Block);
    for (uint64_t o = 0; o < uint64_t(blocks) * Block; ++o)
      if (uint8_t(disc[o]) != Pattern(o)) {
        FAIL() << "disc differs at byte " << o << " (block " << o / Block << ")";
      }
  }

  // Pages of [at, at + bytes) in memory.
  static size_t Resident(const uint8_t* at, size_t bytes) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> pages((bytes + page - 1) / page);
    if (mincore(const_cast<uint8_t*>(at), bytes, pages.data()) != 0) return size_t(~0u);
    return size_t(std::count_if(pages.begin(), pages.end(), [](unsigned char p) { return p & 1; }));
  }

  // The queued messages, for a failure's explanation.
  std::string Messages() { return reporting.Drain_Text(); }

  TempDir dir;
  ReportingFixture reporting;
  std::shared_ptr<VirtualWriter> drive;
  DeviceInfo_C writer = Test_Writer_Entry();
};

TEST_F(ImageFileDevice, RingIsSizedFromThreeQuartersOfFreeMemory) {
  struct Case {
    const char* name;
    int query_result;
    uint64_t free_pages, page_size;
    int16_t result;
    uint32_t queue_count;
    const char* message;
    WriterDialect dialect = WriterDialect::Vendor;
  };
  const Case cases[] = {
      {"memory manager fails", -1, 0, 0, -1, 0, "User Message|Unable to query memory manager"},
      {"just below the floor", 0, 666666, 1, -1, 0, "User Message|Less than 1/2 a meg available real memory"},
      {"exactly the floor", 0, 666667, 1, 0, 8, nullptr},
      {"beyond 32 bits", 0, 2097152, 4096, 0, 104857, nullptr},  // 8 GiB free, 6 GiB ring, nothing touched
      // A writer with underrun protection takes a few seconds of writing whatever is free, and no
      // more than three quarters of it either.
      {"protected: 8 GiB free", 0, 2097152, 4096, 0, ImageFile_C::Protected_Ring_Bytes / ImageFile_C::Element_Size,
       nullptr, WriterDialect::Mmc},
      {"protected: 1 MiB free", 0, 256, 4096, 0, 12, nullptr, WriterDialect::Mmc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(c.dialect);
    ImageFile_C out;
    out.Set_Device(&writer);
    out.Memory_Query = [&c](MemoryFigures* f) {
      f->free_pages = c.free_pages;
      f->page_size = c.page_size;
      return c.query_result;
    };
    Queue_Count = 0;
    EXPECT_EQ(out.Open_Output(0, 0, 0), c.result);
    const auto messages = reporting.Drain();
    if (c.message) {
      EXPECT_EQ(messages, std::vector<std::string>{c.message});
    } else {
      EXPECT_TRUE(messages.empty()) << messages.front();
      EXPECT_EQ(Queue_Count, c.queue_count);
    }
  }
}

TEST_F(ImageFileDevice, CloseOutputWritesWhatTheRingHolds) {
  struct Case {
    const char* name;
    uint32_t blocks;
    uint32_t chunk;
    uint32_t hold_ms;            // how long the drive takes per WRITE, so the builder stays ahead
    size_t writes_before_close;  // WRITE commands sent while the builder was still filling
    std::vector<uint32_t> tail;  // block counts of the last WRITEs (all earlier ones are 30)
  };
  const Case cases[] = {
      {"one partial element", 10, 2048, 0, 0, {10}},
      {"full elements and a partial one", 3 * Element_Blocks + 10, 30720, 0, 0, {30, 30, 30, 10}},
      {"exactly the ring: the last commit starts the writer", 9 * Element_Blocks, 30720, 0, 1, {30}},
      {"three rings and a bit through a slower writer", 27 * Element_Blocks + 5, 30720, 2, 0, {30, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load();
    if (c.hold_ms) {
      FaultRule hold = FaultRule::Hold(Op::Write_10, c.hold_ms);
      hold.count = 0;  // every WRITE
      drive->Add_Fault(hold);
    }
    ImageFile_C out;
    out.Set_Device(&writer);
    out.Memory_Query = Ring_Of(9);
    ASSERT_EQ(out.Open_Output(0, 0, 0), 0) << Messages();
    drive->Clear_Log();
    ASSERT_GT(Commit(out, c.blocks, c.chunk), 0);
    EXPECT_EQ(out.Tell(), int64_t(c.blocks) * Block);
    if (c.hold_ms == 0) {
      Settle(out);
      EXPECT_EQ(Writes().size(), c.writes_before_close);
    }
    ASSERT_EQ(out.Close_Output(), 0);
    ASSERT_EQ(out.Finish_Output(), 0);
    EXPECT_TRUE(reporting.Drain().empty());

    const std::vector<uint32_t> writes = Writes();
    ASSERT_GE(writes.size(), c.tail.size());
    uint32_t total = 0;
    for (size_t i = 0; i < writes.size(); ++i) {
      total += writes[i];
      if (i < writes.size() - c.tail.size()) {
        EXPECT_EQ(writes[i], Element_Blocks) << "WRITE " << i;
      }
    }
    EXPECT_EQ(std::vector<uint32_t>(writes.end() - long(c.tail.size()), writes.end()), c.tail);
    EXPECT_EQ(total, c.blocks);
    for (const auto& cmd : drive->Command_Log())
      if (cmd.Opcode() == Op::Write_10) {
        EXPECT_EQ(Get_BE32(&cmd.cdb[2]), 0u) << "the address bytes stay 0";
      }
    Expect_Disc_Pattern(c.blocks);
    const auto status = drive->Inspect();
    ASSERT_EQ(status.disc.sessions.size(), 1u);
    EXPECT_FALSE(status.disc.sessions[0].open);
    EXPECT_EQ(status.disc.sessions[0].tracks[0].written, std::max<uint32_t>(c.blocks, 300));
  }
}

// The drain hands the elements over one after another and nothing refills them: their pages go
// back as it goes, and so do those made present past the fill, while every byte still reaches the
// disc. Cases: the ring never wrapped, and a ring that wrapped while a slower writer took it.
TEST_F(ImageFileDevice, TheDrainGivesTheRingsPagesBack) {
  struct Case {
    const char* name;
    uint64_t elements;
    uint32_t blocks;
    uint32_t hold_ms;
  };
  const Case cases[] = {
      {"an image smaller than the ring", 200, 100 * Element_Blocks + 10, 0},
      {"a ring that wrapped", 40, 100 * Element_Blocks + 10, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load();
    if (c.hold_ms) {
      FaultRule hold = FaultRule::Hold(Op::Write_10, c.hold_ms);
      hold.count = 0;
      drive->Add_Fault(hold);
    }
    ImageFile_C out;
    out.Set_Device(&writer);
    out.Memory_Query = Ring_Of(c.elements);
    ASSERT_EQ(out.Open_Output(0, 0, 0), 0) << Messages();
    ASSERT_EQ(Queue_Count, c.elements);
    const size_t ring_bytes = size_t(c.elements) * ImageFile_C::Element_Size;
    ASSERT_GT(Commit(out, c.blocks, 30720), 0);
    EXPECT_GT(Resident(out.Queue[0], ring_bytes), 0u) << "the fill made its pages present";
    ASSERT_EQ(out.Close_Output(), 0) << Messages();
    EXPECT_EQ(Resident(out.Queue[0], ring_bytes), 0u);
    ASSERT_EQ(out.Finish_Output(), 0) << Messages();
    EXPECT_TRUE(reporting.Drain().empty());
    Expect_Disc_Pattern(c.blocks);
  }
}

// A writer without underrun protection (the vendor set's) must not wait: an empty ring ends the
// writing.
TEST_F(ImageFileDevice, SlowBuilderEmptiesTheRing) {
  ImageFile_C out;
  out.Set_Device(&writer);
  out.Memory_Query = Ring_Of(9);
  ASSERT_EQ(out.Open_Output(0, 0, 0), 0) << Messages();
  ASSERT_EQ(Commit(out, 9 * Element_Blocks, 30720), 30720);  // the ring is full, the writer starts
  Settle(out);
  EXPECT_EQ(Writes().size(), 1u);
  // The builder now takes longer per block than the writer per element: each commit finds the write
  // in flight finished and hands over the next one, until no full element is left.
  for (int i = 1; i <= 9; ++i) {
    SCOPED_TRACE(i);
    Settle(out);
    uint16_t granted = 0;
    std::memset(out.Get_Buffer(Block, granted), 0, Block);
    ASSERT_EQ(granted, Block);
    EXPECT_EQ(out.CDWrite(Block), i < 9 ? int32_t(Block) : -1);
  }
  EXPECT_EQ(reporting.Drain(), std::vector<std::string>{"User Message|Interemediate buffer empty"});
  EXPECT_EQ(out.Writing, 0);
  EXPECT_EQ(Writes(), std::vector<uint32_t>(9, Element_Blocks));
  EXPECT_EQ(drive->Inspect().disc.State(), DiscState::Writing) << "the track is left as it is";
}

// A writer with underrun protection takes a pause: the ring running empty only waits for the next
// element, and every block still lands once, in order, at its address.
TEST_F(ImageFileDevice, ProtectedWriterWaitsOutAnEmptyRing) {
  Load(WriterDialect::Mmc);
  ImageFile_C out;
  out.Set_Device(&writer);
  out.Memory_Query = Ring_Of(9);
  ASSERT_EQ(out.Open_Output(0, 0, 0), 0) << Messages();
  ASSERT_EQ(out.Underrun_Safe, 1);
  drive->Clear_Log();
  ASSERT_EQ(Commit(out, 9 * Element_Blocks, 30720), 30720);  // the ring is full, the writer starts
  // The slow builder: the writer finishes each element before the next block comes, so the ring runs
  // empty after nine blocks; the builder then fills three more elements block by block, each one
  // written as it is full, and a wrapped ring's worth and a bit at full speed.
  const uint32_t slow = 3 * Element_Blocks + 9;
  ASSERT_GT(Commit(out, slow, Block, [&] { Settle(out); }), 0);
  EXPECT_EQ(out.Writing, 0) << "the ring ran empty";
  const uint32_t total = 9 * Element_Blocks + slow + 12 * Element_Blocks + 7;
  ASSERT_GT(Commit(out, 12 * Element_Blocks + 7, 30720), 0);
  ASSERT_EQ(out.Close_Output(), 0) << Messages();
  EXPECT_EQ(Resident(out.Queue[0], 9 * size_t(ImageFile_C::Element_Size)), 0u) << "the drain gave the pages back";
  ASSERT_EQ(out.Finish_Output(), 0) << Messages();
  EXPECT_TRUE(reporting.Drain().empty());

  uint32_t next = 0;
  for (const auto& cmd : drive->Command_Log())
    if (cmd.Opcode() == Op::Write_10) {
      ASSERT_EQ(Get_BE32(&cmd.cdb[2]), next) << "each WRITE at the next block";
      next += cmd.cdb[8];
    }
  EXPECT_EQ(next, total);
  Expect_Disc_Pattern(total);
  const auto status = drive->Inspect();
  ASSERT_EQ(status.disc.sessions.size(), 1u);
  EXPECT_FALSE(status.disc.sessions[0].open);
  EXPECT_EQ(status.disc.sessions[0].tracks[0].written, total);
}

TEST_F(ImageFileDevice, ConflictingStartAddressWritesNothing) {
  ImageFile_C out;
  out.Set_Device(&writer);
  out.Memory_Query = Ring_Of(9);
  EXPECT_EQ(out.Open_Output(0, 5, 0), -1);  // laid out for block 5; a blank disc starts at 0
  EXPECT_EQ(reporting.Drain(), std::vector<std::string>{"User Message|Conflicting start addresses"});
  EXPECT_TRUE(Writes().empty());
}

TEST_F(ImageFileDevice, FailedWriteIsReportedWithItsSense) {
  struct Case {
    const char* name;
    uint32_t blocks;
    uint32_t failing_write;
  };
  const Case cases[] = {
      {"a full element in the middle", 3 * Element_Blocks, 2},
      {"the last, partial element", 10, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load();
    drive->Add_Fault(FaultRule::Fail(Op::Write_10, c.failing_write, 3, 0x33));  // medium error
    ImageFile_C out;
    out.Set_Device(&writer);
    out.Memory_Query = Ring_Of(9);
    ASSERT_EQ(out.Open_Output(0, 0, 0), 0) << Messages();
    ASSERT_GT(Commit(out, c.blocks, 30720), 0);
    EXPECT_EQ(out.Close_Output(), -1);
    auto messages = reporting.Drain();
    std::reverse(messages.begin(), messages.end());
    const std::vector<std::string> expected = {
        "User Message|SCSI command has completed with an error.",
        "User Message|Error from dust on disk or bad data on disk",
        "User Message|Error in write, most likely from dust on disk",
    };
    auto next = messages.begin();
    for (const std::string& e : expected) {
      next = std::find(next, messages.end(), e);
      ASSERT_NE(next, messages.end()) << "missing or out of order: " << e;
    }
    EXPECT_EQ(Writes().size(), c.failing_write) << "nothing is sent after the failed write";
  }
}

TEST_F(ImageFileDevice, DestroyingWaitsForTheWriteInFlight) {
  drive->Add_Fault(FaultRule::Hold(Op::Write_10, 200));
  uint8_t* srb = nullptr;
  {
    ImageFile_C out;
    out.Set_Device(&writer);
    out.Memory_Query = Ring_Of(9);
    ASSERT_EQ(out.Open_Output(0, 0, 0), 0) << Messages();
    ASSERT_GT(Commit(out, 9 * Element_Blocks, 30720), 0);  // the last commit starts the held WRITE
    srb = out.Srb;
    ASSERT_EQ(Read_Srb_Status(srb), scsi::srb::Status_Pending);
  }
  // The pool keeps its blocks for the whole run, so the old SRB can still be looked at: the drive
  // had finished with it before its low memory went back.
  EXPECT_EQ(Read_Srb_Status(srb), scsi::srb::Status_Done);
}

// "Terminate" while the ring is written: a WRITE the drive holds is aborted and no further WRITE is
// handed over; a ring that is full but not yet writing starts no WRITE at all.
TEST_F(ImageFileDevice, AStopRequestHandsOverNoFurtherWrite) {
  // The stop comes once the drive holds the second WRITE.
  static VirtualWriter* held_by = nullptr;
  static int pumps = 0;
  held_by = drive.get();
  Set_Message_Pump([] {
    if (!held_by || ++pumps % 16 != 0) return;
    int writes = 0;
    for (const auto& c : held_by->Command_Log()) writes += c.Opcode() == Op::Write_10;
    if (writes >= 2) Request_Stop();
  });
  struct Guard {
    ~Guard() {
      held_by = nullptr;
      Set_Message_Pump(nullptr);
      Clear_Stop_Request();
    }
  } guard;

  drive->Add_Fault(FaultRule::Hold(Op::Write_10, 3600 * 1000, 2));  // the second WRITE would take an hour
  {
    ImageFile_C out;
    out.Set_Device(&writer);
    out.Memory_Query = Ring_Of(9);
    ASSERT_EQ(out.Open_Output(0, 0, 0), 0) << Messages();
    reporting.Drain();
    pumps = 0;
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(Commit(out, 30 * Element_Blocks, 30720), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
    EXPECT_EQ(Read_Srb_Status(out.Srb), scsi::srb::Status_Aborted);
    EXPECT_EQ(out.Close_Output(), -1);
  }
  EXPECT_EQ(Writes(), (std::vector<uint32_t>{Element_Blocks, Element_Blocks})) << "the held one, and none after it";
  const auto log = drive->Command_Log();
  EXPECT_EQ(log.back().outcome, ScsiOutcome::Aborted);
  auto messages = reporting.Drain();
  EXPECT_NE(std::find(messages.begin(), messages.end(), std::string("User Message|") + Wait_Stopped_Text), messages.end());

  held_by = nullptr;
  Load();
  Clear_Stop_Request();
  ImageFile_C out;
  out.Set_Device(&writer);
  out.Memory_Query = Ring_Of(9);
  ASSERT_EQ(out.Open_Output(0, 0, 0), 0) << Messages();
  Request_Stop();
  EXPECT_EQ(Commit(out, 9 * Element_Blocks, 30720), -1) << "the commit that would start the writer";
  EXPECT_EQ(reporting.Drain(), (std::vector<std::string>{std::string("User Message|") + Writing_Stopped_Text}));
  EXPECT_TRUE(Writes().empty());
}

TEST(ImageFileFile, BufferedFileOutput) {
  TempDir dir;
  ReportingFixture reporting;
  const auto path = dir / "IMAGE.FIL";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ImageFile_C out;
  out.Set_File(file);
  ASSERT_EQ(out.Open_Output(0, 0, 0), 0);
  uint16_t granted = 0;
  std::string expected;
  for (uint32_t want : {40000u, 2048u, 30720u, 1u}) {
    uint8_t* at = out.Get_Buffer(want, granted);
    ASSERT_EQ(granted, std::min<uint32_t>(want, ImageFile_C::File_Buffer_Size));
    for (uint16_t i = 0; i < granted; ++i) at[i] = Pattern(expected.size() + i);
    expected.append(reinterpret_cast<char*>(at), granted);
    ASSERT_EQ(out.CDWrite(granted), int32_t(granted));
    EXPECT_EQ(out.Tell(), int64_t(expected.size()));
  }
  EXPECT_EQ(out.Close_Output(), 0);
  EXPECT_EQ(out.Finish_Output(), 0);
  EXPECT_EQ(Read_File(path), expected);
  EXPECT_TRUE(reporting.Drain().empty());
}

TEST(ImageFileFile, StreamNeverClosedThroughTheOutputIsClosedWithIt) {
  TempDir dir;
  std::FILE* file = std::fopen((dir / "IMAGE.FIL").c_str(), "wb");
  ASSERT_NE(file, nullptr);
  const int fd = fileno(file);
  {
    ImageFile_C out;
    out.Set_File(file);  // a reopened image that is only read by the write engine
  }
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}
}  // namespace
