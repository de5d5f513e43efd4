#include "platform/recordkit/record_kit.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory_resource>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <sys/stat.h>

#include "platform/recordkit/kit_errors.h"
#include "support/byte_order.h"
#include "support/message_pump.h"

namespace kit {
namespace {

constexpr size_t Max_Keys = 4;

// Scratch data rebuilt for every job: no syncs, but one long exclusive transaction per open, so a
// database that was closed is complete. The rollback journal is a file: a run killed while Close
// writes the records back leaves it, and the next open plays it back to the last complete state
// (it holds only the pages the file had before, so a new database costs it next to nothing).
// The records are held in memory while the database is open, so the engine's page cache only
// serves the write-back at Close. Some of these settings read the file, so they run under the
// lock's wait.
constexpr const char* Lock_Settings =
    "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=DELETE; PRAGMA synchronous=OFF;"
    "PRAGMA cache_size=-4096;";
constexpr const char* Page_Size_Setting = "PRAGMA page_size=16384;";

// A text form of the file format and the layout, kept in the file so that a database of another
// layout, or one written by an earlier kit, is refused.
std::string Signature(const Layout& layout) {
  std::string s = "records=3;size=" + std::to_string(layout.record_size);
  for (const KeyDef& key : layout.keys)
    s += ";" + std::to_string(key.field) + ":" + std::to_string(key.offset) + ":" +
         std::to_string(key.length) + (key.type == KeyType::Bytes ? ":B" : ":U") +
         (key.unique ? ":U" : ":D");
  return s;
}

bool Valid(const Layout& layout) {
  if (layout.record_size == 0 || layout.keys.empty() || layout.keys.size() > Max_Keys) return false;
  for (size_t i = 0; i < layout.keys.size(); ++i) {
    const KeyDef& key = layout.keys[i];
    if (key.length == 0 || key.offset > layout.record_size ||
        key.length > layout.record_size - key.offset)
      return false;
    if (key.type == KeyType::U32 && key.length != 4) return false;
    for (size_t j = 0; j < i; ++j)
      if (layout.keys[j].field == key.field) return false;
  }
  return true;
}

// errno for an engine result: the system's number where a file operation failed underneath,
// otherwise the kit's own.
int Error_Number(sqlite3* db, int rc) {
  switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return Err_Locked;
    case SQLITE_CONSTRAINT: return Err_Duplicate;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_SCHEMA: return Err_Corrupt;
    case SQLITE_NOMEM: return ENOMEM;
    case SQLITE_FULL: return ENOSPC;
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
    case SQLITE_PERM:
    case SQLITE_READONLY: {
      const int sys = db ? sqlite3_system_errno(db) : 0;
      return sys > 0 ? sys : Err_Db;
    }
    default: return Err_Db;
  }
}

int Set_Errno(int number) {
  errno = number;
  return -1;
}

int Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

struct Finalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;

int Prepare(sqlite3* db, const std::string& sql, Statement& out) {
  sqlite3_stmt* s = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &s, nullptr);
  out.reset(s);
  return rc;
}

int Remove_File(const std::string& path, bool must_exist) {
  if (::unlink(path.c_str()) == 0 || (!must_exist && errno == ENOENT)) return 0;
  return -1;
}

}  // namespace

// The memory of an open database: the records by position (position 1 first), in fixed chunks so
// that growing never moves a record and never needs the old and the new storage at once, and the
// nodes of the key orders, which are only ever let go all together.
class Database::Store {
public:
  explicit Store(uint32_t record_size) : size(record_size), nodes(Node_Block) {}
  std::pmr::memory_resource* Nodes() { return &nodes; }
  Pos Count() const { return count; }
  const uint8_t* At(Pos pos) const {
    const size_t i = pos - 1;
    return chunks[i / Per_Chunk].get() + i % Per_Chunk * size;
  }
  uint8_t* At(Pos pos) { return const_cast<uint8_t*>(std::as_const(*this).At(pos)); }
  // Room for one more record, at position Count(); throws std::bad_alloc.
  uint8_t* Append() {
    if (count % Per_Chunk == 0) chunks.push_back(std::make_unique_for_overwrite<uint8_t[]>(Per_Chunk * size));
    return At(++count);
  }
  void Drop_Last() {
    if (--count % Per_Chunk == 0) chunks.pop_back();
  }

private:
  static constexpr size_t Per_Chunk = 1024;
  static constexpr size_t Node_Block = 64 * 1024;
  size_t size;
  Pos count = 0;
  std::vector<std::unique_ptr<uint8_t[]>> chunks;
  std::pmr::monotonic_buffer_resource nodes;
};

// One key: the positions of all records in key order (ties by position, which is insertion order),
// and the key cursor on it.
struct Database::KeyOrder {
  // A key value looked for, before (pos 0) every record of that value.
  struct Probe {
    const uint8_t* key;
    Pos pos;
  };
  struct Less {
    using is_transparent = void;
    const Store* store;
    KeyDef def;
    int Compare(const uint8_t* a, const uint8_t* b) const {
      if (def.type == KeyType::Bytes) return std::memcmp(a, b, def.length);
      const uint32_t x = byte_order::Get_LE32(a), y = byte_order::Get_LE32(b);
      return x < y ? -1 : x > y;
    }
    const uint8_t* Key(Pos pos) const { return store->At(pos) + def.offset; }
    bool operator()(Pos a, Pos b) const {
      const int c = Compare(Key(a), Key(b));
      return c < 0 || (c == 0 && a < b);
    }
    bool operator()(Pos a, const Probe& b) const {
      const int c = Compare(Key(a), b.key);
      return c < 0 || (c == 0 && a < b.pos);
    }
    bool operator()(const Probe& a, Pos b) const {
      const int c = Compare(a.key, Key(b));
      return c < 0 || (c == 0 && a.pos < b);
    }
  };
  using Set = std::pmr::set<Pos, Less>;

  KeyOrder(Store* store, const KeyDef& def) : less{store, def}, order(less, store->Nodes()) {}
  // The first record whose key equals key_value, or end.
  Set::iterator Find_Key(const uint8_t* key_value) {
    const auto it = order.lower_bound(Probe{key_value, 0});
    return it != order.end() && less.Compare(less.Key(*it), key_value) == 0 ? it : order.end();
  }
  // Puts pos, the newest record, in its place: after every record of an equal key.
  Set::iterator Add(Pos pos) {
    if (order.empty() || less(*std::prev(order.end()), pos)) return order.emplace_hint(order.end(), pos);
    return order.insert(pos).first;
  }

  Less less;
  Set order;
  bool on = false;  // the key cursor stands on a record
  Set::iterator at;
};

Database::Database(sqlite3* db_, const Layout& layout_) : db(db_), layout(layout_) {}

Database::~Database() {
  if (!db) return;
  const int saved = errno;
  Close();
  errno = saved;
}

int Database::Create(const char* path, const Layout& layout, int wait_ms) {
  if (!path || !Valid(layout)) return Set_Errno(Err_Arg);
  struct stat st;
  if (::stat(path, &st) == 0) {
    // Never replace a database that another user holds: wait for its lock like an open does.
    sqlite3* probe = nullptr;
    int rc = sqlite3_open_v2(path, &probe, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_busy_timeout(probe, wait_ms);
      rc = Exec(probe, "BEGIN EXCLUSIVE");
    }
    sqlite3_close(probe);
    if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED) return Set_Errno(Err_Locked);
  }
  if (Remove(path) != 0 && errno != ENOENT) return -1;

  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // The file holds the records and an index for each key, so it is a complete keyed database in
  // its own right; an open database works on its records and key orders in memory.
  std::string sql = std::string(Page_Size_Setting) +
                    "BEGIN; CREATE TABLE layout(signature TEXT NOT NULL);"
                    "CREATE TABLE records(id INTEGER PRIMARY KEY, data BLOB NOT NULL";
  for (size_t k = 0; k < layout.keys.size(); ++k)
    sql += ", key" + std::to_string(k) + (layout.keys[k].type == KeyType::Bytes ? " BLOB" : " INTEGER");
  sql += ");";
  for (size_t k = 0; k < layout.keys.size(); ++k) {
    const std::string col = "key" + std::to_string(k);
    // Ties of a key that allows duplicates stay in insertion order: the row id follows it.
    sql += std::string(layout.keys[k].unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + "records_" + col +
           " ON records(" + col + (layout.keys[k].unique ? ");" : ", id);");
  }
  if (rc == SQLITE_OK) rc = Exec(db, sql.c_str());
  if (rc == SQLITE_OK) {
    Statement s;
    rc = Prepare(db, "INSERT INTO layout(signature) VALUES (?1)", s);
    if (rc == SQLITE_OK) {
      const std::string sig = Signature(layout);
      sqlite3_bind_text(s.get(), 1, sig.c_str(), int(sig.size()), SQLITE_TRANSIENT);
      rc = sqlite3_step(s.get()) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db);
    }
  }
  if (rc == SQLITE_OK) rc = Exec(db, "COMMIT");
  const int number = rc == SQLITE_OK ? 0 : Error_Number(db, rc);
  if (sqlite3_close(db) != SQLITE_OK && number == 0) return Set_Errno(Err_Db);
  if (number != 0) {
    Remove(path);
    return Set_Errno(number);
  }
  return 0;
}

std::unique_ptr<Database> Database::Open(const char* path, const Layout& layout) {
  if (!path || !Valid(layout)) {
    errno = Err_Arg;
    return nullptr;
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    errno = Error_Number(db, rc);
    sqlite3_close(db);
    return nullptr;
  }
  return std::unique_ptr<Database>(new Database(db, layout));
}

int Database::Remove(const char* path) {
  if (!path) return Set_Errno(Err_Arg);
  // Side files go even when the database itself is missing: a journal left behind would otherwise
  // be played back into the next database of that name.
  const std::string base(path);
  int failure = Remove_File(base, true) != 0 ? errno : 0;
  for (const char* side : {"-journal", "-wal", "-shm"})
    if (Remove_File(base + side, false) != 0 && failure == 0) failure = errno;
  return failure ? Set_Errno(failure) : 0;
}

int Database::Lock(int wait_ms) {
  if (!db) return Set_Errno(Err_Not_Open);
  if (in_transaction) return 0;
  sqlite3_busy_timeout(db, wait_ms);
  int rc = Exec(db, Lock_Settings);
  if (rc == SQLITE_OK) rc = Exec(db, "BEGIN EXCLUSIVE");
  if (rc != SQLITE_OK) return Set_Errno(Error_Number(db, rc));
  in_transaction = true;
  // Holding the file alone, out of write-ahead mode: shared memory a log left beside it is no
  // one's (a journal left by a killed run was played back as the lock was taken).
  Remove_File(std::string(sqlite3_db_filename(db, "main")) + "-shm", false);
  return Ready();
}

int Database::Ready() {
  if (store) return 0;
  if (!db) return Set_Errno(Err_Not_Open);
  return Load();
}

void Database::Forget() {
  orders.clear();
  store.reset();
  changed.clear();
  stored = 0;
  record_pos = 0;
  dirty = false;
}

// Checks the layout and reads every record with its keys into memory, once per open.
int Database::Load() {
  Statement s;
  int rc = Prepare(db, "SELECT signature FROM layout", s);
  // A file without our tables is not a database of this kit.
  if (rc != SQLITE_OK) return (rc & 0xff) == SQLITE_ERROR ? Set_Errno(Err_Corrupt) : Set_Errno(Error_Number(db, rc));
  rc = sqlite3_step(s.get());
  const auto* signature = rc == SQLITE_ROW ? sqlite3_column_text(s.get(), 0) : nullptr;
  const bool same = signature && reinterpret_cast<const char*>(signature) == Signature(layout);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Set_Errno(Error_Number(db, rc));
  if (!same) return Set_Errno(Err_Corrupt);

  rc = Prepare(db, "SELECT id, data FROM records ORDER BY id", s);
  if (rc != SQLITE_OK) return Set_Errno(Error_Number(db, rc));
  int number = 0;
  try {
    store = std::make_unique<Store>(layout.record_size);
    orders.reserve(layout.keys.size());
    for (const KeyDef& key : layout.keys) orders.emplace_back(store.get(), key);
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
      Service_Messages_If_Due();  // a full CD's database holds hundreds of thousands of records
      // Positions are the row numbers, given in order and never taken back.
      const void* data = sqlite3_column_blob(s.get(), 1);
      if (sqlite3_column_int64(s.get(), 0) != int64_t(store->Count()) + 1 || !data ||
          size_t(sqlite3_column_bytes(s.get(), 1)) != layout.record_size) {
        number = Err_Corrupt;
        break;
      }
      std::memcpy(store->Append(), data, layout.record_size);
      const Pos pos = store->Count();
      for (KeyOrder& o : orders) {
        if (o.less.def.unique && o.Find_Key(o.less.Key(pos)) != o.order.end()) {
          number = Err_Corrupt;
          break;
        }
        o.Add(pos);
      }
      if (number != 0) break;
    }
    if (number == 0 && rc != SQLITE_DONE && rc != SQLITE_ROW) number = Error_Number(db, rc);
    if (number == 0) changed.assign(store->Count(), false);
  } catch (const std::bad_alloc&) {
    number = ENOMEM;
  }
  if (number != 0) {
    Forget();
    return Set_Errno(number);
  }
  stored = store->Count();
  return 0;
}

// Puts every replaced and every new record into the file, in position order. New records go many
// rows to a statement: the engine's cost is largely per statement.
int Database::Write_Back(bool serve_window) {
  if (!in_transaction) {
    const int rc = Exec(db, "BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) return Set_Errno(Error_Number(db, rc));
    in_transaction = true;
  }
  constexpr Pos Batch = 32;
  const size_t keys = layout.keys.size();
  const int per_row = int(2 + keys);
  std::string columns = "id, data", marks = "?, ?", sets;
  for (size_t k = 0; k < keys; ++k) {
    columns += ", key" + std::to_string(k);
    marks += ", ?";
    sets += ", key" + std::to_string(k) + "=?" + std::to_string(k + 3);
  }
  // A failed row fails the whole write-back and Close rolls back the transaction, so no statement
  // needs undoing on its own: OR ROLLBACK spares the engine a statement journal (a temporary file
  // that would take every page a statement touches a second time).
  const std::string insert_sql = "INSERT OR ROLLBACK INTO records(" + columns + ") VALUES (" + marks + ")";
  std::string batch_sql = insert_sql;
  for (Pos i = 1; i < Batch; ++i) batch_sql += ", (" + marks + ")";
  Statement update, insert, batch;
  int rc = Prepare(db, "UPDATE OR ROLLBACK records SET data=?2" + sets + " WHERE id=?1", update);
  if (rc == SQLITE_OK) rc = Prepare(db, insert_sql, insert);
  if (rc == SQLITE_OK) rc = Prepare(db, batch_sql, batch);
  // Binds rows first..first+rows-1 to s and runs it; every row must be written.
  const auto run = [&](sqlite3_stmt* s, Pos first, Pos rows) {
    for (Pos i = 0; i < rows; ++i) {
      const uint8_t* rec = store->At(first + i);
      const int at = int(i) * per_row;
      sqlite3_bind_int64(s, at + 1, first + i);
      sqlite3_bind_blob(s, at + 2, rec, int(layout.record_size), SQLITE_STATIC);
      for (size_t k = 0; k < keys; ++k) {
        const KeyDef& def = layout.keys[k];
        const uint8_t* key = rec + def.offset;
        if (def.type == KeyType::Bytes)
          sqlite3_bind_blob(s, at + 3 + int(k), key, int(def.length), SQLITE_STATIC);
        else
          sqlite3_bind_int64(s, at + 3 + int(k), int64_t(byte_order::Get_LE32(key)));
      }
    }
    int result = sqlite3_step(s);
    if (result == SQLITE_DONE) result = sqlite3_changes(db) == int(rows) ? SQLITE_OK : SQLITE_CORRUPT;
    sqlite3_reset(s);
    return result;
  };
  // Hundreds of thousands of records take a second or more: the window is served between statements.
  for (Pos pos = 1; rc == SQLITE_OK && pos <= stored; ++pos) {
    if (serve_window) Service_Messages_If_Due();
    if (changed[pos - 1]) rc = run(update.get(), pos, 1);
  }
  for (Pos pos = stored + 1; rc == SQLITE_OK && pos <= store->Count();) {
    if (serve_window) Service_Messages_If_Due();
    const bool whole = store->Count() - pos + 1 >= Batch;
    rc = run(whole ? batch.get() : insert.get(), pos, whole ? Batch : 1);
    pos += whole ? Batch : 1;
  }
  return rc == SQLITE_OK ? 0 : Set_Errno(Error_Number(db, rc));
}

int Database::Close(bool serve_window) {
  if (!db) return Set_Errno(Err_Not_Open);
  int number = 0;
  if (dirty && Write_Back(serve_window) != 0) number = errno;
  if (in_transaction && number == 0) {
    const int rc = Exec(db, "COMMIT");
    if (rc != SQLITE_OK) number = Error_Number(db, rc);
  }
  // Closing rolls back whatever a failed write-back or commit left; the file keeps its last
  // complete state.
  const int close_rc = sqlite3_close(db);
  db = nullptr;
  in_transaction = false;
  Forget();
  if (number != 0) return Set_Errno(number);
  if (close_rc != SQLITE_OK) return Set_Errno(Err_Db);
  return 0;
}

long Database::Record_Count() {
  if (Ready() != 0) return -1;
  return long(store->Count());
}

int Database::Key_Number(int field) {
  for (size_t k = 0; k < layout.keys.size(); ++k)
    if (layout.keys[k].field == field) return int(k);
  return Set_Errno(Err_Key);
}

int Database::Insert(const void* record) {
  if (!record) return Set_Errno(Err_Arg);
  if (Ready() != 0) return -1;
  if (store->Count() == UINT32_MAX) return Set_Errno(ENOMEM);
  const auto* rec = static_cast<const uint8_t*>(record);
  for (KeyOrder& o : orders)
    if (o.less.def.unique && o.Find_Key(rec + o.less.def.offset) != o.order.end())
      return Set_Errno(Err_Duplicate);
  bool appended = false;
  size_t added = 0;
  KeyOrder::Set::iterator at[Max_Keys];
  try {
    std::memcpy(store->Append(), rec, layout.record_size);
    appended = true;
    for (; added < orders.size(); ++added) at[added] = orders[added].Add(store->Count());
  } catch (const std::bad_alloc&) {
    // Nothing is kept of a record that could not be placed in every order.
    for (size_t k = 0; k < added; ++k) orders[k].order.erase(at[k]);
    if (appended) store->Drop_Last();
    return Set_Errno(ENOMEM);
  }
  for (size_t k = 0; k < orders.size(); ++k) {
    orders[k].at = at[k];
    orders[k].on = true;
  }
  record_pos = store->Count();
  dirty = true;
  return 0;
}

int Database::Replace(const void* record) {
  if (!record) return Set_Errno(Err_Arg);
  if (Ready() != 0) return -1;
  if (record_pos == 0) return Set_Errno(Err_No_Record);
  const auto* rec = static_cast<const uint8_t*>(record);
  bool moved[Max_Keys] = {};
  for (size_t k = 0; k < orders.size(); ++k) {
    KeyOrder& o = orders[k];
    const uint8_t* key = rec + o.less.def.offset;
    moved[k] = o.less.Compare(o.less.Key(record_pos), key) != 0;
    if (moved[k] && o.less.def.unique && o.Find_Key(key) != o.order.end()) return Set_Errno(Err_Duplicate);
  }
  // A record whose key changes leaves that order before its bytes change, and comes back at its
  // new place; key cursors that stood on it go with it.
  KeyOrder::Set::node_type nodes[Max_Keys];
  bool followed[Max_Keys] = {};
  for (size_t k = 0; k < orders.size(); ++k) {
    if (!moved[k]) continue;
    KeyOrder& o = orders[k];
    followed[k] = o.on && *o.at == record_pos;
    nodes[k] = o.order.extract(record_pos);
  }
  std::memcpy(store->At(record_pos), rec, layout.record_size);
  for (size_t k = 0; k < orders.size(); ++k) {
    if (!moved[k]) continue;
    const auto placed = orders[k].order.insert(std::move(nodes[k])).position;
    if (followed[k]) orders[k].at = placed;
  }
  if (record_pos <= stored) changed[record_pos - 1] = true;
  dirty = true;
  return 0;
}

int Database::Step(int field, int direction, bool from_end) {
  const int k = Key_Number(field);
  if (k < 0 || Ready() != 0) return -1;
  KeyOrder& o = orders[size_t(k)];
  auto& order = o.order;
  bool found = false;
  if (!o.on) from_end = true;
  if (from_end) {
    found = !order.empty();
    if (found) o.at = direction > 0 ? order.begin() : std::prev(order.end());
  } else if (direction > 0) {
    found = std::next(o.at) != order.end();
    if (found) ++o.at;
  } else {
    found = o.at != order.begin();
    if (found) --o.at;
  }
  o.on = found;
  record_pos = found ? *o.at : 0;
  return found ? 1 : 0;
}

int Database::First(int field) { return Step(field, +1, true); }
int Database::Last(int field) { return Step(field, -1, true); }
int Database::Next(int field) { return Step(field, +1, false); }
int Database::Prev(int field) { return Step(field, -1, false); }

int Database::Search(int field, const void* key_value) {
  if (!key_value) return Set_Errno(Err_Arg);
  const int k = Key_Number(field);
  if (k < 0 || Ready() != 0) return -1;
  KeyOrder& o = orders[size_t(k)];
  const auto it = o.Find_Key(static_cast<const uint8_t*>(key_value));
  if (it == o.order.end()) return 0;
  o.at = it;
  o.on = true;
  return 1;
}

int Database::Get_Record(void* record) {
  if (!record) return Set_Errno(Err_Arg);
  if (!db) return Set_Errno(Err_Not_Open);
  if (record_pos == 0) return Set_Errno(Err_No_Record);
  std::memcpy(record, store->At(record_pos), layout.record_size);
  return 0;
}

int Database::Rec_Align(int field) {
  const int k = Key_Number(field);
  if (k < 0) return -1;
  if (!db) return Set_Errno(Err_Not_Open);
  record_pos = !orders.empty() && orders[size_t(k)].on ? *orders[size_t(k)].at : 0;
  return 0;
}

int Database::Key_Align(int field) {
  const int k = Key_Number(field);
  if (k < 0) return -1;
  if (!db) return Set_Errno(Err_Not_Open);
  if (record_pos == 0) {
    if (!orders.empty()) orders[size_t(k)].on = false;
    return 0;
  }
  KeyOrder& o = orders[size_t(k)];
  if (!(o.on && *o.at == record_pos)) o.at = o.order.find(record_pos);
  o.on = true;
  return 0;
}

int Database::Set_Record_Pos(Pos pos) {
  if (!db) return Set_Errno(Err_Not_Open);
  if (pos != 0) {
    if (Ready() != 0) return -1;
    if (pos > store->Count()) return Set_Errno(Err_No_Record);
  }
  record_pos = pos;
  return 0;
}

}  // namespace kit
