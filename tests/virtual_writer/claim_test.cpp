// The drive's claim on its disc: one drive at a time, in this process or another; a second one
// gets nothing and touches nothing; a killed holder leaves nothing held.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>

#include "common/disc_holder.h"
#include "virtual_writer/disc_claim.h"
#include "virtual_writer/drive_client.h"

namespace fs = std::filesystem;

namespace {

// Every file of the folder with its bytes, to tell that nothing was touched.
std::map<std::string, std::string> Files_Of(const TempDir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    if (e.is_regular_file()) files[fs::relative(e.path(), dir.path()).string()] = Read_File(e.path());
  return files;
}

// Every kind of command a job sends, each of which must find no device there.
void Expect_Absent(VirtualWriter& writer) {
  DriveClient drive(writer);
  const std::vector<std::pair<const char*, Reply>> replies = {
      {"test unit ready", drive.Test_Unit_Ready()}, {"tray", drive.Tray(true)},
      {"lock", drive.Lock(true)},                   {"track information", drive.Track_Information(1)},
      {"next writable", drive.Next_Writable()},     {"start write", drive.Start_Write()},
      {"write", drive.Write(0, 10)},                {"synchronize", drive.Synchronize_Cache()},
      {"fixate", drive.Fixate(false)},              {"read", drive.Read(0, 1)},
  };
  for (const auto& [name, reply] : replies) EXPECT_EQ(reply.scsi.outcome, ScsiOutcome::Not_Present) << name;
}

TEST(Claim, ASecondDriveOverTheSameDiscGetsNothingAndTouchesNothing) {
  TempDir dir;
  VirtualWriter first(Test_Config(dir));
  DriveClient drive(first);
  drive.Write_Session(300, false);
  ASSERT_TRUE(drive.Start_Write().Good());
  drive.Write_Blocks(20);  // an open track, its last blocks not yet recorded
  dir.Write("disc.img.toc.tmp", "a record half made\n");
  const auto before = Files_Of(dir);
  {
    VirtualWriter second(Test_Config(dir));
    EXPECT_FALSE(second.Claimed());
    EXPECT_EQ(second.Claim_Error(), EWOULDBLOCK);
    EXPECT_FALSE(second.Inspect().readable);
    Expect_Absent(second);
  }
  EXPECT_EQ(Files_Of(dir), before) << "neither the second drive nor its end wrote anything";
  const LockHolder holder = Find_Lock_Holder(first.Config().disc_path);
  EXPECT_EQ(holder.pid, getpid());
  EXPECT_EQ(holder.name, Process_Name(getpid()));

  drive.Write_Blocks(20);  // the first drive goes on as if nothing happened
  ASSERT_TRUE(drive.Fixate(false).Good());
  EXPECT_EQ(first.Inspect().disc.sessions.size(), 2u);
  const uint32_t start = drive.Track(2).start;
  EXPECT_EQ(drive.Read(start, 40).data, Pattern(start, 40));
}

TEST(Claim, AnotherProcessHoldsTheDiscUntilItIsKilled) {
  TempDir dir;
  const auto config = Test_Config(dir, "new/folder/disc.img");
  DiscHolder other(config.disc_path);
  ASSERT_TRUE(other.Holds());
  EXPECT_EQ(fs::file_size(config.disc_path), 0u) << "the claim made the image, empty";
  {
    VirtualWriter refused(config);
    EXPECT_FALSE(refused.Claimed());
    EXPECT_EQ(refused.Claim_Error(), EWOULDBLOCK);
    Expect_Absent(refused);
    const LockHolder holder = Find_Lock_Holder(config.disc_path);
    EXPECT_EQ(holder.pid, other.Pid());
    EXPECT_EQ(holder.name, Process_Name(getpid())) << "the child runs this test program";
  }
  EXPECT_EQ(fs::file_size(config.disc_path), 0u);
  EXPECT_FALSE(fs::exists(config.disc_path + ".toc"));

  other.Kill();  // no chance to let go: the system drops the lock
  VirtualWriter next(config);
  ASSERT_TRUE(next.Claimed());
  EXPECT_EQ(next.Inspect().disc.State(), DiscState::Blank) << "an empty image with no table is a blank disc";
  DriveClient(next).Write_Session(300, false);
  EXPECT_EQ(next.Inspect().disc.sessions.size(), 1u);
  EXPECT_EQ(Find_Lock_Holder(config.disc_path).pid, getpid());
}

TEST(Claim, ADriveThatGoesLetsTheNextOneHaveTheDisc) {
  TempDir dir;
  { VirtualWriter first(Test_Config(dir)); }
  VirtualWriter second(Test_Config(dir));
  EXPECT_TRUE(second.Claimed());
  struct stat st {};
  ASSERT_EQ(stat((dir / "disc.img").c_str(), &st), 0);
  EXPECT_EQ(Lock_Holder_In("", st.st_dev, st.st_ino), 0);
}

TEST(Claim, ADiscThatIsNoFileIsNotClaimed) {
  TempDir dir;
  fs::create_directories(dir / "disc.img");
  VirtualWriter writer(Test_Config(dir));
  EXPECT_FALSE(writer.Claimed());
  EXPECT_NE(writer.Claim_Error(), EWOULDBLOCK);
  Expect_Absent(writer);
}

TEST(Claim, HoldersAreReadFromTheSystemsLockList) {
  const dev_t dev = makedev(0xfe, 0x01);
  struct Case {
    const char* locks;
    pid_t holder;
  };
  const Case cases[] = {
      {"1: FLOCK  ADVISORY  WRITE 4242 fe:01:1234 0 EOF\n", 4242},
      {"1: POSIX  ADVISORY  WRITE 77 fe:01:99 0 EOF\n2: FLOCK  ADVISORY  WRITE 4242 fe:01:1234 0 EOF\n", 4242},
      {"1: FLOCK  ADVISORY  WRITE 4242 fe:02:1234 0 EOF\n", 0},     // same inode, another file system
      {"1: FLOCK  ADVISORY  WRITE 4242 fe:01:12345 0 EOF\n", 0},    // another inode
      {"1: -> FLOCK  ADVISORY  WRITE 99 fe:01:1234 0 EOF\n", 0},    // a waiter holds nothing
      {"1: FLOCK  ADVISORY  WRITE -1 fe:01:1234 0 EOF\n", 0},       // a holder outside this pid space
      {"1: FLOCK  ADVISORY  WRITE 4242 fe:01:1234x 0 EOF\ngarbage\n", 0},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Lock_Holder_In(c.locks, dev, 1234), c.holder) << c.locks;
  EXPECT_EQ(Lock_Holder_In("1: FLOCK  ADVISORY  WRITE 5 103:1a:7 0 EOF\n", makedev(0x103, 0x1a), 7), 5);
}

}  // namespace
