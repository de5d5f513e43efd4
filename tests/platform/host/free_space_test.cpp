/*
 * Checks Free_Space against a direct statvfs call on a directory that exists, since the path asked
 * about may not be there yet and its nearest existing ancestor then answers for it.
 */
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/temp_dir.h"
#include "platform/host/free_space.h"

namespace {

int64_t Statvfs_Bytes(const std::string& path) {
  struct statvfs v;
  if (statvfs(path.c_str(), &v) != 0) return -1;
  // Widened before multiplying, so that a large file system does not overflow a narrower type.
  return int64_t(v.f_bavail) * int64_t(v.f_frsize);
}

// Other programs write to the same file system meanwhile: compare within a margin.
void Expect_Near(int64_t got, int64_t expected) {
  EXPECT_GE(got, 0);
  // The margin is 1% or 256 MiB, whichever is larger: 1 GiB at 100 GiB free, 256 MiB below 25 GiB.
  EXPECT_LE(std::llabs(got - expected), std::max<int64_t>(expected / 100, 256 << 20)) << got << " vs " << expected;
}

TEST(FreeSpace, TheWorkDirectoryNeedNotExistYet) {
  TempDir dir;
  const int64_t here = Statvfs_Bytes(dir.str());
  ASSERT_GT(here, 0);
  Expect_Near(Free_Space(dir.str()), here);
  Expect_Near(Free_Space((dir / "STARLOOM.WRK").string()), here);
  Expect_Near(Free_Space((dir / "a/b/c/").string()), here);
  Expect_Near(Free_Space((dir / "x/../y").string()), here);
  // Here a plain file stands where a directory would be, so the search upwards must get past
  // ENOTDIR as well as ENOENT.
  Expect_Near(Free_Space(dir.Write("file", "x").string() + "/below/a/file"), here);
}

TEST(FreeSpace, TheNearestExistingAncestorDecidesTheFileSystem) {
  // proc has no free space at all, unlike the root file system it is mounted on.
  if (Statvfs_Bytes("/proc") != 0 || Statvfs_Bytes("/") <= 0) GTEST_SKIP() << "no proc file system here";
  EXPECT_EQ(Free_Space("/proc/no/such/dir"), 0);
}

TEST(FreeSpace, RelativePathsStartInTheCurrentDirectory) {
  TempDir dir;
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  Expect_Near(Free_Space("not/yet/here"), Statvfs_Bytes(dir.str()));
  std::filesystem::current_path(before);
}

TEST(FreeSpace, NothingToQueryIsAFailure) {
  EXPECT_EQ(Free_Space(""), -1);
}

}  // namespace
