/*
 * Sets up a path of each kind in a temporary directory, adds /dev/null, and compares
 * Is_Character_Device with a table of answers. The answer is 0 for a file or directory, 1 for
 * something else that exists, and -1 when the path leads nowhere; links are judged by their
 * target.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "common/temp_dir.h"
#include "platform/host/file_kind.h"

namespace fs = std::filesystem;

namespace {

TEST(FileKind, OnlyFilesAndDirectoriesAreArchivable) {
  TempDir dir;
  const auto file = dir.Write("file.txt", "data");
  fs::create_directory(dir / "sub");
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_symlink(file, dir / "link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");

  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (dir / "sock").string();
  // sun_path is a short fixed array; strictly less leaves room for the zero that strcpy adds.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sock_path.c_str());
  // bind itself creates the socket's file, so no listen is needed.
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  struct Case {
    std::string path;
    int expected;
  };
  const Case cases[] = {
      {file.string(), 0},
      {(dir / "sub").string(), 0},
      {(dir / "link").string(), 0},
      {"/dev/null", 1},
      {(dir / "pipe").string(), 1},
      {sock_path, 1},
      {(dir / "dangling").string(), -1},
      {(dir / "missing").string(), -1},
  };
  for (const Case& c : cases) EXPECT_EQ(Is_Character_Device(c.path.c_str()), c.expected) << c.path;
  EXPECT_EQ(Is_Character_Device(nullptr), -1);
  close(sock);
}

}  // namespace
