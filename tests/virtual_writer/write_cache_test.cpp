// The drive's write cache: blocks reach the image file in order, the table of contents never counts
// a block the file lacks, and a block that cannot be written is reported as a deferred error.
#include "virtual_writer/write_cache.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "virtual_writer/drive_client.h"

namespace {

// Blocks [lba, lba + blocks) of the image file as they are on disk now.
std::vector<uint8_t> File_Blocks(const std::filesystem::path& file, uint32_t lba, uint32_t blocks) {
  std::vector<uint8_t> bytes(size_t(blocks) * DiscImage::Block, 0);
  std::ifstream in(file, std::ios::binary);
  in.seekg(std::streamoff(lba) * DiscImage::Block);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  if (in.gcount() != std::streamsize(bytes.size())) bytes.clear();
  return bytes;
}

TEST(WriteCache, BlocksLandInOrderAcrossTheEndOfTheBuffer) {
  TempDir dir;
  DiscImage image((dir / "disc.img").string());
  ASSERT_EQ(image.Prepare_Write(true), 0);
  {
    WriteCache cache(image, 8);
    ASSERT_TRUE(cache.Fits(3));
    EXPECT_FALSE(cache.Fits(9));
    for (uint32_t lba = 100; lba < 220; lba += 3) ASSERT_EQ(cache.Put(lba, Pattern(lba, 3).data(), 3), 0) << lba;
    // A run elsewhere waits for the one before it.
    ASSERT_EQ(cache.Put(500, Pattern(500, 2).data(), 2), 0);
    uint32_t lost = 0;
    ASSERT_EQ(cache.Land(&lost), 0);
    EXPECT_FALSE(cache.Holding());
    EXPECT_EQ(File_Blocks(dir / "disc.img", 100, 120), Pattern(100, 120));
    EXPECT_EQ(File_Blocks(dir / "disc.img", 500, 2), Pattern(500, 2));
    ASSERT_EQ(cache.Put(502, Pattern(502, 5).data(), 5), 0);
  }
  EXPECT_EQ(File_Blocks(dir / "disc.img", 502, 5), Pattern(502, 5)) << "destruction lands what is held";
}

TEST(WriteCache, AFailedLandingLosesItsBlocksAndIsReportedOnce) {
  TempDir dir;
  DiscImage image((dir / "disc.img").string());  // never opened for writing: every write fails
  WriteCache cache(image, 16);
  ASSERT_TRUE(cache.Fits(4));
  ASSERT_EQ(cache.Put(50, Pattern(50, 4).data(), 4), 0) << "a WRITE completes in the cache";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!cache.Failed() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(cache.Failed());
  EXPECT_EQ(cache.Put(54, Pattern(54, 4).data(), 4), -1) << "nothing more is taken until the loss is heard";
  uint32_t lost = 0;
  EXPECT_EQ(cache.Land(&lost), -1);
  EXPECT_EQ(lost, 50u);
  EXPECT_FALSE(cache.Failed());
  EXPECT_EQ(cache.Land(&lost), 0) << "reported once";
}

TEST(WriteCacheDrive, TheTableNeverCountsBlocksTheImageLacks) {
  TempDir dir;
  const auto config = Test_Config(dir);
  const uint32_t total = 425 * 30;  // three record intervals and a part of one, in 30-block WRITEs
  {
    VirtualWriter writer(config);
    DriveClient drive(writer);
    ASSERT_TRUE(drive.Start_Write().Good());
    uint32_t recorded = 0;
    int records = 0;
    for (uint32_t done = 0; done < total; done += 30) {
      ASSERT_TRUE(drive.Write(0, 30).Good()) << done;
      const uint32_t now = Recorded_Written(writer);
      // A record follows what has landed, so it lags the host by less than an interval and a cache.
      EXPECT_LT(done + 30 - now, VirtualWriter::Record_Interval + VirtualWriter::Cache_Blocks) << done;
      if (now == recorded) continue;
      recorded = now;
      ++records;
      // The moment the count is recorded, its last block is in the file.
      ASSERT_EQ(File_Blocks(dir / "disc.img", recorded - 1, 1), Pattern(recorded - 1, 1)) << recorded;
    }
    EXPECT_GE(records, 2) << "the track's first blocks, then a record as each 8 MiB has landed";
    EXPECT_LT(recorded, total);
    EXPECT_EQ(drive.Read(total - 60, 60).data, Pattern(total - 60, 60)) << "a READ finds what was just written";
    ASSERT_TRUE(drive.Write(0, 30).Good());  // held in the cache when the drive goes
  }
  VirtualWriter again(config);
  DriveClient drive(again);
  EXPECT_EQ(again.Inspect().disc.sessions.back().tracks.back().written, total + 30);
  EXPECT_EQ(File_Blocks(dir / "disc.img", 0, total + 30), Pattern(0, total + 30));
}

// Files may grow only to a limit for the life of one test; writes beyond it fail with EFBIG.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit limited = old_limit;
    limited.rlim_cur = bytes;
    ok = setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);
  }
  bool ok = false;

private:
  rlimit old_limit{};
  sighandler_t old_handler{};
};

TEST(WriteCacheDrive, BlocksThatCannotBeWrittenLeaveTheTrackAndEndTheNextDiscCommand) {
  TempDir dir;
  VirtualWriter writer(Test_Config(dir));
  DriveClient drive(writer);
  ASSERT_TRUE(drive.Start_Write().Good());
  ASSERT_TRUE(drive.Write(0, 10).Good());
  {
    FileSizeLimit limit(20 * DiscImage::Block);
    ASSERT_TRUE(limit.ok);
    ASSERT_TRUE(drive.Write(0, 30).Good()) << "the WRITE completes in the cache";
    EXPECT_TRUE(drive.Test_Unit_Ready().Good()) << "the cache is landed, the loss kept for a disc command";
  }
  const Reply r = drive.Write(0, 30);
  EXPECT_EQ(Sense_Of(r), "3/33");
  EXPECT_EQ(r.scsi.sense[0], 0xF1) << "deferred";
  EXPECT_EQ((uint32_t(r.scsi.sense[3]) << 24 | r.scsi.sense[4] << 16 | r.scsi.sense[5] << 8 | r.scsi.sense[6]), 10u)
      << "the first block lost";
  EXPECT_EQ(drive.Next_Address(), 10u) << "the track goes on after the last block the file holds";
  ASSERT_TRUE(drive.Write(0, 30, 3).Good());
  ASSERT_TRUE(drive.Synchronize_Cache().Good());
  EXPECT_EQ(Recorded_Written(writer), 40u);
  EXPECT_EQ(drive.Read(10, 30).data, Pattern(10, 30, 3));
}

}  // namespace
