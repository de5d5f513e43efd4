#include "platform/recordkit/record_kit.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "platform/recordkit/kit_errors.h"
#include "support/message_pump.h"
#include "test_records.h"

namespace {

using namespace kit_test;

class KitReopen : public ::testing::Test {
protected:
  void SetUp() override {
    path = (dir / "IMAGEDB.DAT").string();
    ASSERT_EQ(kit::Database::Create(path.c_str(), Test_Layout), 0);
  }
  std::unique_ptr<kit::Database> Open_Locked() { return kit_test::Open_Locked(path); }
  int Sql(const std::string& text) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open(path.c_str(), &db);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rc;
  }
  TempDir dir;
  std::string path;
};

TEST_F(KitReopen, ChangesAfterAReopenAreWrittenBackWithTheirPositions) {
  auto db = Open_Locked();
  ASSERT_TRUE(db);
  for (uint32_t i = 1; i <= 5; ++i) {
    const Rec r = Make({uint8_t(10 * i)}, 100 - i, i);
    ASSERT_EQ(db->Insert(&r), 0);
  }
  ASSERT_EQ(db->Close(), 0);

  db = Open_Locked();
  ASSERT_TRUE(db);
  // Record 2 changes only its payload, record 4 moves on both keys, and a new record comes in.
  ASSERT_EQ(db->Set_Record_Pos(2), 0);
  const Rec two = Make({20}, 98, 22);
  ASSERT_EQ(db->Replace(&two), 0);
  ASSERT_EQ(db->Set_Record_Pos(4), 0);
  const Rec four = Make({5}, 200, 44);
  ASSERT_EQ(db->Replace(&four), 0);
  const Rec six = Make({25}, 0, 6);
  ASSERT_EQ(db->Insert(&six), 0);
  EXPECT_EQ(db->Record_Pos(), 6u);
  const Rec clash = Make({30}, 1, 99);
  ASSERT_EQ(db->Set_Record_Pos(1), 0);
  EXPECT_EQ(db->Replace(&clash), -1);
  EXPECT_EQ(errno, kit::Err_Duplicate);
  ASSERT_EQ(db->Close(), 0);

  db = Open_Locked();
  ASSERT_TRUE(db);
  EXPECT_EQ(db->Record_Count(), 6);
  EXPECT_EQ(Walk(*db, Name, true), (std::vector<uint32_t>{44, 1, 22, 6, 3, 5}));
  EXPECT_EQ(Walk(*db, Loc, true), (std::vector<uint32_t>{6, 5, 3, 22, 1, 44}));
  ASSERT_EQ(db->Set_Record_Pos(4), 0);
  Rec r{};
  ASSERT_EQ(db->Get_Record(&r), 0);
  EXPECT_EQ(Payload_Of(r), 44u) << "a position names the same record after a reopen";
  ASSERT_EQ(db->Close(), 0);
}

TEST_F(KitReopen, WorkWithoutTheLockIsWrittenAtClose) {
  auto db = kit::Database::Open(path.c_str(), Test_Layout);
  ASSERT_TRUE(db);
  const Rec r = Make({1}, 1, 7);
  ASSERT_EQ(db->Insert(&r), 0);
  ASSERT_EQ(db->Close(), 0);
  db = Open_Locked();
  ASSERT_TRUE(db);
  EXPECT_EQ(Walk(*db, Loc, true), (std::vector<uint32_t>{7}));
}

TEST_F(KitReopen, RefusesAnEarlierFormatAndALostRecord) {
  {
    auto db = Open_Locked();
    ASSERT_TRUE(db);
    for (uint32_t i = 1; i <= 3; ++i) {
      const Rec r = Make({uint8_t(i)}, i, i);
      ASSERT_EQ(db->Insert(&r), 0);
    }
    ASSERT_EQ(db->Close(), 0);
  }
  // Positions are row numbers: a file with one row taken out is not ours any more.
  ASSERT_EQ(Sql("DELETE FROM records WHERE id=2"), SQLITE_OK);
  auto db = kit::Database::Open(path.c_str(), Test_Layout);
  ASSERT_TRUE(db);
  EXPECT_EQ(db->Lock(100), -1);
  EXPECT_EQ(errno, kit::Err_Corrupt);
  db.reset();

  ASSERT_EQ(Sql("UPDATE layout SET signature=substr(signature, instr(signature, ';') + 1)"), SQLITE_OK);
  db = kit::Database::Open(path.c_str(), Test_Layout);
  ASSERT_TRUE(db);
  EXPECT_EQ(db->Lock(100), -1);
  EXPECT_EQ(errno, kit::Err_Corrupt);
}

TEST_F(KitReopen, TheFileHoldsTheRecordsAndAnIndexForEachKey) {
  {
    auto db = Open_Locked();
    ASSERT_TRUE(db);
    for (uint32_t i = 1; i <= 4; ++i) {
      const Rec r = Make({uint8_t(9 - i)}, i % 2, i);  // two locations, two records each
      ASSERT_EQ(db->Insert(&r), 0);
    }
    ASSERT_EQ(db->Close(), 0);
  }
  // Any SQLite reader can walk both keys through the file's own indexes.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  auto ids = [&](const char* sql) {
    std::vector<int64_t> out;
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(raw, sql, -1, &s, nullptr), SQLITE_OK);
    while (sqlite3_step(s) == SQLITE_ROW) out.push_back(sqlite3_column_int64(s, 0));
    sqlite3_finalize(s);
    return out;
  };
  EXPECT_EQ(ids("SELECT count(*) FROM sqlite_master WHERE type='index' AND tbl_name='records'"),
            (std::vector<int64_t>{2}));
  EXPECT_EQ(ids("SELECT id FROM records INDEXED BY records_key0 ORDER BY key0"), (std::vector<int64_t>{4, 3, 2, 1}));
  EXPECT_EQ(ids("SELECT id FROM records INDEXED BY records_key1 ORDER BY key1, id"), (std::vector<int64_t>{2, 4, 1, 3}));
  // The location column holds the record's number itself, not its bytes in another order.
  EXPECT_EQ(ids("SELECT key1 FROM records ORDER BY id"), (std::vector<int64_t>{1, 0, 1, 0}));
  sqlite3_close(raw);
}

// Rows written back in many-row statements and one at a time, at one open or over several: the
// file's indexes hold every row in key order, and a second open finds them all.
TEST_F(KitReopen, TheIndexesHoldEveryRowWhetherAddedInBulkOrAFewAtATime) {
  struct Case {
    const char* name;
    std::vector<uint32_t> opens;  // rows added at each open, in turn
  };
  const Case cases[] = {
      {"a few rows", {5}},
      {"one bulk of rows", {3000}},
      {"a few rows, then a bulk", {7, 3000}},
      {"a bulk, then a few rows", {3000, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(kit::Database::Create(path.c_str(), Test_Layout), 0);
    uint32_t total = 0;
    for (uint32_t rows : c.opens) {
      auto db = Open_Locked();
      ASSERT_TRUE(db);
      for (uint32_t i = 0; i < rows; ++i, ++total) {
        // Names in another order than the rows, locations with ties.
        const uint32_t n = total * 2654435761u;
        const Rec r = Make({uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), uint8_t(total)},
                           total % 13, total);
        ASSERT_EQ(db->Insert(&r), 0);
      }
      ASSERT_EQ(db->Close(), 0);
    }
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    auto column = [&](const char* sql) {
      std::vector<std::string> out;
      sqlite3_stmt* s = nullptr;
      EXPECT_EQ(sqlite3_prepare_v2(raw, sql, -1, &s, nullptr), SQLITE_OK);
      while (sqlite3_step(s) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(s, 0);
        out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
      }
      sqlite3_finalize(s);
      return out;
    };
    EXPECT_EQ(column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(column("SELECT count(*) FROM sqlite_master WHERE type='index' AND tbl_name='records'"),
              std::vector<std::string>{"2"});
    // Each index, walked on its own, gives every row in the order of the table sorted by its key.
    EXPECT_EQ(column("SELECT id FROM records INDEXED BY records_key0 ORDER BY key0"),
              column("SELECT id FROM records NOT INDEXED ORDER BY key0"));
    EXPECT_EQ(column("SELECT id FROM records INDEXED BY records_key1 ORDER BY key1, id"),
              column("SELECT id FROM records NOT INDEXED ORDER BY key1, id"));
    EXPECT_EQ(column("SELECT count(*) FROM records INDEXED BY records_key1 WHERE key1 >= 0"),
              std::vector<std::string>{std::to_string(total)});
    sqlite3_close(raw);

    auto db = Open_Locked();
    ASSERT_TRUE(db);
    EXPECT_EQ(db->Record_Count(), long(total));
    EXPECT_EQ(Walk(*db, Loc, true).size(), total);
    ASSERT_EQ(db->Close(), 0);
  }
}

}  // namespace

namespace {
using Clock = std::chrono::steady_clock;
std::vector<Clock::time_point> pumps;
void Record_Pump() { pumps.push_back(Clock::now()); }

// The longest stretch between two pumps; what runs before the first and after the last (the
// engine's own open, commit and close, single calls) is not the kit's loops and is left out.
Clock::duration Longest_Gap_Between_Pumps() {
  Clock::duration longest{};
  for (size_t i = 1; i < pumps.size(); ++i) longest = std::max(longest, pumps[i] - pumps[i - 1]);
  return longest;
}

long Ms(Clock::duration d) { return long(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

// Timed, as the other tests of the window's service are (and left out of the thread checker's run
// with them).
class PumpInterval : public KitReopen {};
}  // namespace

// A full CD of small files puts hundreds of thousands of records in the database: writing them back
// at the close and reading them in at the next open each take longer than the window may go
// unserved, so both serve it between rows.
TEST_F(PumpInterval, TheWriteBackAndTheLoadOfManyRecordsServeTheWindow) {
  constexpr uint32_t Rows = 100000;
  constexpr auto Answer_Limit = std::chrono::milliseconds(100);
  {
    auto db = Open_Locked();
    ASSERT_TRUE(db);
    for (uint32_t i = 0; i < Rows; ++i) {
      const uint32_t n = i * 2654435761u;
      const Rec r = Make({uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), uint8_t(i)}, i % 13, i);
      ASSERT_EQ(db->Insert(&r), 0);
    }
    pumps.clear();
    Set_Message_Pump(Record_Pump);
    const int closed = db->Close();
    Set_Message_Pump(nullptr);
    ASSERT_EQ(closed, 0);
    EXPECT_GE(pumps.size(), 2u) << "the write-back served no messages";
    EXPECT_LT(Longest_Gap_Between_Pumps(), Answer_Limit) << Ms(Longest_Gap_Between_Pumps()) << " ms at close";
  }
  pumps.clear();
  Set_Message_Pump(Record_Pump);
  auto db = Open_Locked();
  Set_Message_Pump(nullptr);
  ASSERT_TRUE(db);
  EXPECT_EQ(db->Record_Count(), long(Rows));
  EXPECT_GE(pumps.size(), 2u) << "the load served no messages";
  EXPECT_LT(Longest_Gap_Between_Pumps(), Answer_Limit) << Ms(Longest_Gap_Between_Pumps()) << " ms at open";
}
