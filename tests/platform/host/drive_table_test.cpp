/*
 * Checks how drive letters are given out from the text of a mount table: C for the root, the next
 * letters for CD mounts in file order, and the last for the writer. Most tests write a small table
 * to a temporary directory, load it with From_Mounts and compare the flat string from Describe.
 * Lookups go by number, counting A as 0, so C is 2.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/temp_dir.h"
#include "platform/host/drive_table.h"

namespace {

std::string Describe(const DriveTable& table) {
  std::string s;
  for (const Drive& d : table.Drives()) {
    s += d.Letter();
    s += d.kind == DriveKind::Root ? "=root:" : d.kind == DriveKind::Mounted ? "=cd:" : "=writer:";
    s += d.path + " ";
  }
  return s;
}

TEST(DriveTable, RootThenOneLetterPerCdMountThenTheWriter) {
  TempDir dir;
  // The file system type decides, so the loop-mounted image counts too. The octal escapes \040 and
  // \134 become a space and a backslash, and the malformed line is skipped.
  const auto mounts = dir.Write("mounts",
                                "/dev/sda1 / ext4 rw,relatime 0 0\n"
                                "proc /proc proc rw 0 0\n"
                                "/dev/sr0 /media/cd0 iso9660 ro,nosuid 0 0\n"
                                "tmpfs /tmp tmpfs rw 0 0\n"
                                "/dev/sr1 /media/my\\040disc\\134x udf ro 0 0\n"
                                "garbage\n"
                                "/tmp/a.iso /mnt/iso iso9660 ro,loop 0 0\n");
  const DriveTable table = DriveTable::From_Mounts(mounts.string());
  EXPECT_EQ(Describe(table), "C=root:/ D=cd:/media/cd0 E=cd:/media/my disc\\x F=cd:/mnt/iso G=writer: ");
  EXPECT_EQ(table.Highest(), 6);
  EXPECT_EQ(table.Writer_Drive(), 6);
  for (int n : {0, 1, 7, 25, -1}) EXPECT_FALSE(table.Exists(n)) << n;
  for (int n : {2, 3, 4, 5, 6}) EXPECT_TRUE(table.Exists(n)) << n;
  EXPECT_EQ(Current_Drive(), 2);
}

TEST(DriveTable, WithoutMountsCIsRootAndDTheWriter) {
  TempDir dir;
  EXPECT_EQ(Describe(DriveTable::From_Mounts((dir / "missing").string())), "C=root:/ D=writer: ");
  EXPECT_EQ(Describe(DriveTable::From_Mounts(dir.Write("empty", "").string())), "C=root:/ D=writer: ");
}

TEST(DriveTable, LettersRunOutAtZWhichStaysTheWriter) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 30; ++i) text += "/dev/loop" + std::to_string(i) + " /m" + std::to_string(i) + " iso9660 ro 0 0\n";
  const DriveTable table = DriveTable::From_Mounts(dir.Write("mounts", text).string());
  ASSERT_EQ(table.Drives().size(), 24u);  // C, D to Y, Z
  // D is 3 and takes /m0, so Y, 24, takes /m21; the remaining eight mounts get no letter.
  EXPECT_EQ(table.Find(24)->path, "/m21");
  EXPECT_EQ(table.Find(25)->kind, DriveKind::Writer);
  EXPECT_EQ(table.Highest(), 25);
}

TEST(DriveTable, TheRealMountTableReads) {
  // The host's mounts are unknown, so only the two ends are checked.
  const DriveTable table = DriveTable::From_Mounts();
  EXPECT_EQ(table.Find(2)->path, "/");
  EXPECT_EQ(table.Find(table.Highest())->kind, DriveKind::Writer);
}

}  // namespace
