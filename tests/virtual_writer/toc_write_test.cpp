// Replacing the table of contents: every way of writing it leaves exactly the new table.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/temp_dir.h"
#include "virtual_writer/toc_file.h"

namespace {

DiscLayout Sessions(uint32_t count, uint32_t written) {
  DiscLayout d;
  uint32_t start = 0;
  for (uint16_t n = 1; n <= count; ++n) {
    const bool last = n == count;
    d.sessions.push_back({{{n, start, written, false, last}}, last});
    start += written + 20000;
  }
  return d;
}

TEST(TocWrite, EachRecordLeavesExactlyTheNewTable) {
  TempDir dir;
  const std::string path = (dir / "disc.img.toc").string();
  const DiscLayout long_table = Sessions(5, 123456);
  const DiscLayout short_table = Sessions(1, 7);
  // A count record reuses the file a former one left behind, which may hold a longer table.
  const struct {
    const DiscLayout* layout;
    TocWrite how;
  } steps[] = {{&long_table, TocWrite::Count},  {&long_table, TocWrite::Count},   {&short_table, TocWrite::Count},
               {&short_table, TocWrite::Count}, {&long_table, TocWrite::Layout},  {&short_table, TocWrite::Count},
               {&long_table, TocWrite::Count},  {&short_table, TocWrite::Durable}};
  for (const auto& step : steps) {
    SCOPED_TRACE(int(step.how));
    ASSERT_EQ(Write_Toc(path, *step.layout, step.how), 0);
    DiscLayout read;
    std::string error;
    ASSERT_EQ(Read_Toc(path, &read, &error), TocRead::Loaded) << error;
    EXPECT_EQ(read, *step.layout);
  }
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp")) << "a durable record leaves no temporary file";
}

}  // namespace
