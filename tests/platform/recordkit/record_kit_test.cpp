/*
 * Exercises kit::Database through records with a unique name key and a location key that allows
 * duplicates. The database keeps a current record and a cursor for each key: First, Last, Next and
 * Prev move along a key, Search moves a key cursor alone, and Rec_Align and Key_Align bring record
 * and cursor back together. Tests usually compare the payload numbers seen on a walk with the
 * expected order. Others close and reopen the file, or compete for its lock, to check what is
 * stored and who may use it.
 */
#include "platform/recordkit/record_kit.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "platform/recordkit/kit_errors.h"
#include "test_records.h"

namespace {

using namespace kit_test;

// A test starts with an empty database, open and locked in db. One that closes it has to assign a
// new Open_Locked() to db before using records again.
class RecordKit : public ::testing::Test {
protected:
  void SetUp() override {
    path = (dir / "IMAGEDB.DAT").string();
    ASSERT_EQ(kit::Database::Create(path.c_str(), Test_Layout), 0);
    db = Open_Locked();
    ASSERT_TRUE(db);
  }
  std::unique_ptr<kit::Database> Open_Locked() { return kit_test::Open_Locked(path); }
  // A failed ASSERT leaves only this helper, not the test that called it, so the test would go on
  // with fewer records.
  void Insert_All(const std::vector<Rec>& recs) {
    for (const Rec& r : recs) ASSERT_EQ(db->Insert(&r), 0);
  }
  std::vector<uint32_t> Walk(int field, bool forward) { return kit_test::Walk(*db, field, forward); }
  // Zeroed first, so that a failed read is reported without handing back uninitialised bytes.
  Rec Current() {
    Rec r{};
    EXPECT_EQ(db->Get_Record(&r), 0);
    return r;
  }

  TempDir dir;
  std::string path;
  std::unique_ptr<kit::Database> db;
};

TEST_F(RecordKit, EmptyDatabaseHasNoRecordOnEitherKey) {
  EXPECT_EQ(db->Record_Count(), 0);
  for (int field : {Name, Loc}) {
    EXPECT_EQ(db->First(field), 0);
    EXPECT_EQ(db->Last(field), 0);
    EXPECT_EQ(db->Next(field), 0);
    EXPECT_EQ(db->Prev(field), 0);
    EXPECT_EQ(db->Record_Pos(), 0u);
  }
  Rec r = Make({9}, 9, 9);
  EXPECT_EQ(db->Get_Record(&r), -1);
  EXPECT_EQ(errno, kit::Err_No_Record);
  EXPECT_EQ(Payload_Of(r), 9u) << "a failed read leaves the buffer alone";
}

TEST_F(RecordKit, KeysCompareUnsignedAndDuplicatesKeepInsertionOrder) {
  // Names with high bytes must sort after low ones; locations above 2^31 after small ones; equal
  // locations in the order they were inserted, both ways.
  Insert_All({Make({0x80}, 0x80000000u, 1), Make({0x01}, 7, 2), Make({0xff, 0x01}, 7, 3),
              Make({0x7f, 0xff}, 0, 4), Make({0x00}, 7, 5), Make({0xff}, 0xffffffffu, 6)});
  EXPECT_EQ(db->Record_Count(), 6);
  // By first byte the order is 00, 01, 7f, 80, ff, ff, which gives payloads 5, 2, 4, 1, 6, 3.
  // Names are filled up with zeros, so ff sorts before ff 01.
  EXPECT_EQ(Walk(Name, true), (std::vector<uint32_t>{5, 2, 4, 1, 6, 3}));
  EXPECT_EQ(Walk(Name, false), (std::vector<uint32_t>{3, 6, 1, 4, 2, 5}));
  EXPECT_EQ(Walk(Loc, true), (std::vector<uint32_t>{4, 2, 3, 5, 1, 6}));
  // Going backward turns ties round as well: location 7 gives 5, 3, 2.
  EXPECT_EQ(Walk(Loc, false), (std::vector<uint32_t>{6, 1, 5, 3, 2, 4}));
}

TEST_F(RecordKit, SteppingOffAnEndClearsTheCursorsAndTheNextStepWrapsToTheOtherEnd) {
  Insert_All({Make({1}, 10, 1), Make({2}, 10, 2), Make({3}, 10, 3)});
  for (int field : {Name, Loc}) {
    // From record 3, Next runs off the end and returns 0; the following Next starts at record 1.
    // Prev then runs off the front, and another Prev starts at record 3.
    ASSERT_EQ(db->Last(field), 1);
    EXPECT_EQ(db->Next(field), 0);
    EXPECT_EQ(db->Record_Pos(), 0u);
    EXPECT_EQ(db->Get_Record(nullptr), -1);
    ASSERT_EQ(db->Next(field), 1);
    EXPECT_EQ(Payload_Of(Current()), 1u);
    EXPECT_EQ(db->Prev(field), 0);
    ASSERT_EQ(db->Prev(field), 1);
    EXPECT_EQ(Payload_Of(Current()), 3u);
  }
}

TEST_F(RecordKit, DuplicateUniqueKeyIsRefusedAndChangesNothing) {
  Insert_All({Make({1}, 10, 1), Make({2}, 20, 2)});
  ASSERT_EQ(db->First(Name), 1);
  const kit::Pos before = db->Record_Pos();
  // Only the name clashes; location 5 is free. The walk by location further down would show 99 if
  // the refused insert had left an entry on that key.
  const Rec dup = Make({2}, 5, 99);
  EXPECT_EQ(db->Insert(&dup), -1);
  EXPECT_EQ(errno, kit::Err_Duplicate);
  EXPECT_EQ(db->Record_Pos(), before);
  EXPECT_EQ(db->Record_Count(), 2);
  EXPECT_EQ(Walk(Loc, true), (std::vector<uint32_t>{1, 2}));

  // The same through Replace: moving record 1 onto record 2's name is refused.
  ASSERT_EQ(db->First(Name), 1);
  const Rec clash = Make({2}, 10, 1);
  EXPECT_EQ(db->Replace(&clash), -1);
  EXPECT_EQ(errno, kit::Err_Duplicate);
  // Reopening shows that the refused change did not reach the file either.
  ASSERT_EQ(db->Close(), 0);
  db = Open_Locked();
  ASSERT_TRUE(db);
  EXPECT_EQ(Walk(Name, true), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(Walk(Loc, true), (std::vector<uint32_t>{1, 2}));
}

TEST_F(RecordKit, ReplaceMovesTheRecordInEveryIndexAndTheKeyCursorFollowsIt) {
  Insert_All({Make({1}, 10, 1), Make({2}, 20, 2), Make({3}, 30, 3), Make({4}, 40, 4)});
  // Walk the location key, and at record 2 move it behind record 3 on both keys.
  ASSERT_EQ(db->First(Loc), 1);
  ASSERT_EQ(db->Next(Loc), 1);
  ASSERT_EQ(Payload_Of(Current()), 2u);
  // Name 3,1 sorts between 3 and 4, and location 35 between 30 and 40, so record 4 must come next.
  // Had the cursor stayed at the old place, Next would give record 3.
  const Rec moved = Make({3, 1}, 35, 2);
  ASSERT_EQ(db->Replace(&moved), 0);
  EXPECT_EQ(Payload_Of(Current()), 2u);
  ASSERT_EQ(db->Next(Loc), 1);
  EXPECT_EQ(Payload_Of(Current()), 4u) << "the walk goes on from the record's new place";
  EXPECT_EQ(Walk(Loc, true), (std::vector<uint32_t>{1, 3, 2, 4}));
  EXPECT_EQ(Walk(Name, true), (std::vector<uint32_t>{1, 3, 2, 4}));
  EXPECT_EQ(Walk(Name, false), (std::vector<uint32_t>{4, 2, 3, 1}));
}

TEST_F(RecordKit, SearchMovesOnlyTheKeyCursorUntilRecordAlign) {
  Insert_All({Make({1}, 7, 1), Make({2}, 5, 2), Make({3}, 7, 3)});
  ASSERT_EQ(db->First(Name), 1);
  const kit::Pos first = db->Record_Pos();
  const uint8_t three[8] = {3};
  // The key cursor is now on record 3 while the current record is still record 1; Rec_Align makes
  // the found record current.
  ASSERT_EQ(db->Search(Name, three), 1);
  EXPECT_EQ(db->Record_Pos(), first);
  ASSERT_EQ(db->Rec_Align(Name), 0);
  EXPECT_EQ(Payload_Of(Current()), 3u);
  EXPECT_EQ(db->Prev(Name), 1) << "the walk continues from the found key";
  EXPECT_EQ(Payload_Of(Current()), 2u);

  // A search in the middle of a walk: the next step goes on from the found key.
  ASSERT_EQ(db->First(Name), 1);
  ASSERT_EQ(db->Search(Name, three), 1);
  ASSERT_EQ(db->Rec_Align(Name), 0);
  EXPECT_EQ(db->Next(Name), 0);
  ASSERT_EQ(db->First(Name), 1);
  ASSERT_EQ(db->Next(Name), 1);

  // This name would lie between records 2 and 3. Search wants an exact match, so it returns 0 and
  // the cursor stays on record 2.
  const uint8_t missing[8] = {2, 5};
  EXPECT_EQ(db->Search(Name, missing), 0);
  EXPECT_EQ(db->Next(Name), 1) << "a failed search moves nothing";
  EXPECT_EQ(Payload_Of(Current()), 3u);

  // Equal locations: the search finds the one inserted first.
  const uint8_t seven[4] = {7, 0, 0, 0};
  // The location key is passed as its four bytes, lowest first, so 7, 0, 0, 0 means 7.
  ASSERT_EQ(db->Search(Loc, seven), 1);
  ASSERT_EQ(db->Rec_Align(Loc), 0);
  EXPECT_EQ(Payload_Of(Current()), 1u);
  ASSERT_EQ(db->Next(Loc), 1);
  EXPECT_EQ(Payload_Of(Current()), 3u);
}

TEST_F(RecordKit, PositionSavedAroundAnInsertResumesTheWalkWithTheNewRecord) {
  Insert_All({Make({1}, 0, 1), Make({3}, 0, 3), Make({5}, 0, 5), Make({7}, 0, 7)});
  std::vector<uint32_t> seen;
  ASSERT_EQ(db->First(Name), 1);
  seen.push_back(Payload_Of(Current()));
  ASSERT_EQ(db->Next(Name), 1);  // on 3
  seen.push_back(Payload_Of(Current()));
  const kit::Pos saved = db->Record_Pos();
  ASSERT_NE(saved, 0u);
  const Rec four = Make({4}, 0, 4);
  ASSERT_EQ(db->Insert(&four), 0);
  EXPECT_EQ(Payload_Of(Current()), 4u);
  // The insert made record 4 current. Restoring the position brings back record 3 alone; Key_Align
  // then puts the name cursor there too, and the walk meets the new 4 before 5.
  ASSERT_EQ(db->Set_Record_Pos(saved), 0);
  ASSERT_EQ(db->Key_Align(Name), 0);
  int rc;
  while ((rc = db->Next(Name)) == 1) seen.push_back(Payload_Of(Current()));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 3, 4, 5, 7}));

  // Position 0 is no record; an unknown position is refused and changes nothing.
  ASSERT_EQ(db->Set_Record_Pos(saved), 0);
  EXPECT_EQ(db->Set_Record_Pos(999999), -1);
  EXPECT_EQ(errno, kit::Err_No_Record);
  EXPECT_EQ(db->Record_Pos(), saved);
  ASSERT_EQ(db->Set_Record_Pos(0), 0);
  ASSERT_EQ(db->Key_Align(Name), 0);
  EXPECT_EQ(db->Record_Pos(), 0u);
  EXPECT_EQ(db->Next(Name), 1) << "a cleared key cursor starts again at the first key";
  EXPECT_EQ(Payload_Of(Current()), 1u);
}

TEST_F(RecordKit, RoundTripsInTheMiddleOfLongWalksKeepTheirPlace) {
  // Walks long enough to run on a continuing read, interrupted by searches, restores and replaces,
  // on both keys (three records share each location).
  constexpr uint32_t N = 500;
  for (uint32_t i = 0; i < N; ++i) {
    // The high byte goes first, so that byte order equals number order: 258 is stored as 1, 2 and
    // follows 257. Both keys therefore walk the records in payload order.
    const Rec r = Make({uint8_t(i >> 8), uint8_t(i)}, i / 3, i);
    ASSERT_EQ(db->Insert(&r), 0);
  }
  for (int field : {Name, Loc})
    for (bool forward : {true, false}) {
      SCOPED_TRACE(testing::Message() << "field " << field << (forward ? " forward" : " backward"));
      std::vector<uint32_t> seen;
      int rc = forward ? db->First(field) : db->Last(field);
      for (uint32_t step = 0; rc == 1; ++step) {
        Rec r = Current();
        seen.push_back(Payload_Of(r));
        // The search and the two aligns pull both cursors away to record 1. Position and key
        // cursor must then both be restored, in this order, because Key_Align takes its place from
        // the current record.
        if (step % 10 == 0) {
          const kit::Pos pos = db->Record_Pos();
          const uint8_t other[8] = {0, 1};
          ASSERT_EQ(db->Search(Name, other), 1);
          ASSERT_EQ(db->Rec_Align(Name), 0);
          ASSERT_EQ(db->Key_Align(Loc), 0);
          ASSERT_EQ(db->Set_Record_Pos(pos), 0);
          ASSERT_EQ(db->Key_Align(field), 0);
        }
        if (step % 7 == 0) {
          // The later walks read these records again, so the rewrite has to leave the payload's
          // number unchanged.
          r.payload[3] = 0;  // rewrite in place: same keys
          ASSERT_EQ(db->Replace(&r), 0);
        }
        rc = forward ? db->Next(field) : db->Prev(field);
      }
      ASSERT_EQ(rc, 0);
      ASSERT_EQ(seen.size(), N);
      for (uint32_t i = 0; i < N; ++i) EXPECT_EQ(seen[i], forward ? i : N - 1 - i);
    }
}

TEST_F(RecordKit, ClosedDatabaseReopensIntactWithoutSideFiles) {
  Insert_All({Make({2}, 9, 2), Make({1}, 9, 1)});
  ASSERT_EQ(db->First(Name), 1);
  const Rec changed = Make({1}, 3, 11);
  ASSERT_EQ(db->Replace(&changed), 0);
  ASSERT_EQ(db->Close(), 0);
  // After Close the object still exists, but calls on it fail, a second Close included.
  EXPECT_EQ(db->First(Name), -1);
  EXPECT_EQ(errno, kit::Err_Not_Open);
  EXPECT_EQ(db->Close(), -1);
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename(), "IMAGEDB.DAT");

  db = Open_Locked();
  ASSERT_TRUE(db);
  EXPECT_EQ(db->Record_Count(), 2);
  EXPECT_EQ(Walk(Name, true), (std::vector<uint32_t>{11, 2}));
  EXPECT_EQ(Walk(Loc, true), (std::vector<uint32_t>{11, 2}));
  ASSERT_EQ(db->Last(Name), 1);
  EXPECT_EQ(Loc_Of(Current()), 9u);
}

TEST_F(RecordKit, SecondOpenWaitsThenFailsWhileTheFirstHoldsTheLock) {
  auto second = kit::Database::Open(path.c_str(), Test_Layout);
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = second ? second->Lock(300) : -1;
  // Saved at once, because later calls may overwrite errno.
  const int err = errno;
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(err, kit::Err_Locked);
  // A little under the 300 ms asked for, to allow for timer rounding.
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_EQ(kit::Database::Create(path.c_str(), Test_Layout, 100), -1) << "nor may it be replaced";
  EXPECT_EQ(errno, kit::Err_Locked);

  const Rec r = Make({1}, 1, 1);
  ASSERT_EQ(db->Insert(&r), 0);
  ASSERT_EQ(db->Close(), 0);
  ASSERT_EQ(second->Lock(300), 0) << "free once the first has closed";
  // The second handle was opened before this record was inserted, yet it counts it: the records
  // are taken as they stand once the lock is held.
  EXPECT_EQ(second->Record_Count(), 1);
}

TEST_F(RecordKit, AnotherProgramHoldingTheLockMakesOpenFail) {
  // Closed before the fork, so that the child can take the lock and inherits no open database.
  ASSERT_EQ(db->Close(), 0);
  db.reset();
  int to_parent[2], to_child[2];
  ASSERT_EQ(pipe(to_parent), 0);
  ASSERT_EQ(pipe(to_child), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The other program: holds the database until told to let go.
    auto d = kit::Database::Open(path.c_str(), Test_Layout);
    const char ok = d && d->Lock(100) == 0 ? 'L' : 'F';
    char go = 0;
    // The child reports L or F, then blocks until the parent writes a byte, so the parent's
    // attempt surely falls while the lock is held. _exit keeps the child from running the rest of
    // the test program.
    if (write(to_parent[1], &ok, 1) != 1 || read(to_child[0], &go, 1) != 1) _exit(2);
    _exit(d && d->Close() == 0 ? 0 : 1);
  }
  char state = 0;
  ASSERT_EQ(read(to_parent[0], &state, 1), 1);
  ASSERT_EQ(state, 'L');
  auto mine = kit::Database::Open(path.c_str(), Test_Layout);
  EXPECT_EQ(mine ? mine->Lock(200) : -1, -1);
  EXPECT_EQ(errno, kit::Err_Locked);
  mine.reset();
  ASSERT_EQ(write(to_child[1], "x", 1), 1);
  int status = 0;
  waitpid(pid, &status, 0);
  // Status 0 also tells that the child's own Close succeeded.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) close(fd);
  db = Open_Locked();
  EXPECT_TRUE(db);
}

TEST_F(RecordKit, CreateReplacesAnOldDatabaseAndRemoveDeletesIt) {
  Insert_All({Make({1}, 1, 1)});
  ASSERT_EQ(db->Close(), 0);
  ASSERT_EQ(kit::Database::Create(path.c_str(), Test_Layout), 0);
  db = Open_Locked();
  ASSERT_TRUE(db);
  EXPECT_EQ(db->Record_Count(), 0);
  ASSERT_EQ(db->Close(), 0);

  ASSERT_EQ(kit::Database::Remove(path.c_str()), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  EXPECT_EQ(kit::Database::Remove(path.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);

  // A journal left behind by a killed run goes with the database, and never into a new one.
  dir.Write("IMAGEDB.DAT-journal", std::string(4096, 'j'));
  // The result is -1 because the database itself is already gone, but the stray journal is deleted
  // all the same.
  EXPECT_EQ(kit::Database::Remove(path.c_str()), -1);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  dir.Write("IMAGEDB.DAT-journal", std::string(4096, 'j'));
  ASSERT_EQ(kit::Database::Create(path.c_str(), Test_Layout), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "IMAGEDB.DAT-journal"));
}

TEST_F(RecordKit, RefusesWhatIsNotItsDatabase) {
  ASSERT_EQ(db->Close(), 0);
  // Cleared so that ENOENT can only come from the calls below.
  errno = 0;
  EXPECT_FALSE(kit::Database::Open((dir / "MISSING.DAT").c_str(), Test_Layout));
  EXPECT_EQ(errno, ENOENT);

  // A database of another record layout.
  kit::Layout other = Test_Layout;
  other.record_size = 20;
  auto d = kit::Database::Open(path.c_str(), other);
  ASSERT_TRUE(d);
  // Open accepts the file; the layout is compared when the lock is taken, so this is where a
  // mismatch shows.
  EXPECT_EQ(d->Lock(100), -1);
  EXPECT_EQ(errno, kit::Err_Corrupt);
  d.reset();

  // A file that is not a database at all.
  const std::string junk = dir.Write("JUNK.DAT", std::string(4096, 'x')).string();
  d = kit::Database::Open(junk.c_str(), Test_Layout);
  // The refusal may come from Open or from Lock; either way errno must say the file is corrupt.
  EXPECT_TRUE(!d || d->Lock(100) == -1);
  EXPECT_EQ(errno, kit::Err_Corrupt);
  d.reset();

  db = Open_Locked();
  ASSERT_TRUE(db);
  // 1 does not name a key of this layout, which is an error (-1), unlike an empty key (0).
  EXPECT_EQ(db->First(1), -1);
  EXPECT_EQ(errno, kit::Err_Key);
  // The key would take 8 bytes from offset 10 and end at 18, past the 16-byte record.
  EXPECT_EQ(kit::Database::Create(path.c_str(), kit::Layout{16, {{0, 10, 8, kit::KeyType::Bytes, true}}}), -1);
  EXPECT_EQ(errno, kit::Err_Arg);
}

}  // namespace
