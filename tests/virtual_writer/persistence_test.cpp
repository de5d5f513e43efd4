// The disc's files: the image and its table of contents, reloads, tray swaps and crashes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "virtual_writer/drive_client.h"
#include "virtual_writer/toc_file.h"

namespace {

// Runs the virtual writer on files in a temporary directory and checks what it leaves there: the
// image with the blocks, and the text table beside it that says which of them count. Most tests
// write through a DriveClient, then read the files directly or start a second writer on them. The
// first writer has to be gone or its tray open by then, because a writer claims its image. The
// crash tests do the writing in a child process, kill it, and load what it left in the parent.
std::string Toc_Text(const VirtualWriter& w) { return Read_File(w.Toc_Path()); }

TEST(Files, ImageHoldsEachBlockAtItsAddressAndTheTocDescribesTheDisc) {
  TempDir dir;
  // The expected addresses follow from the 1000 blocks of the first session: the second starts at
  // 1000 + 11400 = 12400.
  auto config = Test_Config(dir, "deep/er/disc.img");
  config.barcode = "123456789012";
  VirtualWriter writer(config);
  DriveClient drive(writer);
  EXPECT_EQ(std::filesystem::file_size(dir / "deep/er/disc.img"), 0u) << "the claim makes the image, empty";
  drive.Write_Session(1000, false);
  ASSERT_TRUE(drive.Start_Write().Good());
  drive.Write_Blocks(20);

  // The table lags behind the data on purpose: 20 blocks were sent, but it says 10. The first
  // write opened the session and was recorded with it, the second only raised the count, which
  // waits for a flush or the next scheduled record.
  EXPECT_EQ(Toc_Text(writer),
            "STARLOOM virtual disc 1\n"
            "state writing\n"
            "barcode 123456789012\n"
            "session 1 closed\n"
            "track 1 start 0 length 1000 written 1000 data complete\n"
            "session 2 open\n"
            "track 2 start 12400 length 300 written 10 data open\n");
  ASSERT_TRUE(drive.Synchronize_Cache().Good());
  EXPECT_NE(Toc_Text(writer).find("track 2 start 12400 length 300 written 20 data open\n"), std::string::npos);

  const std::string image = Read_File(dir / "deep/er/disc.img");
  // The file ends with the last block written, not with the length set aside for the open track:
  // 12420 blocks and not 12700.
  ASSERT_EQ(image.size(), (12400u + 20) * 2048);
  const auto expect_block = [&](uint32_t lba) {
    const auto want = Pattern(lba, 1);
    EXPECT_EQ(image.compare(size_t(lba) * 2048, 2048, std::string(want.begin(), want.end())), 0) << lba;
  };
  // The first and the last block of each session, where an address off by one would show.
  for (uint32_t lba : {0u, 999u, 12400u, 12419u}) expect_block(lba);
  struct stat st {};
  ASSERT_EQ(stat((dir / "deep/er/disc.img").c_str(), &st), 0);
  // st_blocks counts units of 512 bytes. Only 1020 of the 12420 blocks hold data, about a twelfth,
  // so half the size leaves room for how a file system rounds its allocations.
  EXPECT_LT(uint64_t(st.st_blocks) * 512, image.size() / 2) << "the gap between sessions is a hole";
}

// The table alone describes nothing that could be read, so the image decides. Believing the table
// here would offer 500 blocks that do not exist.
TEST(Files, AMissingImageIsABlankDiscWhateverTheTocSays) {
  TempDir dir;
  dir.Write("disc.img.toc",
            "STARLOOM virtual disc 1\nstate closed\nsession 1 closed\n"
            "track 1 start 0 length 500 written 500 data complete\n");
  VirtualWriter writer(Test_Config(dir));
  DriveClient drive(writer);
  EXPECT_EQ(drive.Track(1).last_track, 0);
  EXPECT_EQ(drive.Next_Address(), 0u);
}

TEST(Files, AnOldImageIsEmptiedByTheFirstBlockOfABlankDisc) {
  TempDir dir;
  // A table of contents that says the disc is blank. The old file is longer than the new session,
  // so only emptying it leaves the file at the session's size.
  dir.Write("disc.img", std::string(1000 * 2048, 'x'));
  dir.Write("disc.img.toc", "STARLOOM virtual disc 1\nstate blank\n");
  VirtualWriter writer(Test_Config(dir));
  DriveClient drive(writer);
  // The old image has 2048000 bytes and the session 614400. Writing over the start of the old file
  // would give the right blocks but leave the larger size.
  drive.Write_Session(300, false);
  EXPECT_EQ(std::filesystem::file_size(dir / "disc.img"), 300u * 2048);
}

TEST(Files, ReloadKeepsEveryStateAndASessionLeftWriting) {
  TempDir dir;
  DiscLayout before;
  {
    VirtualWriter writer(Test_Config(dir));
    DriveClient drive(writer);
    drive.Write_Session(700, false);
    drive.Write_Session(10, false);
    ASSERT_TRUE(drive.Start_Write().Good());
    drive.Write_Blocks(40);
    ASSERT_TRUE(drive.Synchronize_Cache().Good());
    // The layout is copied after the flush, when the recorded count and the drive's own agree.
    // Before that the reload could rightly come back with fewer blocks.
    before = writer.Inspect().disc;
    ASSERT_EQ(before.State(), DiscState::Writing);
  }
  uint32_t next = 0;
  {
    VirtualWriter again(Test_Config(dir));  // the program started again
    DriveClient drive(again);
    EXPECT_EQ(again.Inspect().disc, before);
    // The open track has a length of 300, and 40 blocks of it are written.
    EXPECT_EQ(drive.Track(3).unwritten, 260u);
    // Kept beyond this block, so that the third writer can read the five blocks at the address the
    // second one gave them.
    next = drive.Next_Address();
    ASSERT_TRUE(drive.Write(next, 5).Good()) << "the open track takes writes at its next block";
    ASSERT_TRUE(drive.Fixate(true).Good());
  }
  VirtualWriter third(Test_Config(dir));
  EXPECT_EQ(third.Inspect().disc.State(), DiscState::Closed);
  EXPECT_EQ(DriveClient(third).Read(next, 5).data, Pattern(next, 5));
}

TEST(Files, TrayOpenUnloadsAndCloseLoadsTheSwappedDisc) {
  // The second directory holds the disc to be swapped in. It is written by a writer of its own,
  // which is gone before its files are copied.
  TempDir dir, other;
  {
    auto config = Test_Config(other);
    config.barcode = "000000000042";
    VirtualWriter w(config);
    DriveClient(w).Write_Session(600, true);
  }
  VirtualWriter writer(Test_Config(dir));
  DriveClient drive(writer);
  ASSERT_TRUE(drive.Start_Write().Good());
  // These blocks may still be in the cache when the tray opens. The drive has to store them and
  // their count first, because afterwards the files may be moved away.
  drive.Write_Blocks(30);  // unflushed
  ASSERT_TRUE(drive.Tray(true).Good());
  EXPECT_EQ(Recorded_Written(writer), 30u) << "the drive records its count before the disc goes";

  // Image and table are moved as a pair, since either one without the other would load as a
  // different disc or be refused.
  std::filesystem::rename(dir / "disc.img", dir / "first.img");
  std::filesystem::rename(dir / "disc.img.toc", dir / "first.img.toc");
  std::filesystem::copy_file(other / "disc.img", dir / "disc.img");
  std::filesystem::copy_file(other / "disc.img.toc", dir / "disc.img.toc");
  ASSERT_TRUE(drive.Tray(false).Good());
  EXPECT_EQ(writer.Inspect().disc.State(), DiscState::Closed);
  EXPECT_EQ(drive.Lead_Out(), 600u);
  EXPECT_TRUE(drive.Bar_Code().Good()) << "the bar code belongs to the disc";
  EXPECT_EQ(Find_Lock_Holder((dir / "disc.img").string()).pid, getpid()) << "the claim went with the disc";
  // A second writer can claim the first disc only if opening the tray gave up the lock on it, even
  // though the file now has another name.
  EXPECT_TRUE(VirtualWriter(Test_Config(dir, "first.img")).Claimed()) << "the disc taken out is free";

  ASSERT_TRUE(drive.Tray(true).Good());
  // Removes the image only. The table of the closed disc is still there, and the disc is blank all
  // the same.
  std::filesystem::remove(dir / "disc.img");
  ASSERT_TRUE(drive.Tray(false).Good());
  EXPECT_EQ(writer.Inspect().disc.State(), DiscState::Blank);
}

TEST(Files, WrittenCountIsRecordedOnSchedule) {
  TempDir dir;
  VirtualWriter writer(Test_Config(dir));
  DriveClient drive(writer);
  ASSERT_TRUE(drive.Start_Write().Good());
  // The first write opens the session, which is recorded at once with its 30 blocks. From here on
  // only the count changes, and that is recorded by amount.
  drive.Write_Blocks(30, 30);
  EXPECT_EQ(Recorded_Written(writer), 30u) << "the track's first blocks change the layout";
  // 8 MiB are 4096 blocks of 2048 bytes, so 4095 is the largest number that must not yet cause a
  // record.
  drive.Write_Blocks(4095, 30);  // 4125 written in all, 4095 of them not yet recorded
  EXPECT_EQ(Recorded_Written(writer), 30u) << "less than 8 MiB since the last record";
  // Once 8 MiB more have reached the image file, the next WRITE records what is there; the cache
  // holds at most Cache_Blocks, so that happens before the host is that much further.
  uint32_t written = 4125;
  // The second condition ends the loop if no record is ever made, so that the check below fails
  // instead of the test running on.
  while (Recorded_Written(writer) == 30u && written < 30 + VirtualWriter::Record_Interval + VirtualWriter::Cache_Blocks) {
    drive.Write_Blocks(30);
    written += 30;
  }
  const uint32_t recorded = Recorded_Written(writer);
  EXPECT_GE(recorded, 30 + VirtualWriter::Record_Interval);
  // The table must not claim more than was sent. A count that is too low costs blocks after a
  // crash, but one that is too high would offer blocks that were never stored.
  EXPECT_LE(recorded, written);
  ASSERT_TRUE(drive.Synchronize_Cache().Good());
  EXPECT_EQ(Recorded_Written(writer), written);
  // A new table is made under this name beside the old one, so none may be left once the record is
  // done.
  EXPECT_FALSE(std::filesystem::exists(writer.Toc_Path() + ".tmp"));
}

TEST(Files, AnUnreadableTocRefusesTheDiscAndIsLeftAlone) {
  TempDir dir;
  {
    VirtualWriter w(Test_Config(dir));
    DriveClient(w).Write_Session(300, false);
  }
  // The track line stops before its length, so the layout cannot be known. The session behind it
  // is intact, which is why the file must not be replaced by a new one.
  const std::string broken = "STARLOOM virtual disc 1\nstate appendable\nsession 1 closed\ntrack 1 start 0\n";
  dir.Write("disc.img.toc", broken);
  VirtualWriter writer(Test_Config(dir));
  DriveClient drive(writer);
  EXPECT_FALSE(writer.Inspect().readable);
  // The drive is ready because a disc is in it. Only the commands that need the layout fail, with
  // 3/57.
  EXPECT_TRUE(drive.Test_Unit_Ready().Good());
  for (const Reply& r : {drive.Track_Information(1), drive.Toc_Session(1), drive.Next_Writable(), drive.Start_Write(),
                         drive.Read(0, 1), drive.Fixate(false)}) {
    EXPECT_EQ(r.Key(), 3) << Sense_Of(r);
    EXPECT_EQ(r.Code(), 0x57) << Sense_Of(r);
  }
  EXPECT_TRUE(drive.Synchronize_Cache().Good());
  // Opening and closing the tray loads the disc again. Neither step may write a table, so the
  // broken text has to come through unchanged.
  ASSERT_TRUE(drive.Tray(true).Good());
  ASSERT_TRUE(drive.Tray(false).Good());
  EXPECT_EQ(Read_File(dir / "disc.img.toc"), broken);
}

// Data without its table of contents is no blank disc: taking it for one would write the next
// session over the first.
TEST(Files, AnImageHoldingDataWithoutItsTocIsRefusedAndLeftAlone) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> make;
  };
  // What counts is the size of the image, not what is in it: 1 MiB that reads as zeros is refused,
  // and so is one byte, which is less than a block.
  const Case cases[] = {
      {"a written session whose table is gone",
       [](const TempDir& dir) {
         {
           VirtualWriter w(Test_Config(dir));
           DriveClient(w).Write_Session(300, false);
         }
         std::filesystem::remove(dir / "disc.img.toc");
       }},
      {"an image of holes only", [](const TempDir& dir) { std::filesystem::resize_file(dir.Write("disc.img", ""), 1 << 20); }},
      {"a single byte", [](const TempDir& dir) { dir.Write("disc.img", "x"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.make(dir);
    const std::string image = Read_File(dir / "disc.img");
    {
      VirtualWriter writer(Test_Config(dir));
      DriveClient drive(writer);
      ASSERT_TRUE(writer.Claimed());
      EXPECT_FALSE(writer.Inspect().readable);
      // Tells this disc from one whose table is there but cannot be read. To the host both give
      // the same sense, 3/57.
      EXPECT_TRUE(writer.Inspect().toc_missing);
      EXPECT_TRUE(drive.Test_Unit_Ready().Good());
      for (const Reply& r : {drive.Track_Information(1), drive.Toc_Session(1), drive.Next_Writable(),
                             drive.Start_Write(), drive.Write(0, 10), drive.Read(0, 1), drive.Fixate(false)}) {
        EXPECT_EQ(r.Key(), 3) << Sense_Of(r);
        EXPECT_EQ(r.Code(), 0x57) << Sense_Of(r);
      }
      EXPECT_TRUE(drive.Synchronize_Cache().Good());
      ASSERT_TRUE(drive.Tray(true).Good());
      ASSERT_TRUE(drive.Tray(false).Good());
      EXPECT_TRUE(writer.Inspect().toc_missing) << "still refused after the tray";
    }
    // Compared after the writer is gone, so that its destruction is covered too: neither the
    // refused commands nor the shutdown may touch the image or make a table.
    EXPECT_EQ(Read_File(dir / "disc.img"), image);
    EXPECT_FALSE(std::filesystem::exists(dir / "disc.img.toc"));
    EXPECT_FALSE(std::filesystem::exists(dir / "disc.img.toc.tmp"));
  }
}

// The counterpart to the refusal of an image without its table: with no bytes in the image there
// is nothing to lose, so the disc is blank even though the table lists a session.
TEST(Files, AnEmptyImageIsABlankDiscWhateverTheTocSays) {
  TempDir dir;
  dir.Write("disc.img", "");
  dir.Write("disc.img.toc",
            "STARLOOM virtual disc 1\nstate appendable\nsession 1 closed\n"
            "track 1 start 0 length 500 written 500 data complete\n");
  VirtualWriter writer(Test_Config(dir));
  EXPECT_TRUE(writer.Inspect().readable);
  EXPECT_EQ(writer.Inspect().disc.State(), DiscState::Blank);
}

// A drive killed while it recorded a count leaves the record it was making beside the table; the
// next start removes it and loads the table as it stands.
TEST(Files, AHalfMadeRecordIsRemovedAtTheNextStart) {
  TempDir dir;
  {
    VirtualWriter w(Test_Config(dir));
    DriveClient(w).Write_Session(300, false);
  }
  const std::string toc = Read_File(dir / "disc.img.toc");
  // Cut off in the middle of a word, as a kill during the write would leave it. The finished table
  // beside it is whole, because a new one takes its place only when complete.
  dir.Write("disc.img.toc.tmp", "STARLOOM virtual disc 1\nstate writ");
  VirtualWriter writer(Test_Config(dir));
  EXPECT_FALSE(std::filesystem::exists(dir / "disc.img.toc.tmp"));
  EXPECT_EQ(Read_File(dir / "disc.img.toc"), toc);
  EXPECT_EQ(writer.Inspect().disc.State(), DiscState::Appendable);
  DriveClient drive(writer);
  // Appending has to make records again, which shows that the leftover is not in the way of new
  // ones.
  drive.Write_Session(300, false);
  EXPECT_EQ(writer.Inspect().disc.sessions.size(), 2u);
}

TEST(Files, TocParserRejectsInconsistentTables) {
  const std::string head = "STARLOOM virtual disc 1\n";
  // Each table breaks a rule: a writing disc without an open session, numbers that do not start at
  // 1, a closed track with blocks missing, a second track in a session whose first is still open,
  // a gap between tracks of one session, an unknown kind of track, letters in the bar code, and a
  // track without a session.
  const char* bad[] = {
      "state writing\nsession 1 closed\ntrack 1 start 0 length 300 written 300 data complete\n",
      "state appendable\nsession 1 closed\ntrack 2 start 0 length 300 written 300 data complete\n",
      "state appendable\nsession 1 closed\ntrack 1 start 0 length 300 written 200 data complete\n",
      "state writing\nsession 1 open\ntrack 1 start 0 length 300 written 20 data open\n"
      "track 2 start 20 length 300 written 20 data open\n",
      "state appendable\nsession 1 closed\ntrack 1 start 0 length 300 written 300 data complete\n"
      "track 2 start 400 length 300 written 300 data complete\n",
      "state appendable\nsession 1 closed\ntrack 1 start 0 length 300 written 300 video complete\n",
      "state appendable\nbarcode 12ab\nsession 1 closed\ntrack 1 start 0 length 300 written 300 data complete\n",
      "state blank\ntrack 1 start 0 length 300 written 300 data complete\n",
  };
  for (const char* text : bad) {
    DiscLayout layout;
    std::string error;
    EXPECT_FALSE(Parse_Toc(head + text, &layout, &error)) << text;
    EXPECT_FALSE(error.empty());
  }
  DiscLayout layout;
  std::string error;
  // The shortest table that is accepted. It uses the same first line as the ones above, so those
  // were not refused for their heading.
  EXPECT_TRUE(Parse_Toc(head + "state blank\n", &layout, &error)) << error;
  EXPECT_FALSE(Parse_Toc("state blank\n", &layout, &error));
}

TEST(Files, ATableEndingNearTheLastAddressLeavesNoRoomInsteadOfWrappingAround) {
  TempDir dir;
  // One block is enough to make the image count as written. With an empty one the table would be
  // ignored and the disc taken for blank.
  dir.Write("disc.img", std::string(2048, 'x'));
  dir.Write("disc.img.toc",
            "STARLOOM virtual disc 1\nstate appendable\nsession 1 closed\n"
            "track 1 start 4294960000 length 1000 written 1000 data complete\n");
  VirtualWriter writer(Test_Config(dir));
  ASSERT_TRUE(writer.Inspect().readable);
  DriveClient drive(writer);
  // The track ends at 4294961000. Adding the gap of 11400 in 32 bits would wrap around to 5104, a
  // low address that looks usable, so the sum stops at the largest value.
  EXPECT_EQ(drive.Next_Address(), UINT32_MAX) << "the next session never starts back over the first";
  ASSERT_TRUE(drive.Start_Write().Good());
  EXPECT_EQ(Sense_Of(drive.Write(0, 1)), "13/21") << "a write there overflows the disc";
  EXPECT_EQ(writer.Inspect().disc.sessions.size(), 1u);
}

TEST(Files, AFailedRecordFailsTheCommandAndChangesNothing) {
  TempDir dir;
  VirtualWriter writer(Test_Config(dir));
  DriveClient drive(writer);
  drive.Write_Session(300, false);
  // A directory under the temporary name cannot be opened as a file for writing, which makes the
  // record fail without a full disk or changed permissions.
  std::filesystem::create_directory(writer.Toc_Path() + ".tmp");  // the new table cannot be written
  // Succeeds although no record can be made, since the session enters the table only with its
  // first blocks. The write after it is therefore the command that fails.
  ASSERT_TRUE(drive.Start_Write().Good());
  Reply r = drive.Write(0, 10);
  EXPECT_EQ(Sense_Of(r), "3/D6");
  EXPECT_EQ(writer.Inspect().disc.sessions.size(), 1u);
  EXPECT_EQ(Sense_Of(drive.Synchronize_Cache()), "3/D6");
  std::filesystem::remove(writer.Toc_Path() + ".tmp");
  EXPECT_TRUE(drive.Write(0, 10).Good()) << "the same blocks again, once the file can be written";
  EXPECT_EQ(Recorded_Written(writer), 10u);
}

// A child writes and is killed; what it left must load as a session left writing whose blocks are
// all there. The child reports its progress, or at the end its recorded count, through the pipe.
void Child_Writes(const VirtualWriterConfig& config, uint32_t blocks, bool sync_at_3000, int report_fd) {
  VirtualWriter writer(config);
  DriveClient drive(writer);
  if (!drive.Start_Write().Good()) _exit(2);
  // With `blocks` 0 this runs until the process is killed. The address given to Write stays 0
  // throughout, yet the blocks go in one after another, as Expect_Loads_Writing shows by reading
  // them back from 0 on.
  for (uint32_t done = 0; blocks == 0 || done < blocks; done += 10) {
    // Leaves with _exit, so that the forked copy of the test program runs no destructors and
    // reports no results of its own. Each step has its own number, which the parent prints.
    if (!drive.Write(0, 10).Good()) _exit(3);
    if (sync_at_3000 && done + 10 == 3000 && !drive.Synchronize_Cache().Good()) _exit(4);
    // Reports after 10 blocks and then every 1000: 10, 1010, 2010 and so on.
    if (blocks == 0 && done % 1000 == 0) {
      const uint32_t written = done + 10;
      if (write(report_fd, &written, sizeof written) != sizeof written) _exit(5);
    }
  }
  const auto s = writer.Inspect();
  // What a reload may count on: the blocks written less those the table does not have yet.
  const uint32_t recorded = s.disc.sessions.back().tracks.back().written - s.unrecorded;
  if (write(report_fd, &recorded, sizeof recorded) != sizeof recorded) _exit(5);
  // Keeps the process alive until the signal comes. Returning would destroy the writer, and the
  // end would no longer be a crash.
  pause();
  _exit(0);
}

uint32_t Run_And_Kill(const VirtualWriterConfig& config, uint32_t blocks, bool sync, uint32_t kill_after = 0) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    Child_Writes(config, blocks, sync, fds[1]);
  }
  // The parent must not keep the writing end open. If it did, read would not report the end of the
  // pipe when the child died early, and the test would hang.
  close(fds[1]);
  uint32_t value = 0;
  // With a fixed number of blocks the first value is the recorded count and the only one.
  // Otherwise values are read until one reaches kill_after: for 20000 that is 20010.
  while (read(fds[0], &value, sizeof value) == sizeof value)
    if (blocks != 0 || value >= kill_after) break;
  kill(child, SIGKILL);
  int status = 0;
  // Waits until the child is really gone, so that its claim on the image is released before the
  // caller opens the same files.
  waitpid(child, &status, 0);
  close(fds[0]);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended on its own with " << WEXITSTATUS(status);
  return value;
}

// Gives its result through a pointer because the ASSERT macros need a function that returns void.
void Expect_Loads_Writing(const VirtualWriterConfig& config, uint32_t min_written, uint32_t max_written,
                          uint32_t* written) {
  VirtualWriter writer(config);
  DriveClient drive(writer);
  const auto status = writer.Inspect();
  ASSERT_TRUE(status.readable);
  ASSERT_EQ(status.disc.State(), DiscState::Writing);
  *written = status.disc.sessions.back().tracks.back().written;
  EXPECT_GE(*written, min_written);
  EXPECT_LE(*written, max_written);
  // Reads every block the table claims, in steps of 200, since one that is counted but was not
  // stored would be lost data that looks valid.
  for (uint32_t lba = 0; lba < *written; lba += 200) {
    const uint32_t n = std::min(200u, *written - lba);
    ASSERT_EQ(drive.Read(lba, n).data, Pattern(lba, n)) << "blocks from " << lba;
  }
  // The block after the last counted one must read as unwritten, even if the killed process had
  // already put data there.
  EXPECT_EQ(Sense_Of(drive.Read(*written, 1)), "8/B2");
  EXPECT_EQ(drive.Next_Address(), *written);
  // The recovered session must also be usable: it takes more blocks at its next address and can be
  // closed.
  ASSERT_TRUE(drive.Write(*written, 10).Good());
  ASSERT_TRUE(drive.Fixate(false).Good());
}

TEST(Crash, KilledAfterASyncKeepsWhatWasFlushed) {
  TempDir dir;
  const auto config = Test_Config(dir);
  const uint32_t recorded = Run_And_Kill(config, 3500, true);
  // The 500 blocks after the flush are fewer than the 4096 that cause a record, so the table stays
  // at 3000, and the reload has to come back with exactly that.
  EXPECT_EQ(recorded, 3000u);
  uint32_t written = 0;
  Expect_Loads_Writing(config, 3000, 3000, &written);
}

TEST(Crash, KilledWithoutASyncKeepsTheLastEightMegabyteRecord) {
  TempDir dir;
  const auto config = Test_Config(dir);
  const uint32_t recorded = Run_And_Kill(config, 9000, false);
  // Without a flush the table may be behind by one interval that is not yet full and by what is
  // still in the cache, but by no more.
  EXPECT_GE(recorded, 9000u - VirtualWriter::Record_Interval - VirtualWriter::Cache_Blocks);
  uint32_t written = 0;
  Expect_Loads_Writing(config, recorded, recorded, &written);
}

TEST(Crash, KilledInTheMiddleOfWritingLoadsConsistently) {
  TempDir dir;
  const auto config = Test_Config(dir);
  const uint32_t seen = Run_And_Kill(config, 0, false, 20000);
  ASSERT_GE(seen, 20000u);
  uint32_t written = 0;
  // The lower limit allows one more write of 10 blocks on top of the interval and the cache. There
  // is no upper limit, because the child goes on writing between its last report and the signal.
  Expect_Loads_Writing(config, seen - VirtualWriter::Record_Interval - VirtualWriter::Cache_Blocks - 10, UINT32_MAX,
                       &written);
}

}  // namespace
