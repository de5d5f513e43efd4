// A database that a killed run left: the next open finds its last complete state, and the files a
// run leaves beside it are gone once the database has been opened and closed again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/temp_dir.h"
#include "platform/recordkit/record_kit.h"
#include "test_records.h"

namespace {

using namespace kit_test;
namespace fs = std::filesystem;

constexpr uint32_t Committed = 400;

class KitCrash : public ::testing::Test {
protected:
  void SetUp() override {
    path = (dir / "IMAGEDB.DAT").string();
    ASSERT_EQ(kit::Database::Create(path.c_str(), Test_Layout), 0);
    auto db = Open_Locked(path);
    ASSERT_TRUE(db);
    for (uint32_t i = 1; i <= Committed; ++i) {
      const Rec r = Make({uint8_t(i), uint8_t(i >> 8), 'k'}, i, i);
      ASSERT_EQ(db->Insert(&r), 0);
    }
    ASSERT_EQ(db->Close(), 0);
  }
  // The committed records, every one as it was written.
  void Expect_Committed() {
    auto db = Open_Locked(path);
    ASSERT_TRUE(db);
    ASSERT_EQ(db->Record_Count(), long(Committed));
    for (uint32_t i = 1; i <= Committed; ++i) {
      ASSERT_EQ(db->Set_Record_Pos(i), 0);
      Rec r;
      ASSERT_EQ(db->Get_Record(&r), 0);
      ASSERT_EQ(Payload_Of(r), i) << i;
      ASSERT_EQ(Loc_Of(r), i) << i;
    }
    ASSERT_EQ(db->Close(), 0);
  }
  TempDir dir;
  std::string path;
};

// The write-back at close changes records already in the file, then grows it; the run is killed
// as the file grows past a size limit, after some of the changed pages reached it.
TEST_F(KitCrash, AKillDuringTheWriteBackLeavesTheLastCompleteDatabase) {
  const auto size = fs::file_size(path);
  const pid_t child = fork();
  if (child == 0) {
    const rlimit limit{rlim_t(size + 64 * 1024), rlim_t(size + 64 * 1024)};
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, SIG_DFL);
    auto db = Open_Locked(path);
    if (!db) _exit(3);
    for (uint32_t i = 1; i <= Committed; ++i) {
      const Rec r = Make({uint8_t(i), uint8_t(i >> 8), 'k'}, i + 1000000, i + 1000000);
      if (db->Set_Record_Pos(i) != 0 || db->Replace(&r) != 0) _exit(4);
    }
    for (uint32_t i = 1; i <= 20000; ++i) {
      const Rec r = Make({uint8_t(i), uint8_t(i >> 8), 'n'}, i, i);
      if (db->Insert(&r) != 0) _exit(5);
    }
    db->Close();
    _exit(0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
  EXPECT_TRUE(fs::exists(path + "-journal")) << "the killed run left its journal, to be played back";
  Expect_Committed();
  for (const char* side : {"-journal", "-wal", "-shm"}) EXPECT_FALSE(fs::exists(path + side)) << side;
}

// Files no run of the kit makes (it never uses a write-ahead log) do not change the records.
TEST_F(KitCrash, StrayLogFilesBesideTheDatabaseChangeNothing) {
  dir.Write("IMAGEDB.DAT-wal", std::string(5000, 'w'));
  dir.Write("IMAGEDB.DAT-shm", std::string(32768, 's'));
  dir.Write("IMAGEDB.DAT-journal", std::string(3000, 'j'));
  Expect_Committed();
  for (const char* side : {"-journal", "-wal", "-shm"}) EXPECT_FALSE(fs::exists(path + side)) << side;
}

}  // namespace
