#include "platform/recordkit/record_kit.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "platform/recordkit/kit_errors.h"

namespace kit {
namespace {

constexpr size_t Max_Keys = 4;

// Scratch data rebuilt for every job: no durable journal and no syncs, but one long exclusive
// transaction per open, so a database that was closed is complete. Large pages and a page cache big
// enough for a whole job keep the builder's walks in memory. Some of these settings read the file,
// so they run under the lock's wait.
constexpr const char* Lock_Settings =
    "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF;"
    "PRAGMA cache_size=-131072;";
constexpr const char* Page_Size_Setting = "PRAGMA page_size=16384;";

std::string Column(size_t k) { return "k" + std::to_string(k); }

// A text form of the layout, kept in the file so a database of another layout is refused.
std::string Signature(const Layout& layout) {
  std::string s = "size=" + std::to_string(layout.record_size);
  for (const Key_Def& key : layout.keys)
    s += ";" + std::to_string(key.field) + ":" + std::to_string(key.offset) + ":" +
         std::to_string(key.length) + (key.type == Key_Type::Bytes ? ":B" : ":U") +
         (key.unique ? ":U" : ":D");
  return s;
}

bool Valid(const Layout& layout) {
  if (layout.record_size == 0 || layout.keys.empty() || layout.keys.size() > Max_Keys) return false;
  for (size_t i = 0; i < layout.keys.size(); ++i) {
    const Key_Def& key = layout.keys[i];
    if (key.length == 0 || key.offset > layout.record_size ||
        key.length > layout.record_size - key.offset)
      return false;
    if (key.type == Key_Type::U32 && key.length != 4) return false;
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

int Remove_File(const std::string& path, bool must_exist) {
  if (::unlink(path.c_str()) == 0 || (!must_exist && errno == ENOENT)) return 0;
  return -1;
}

}  // namespace

struct Database::Cursor {
  bool on = false;       // the key cursor stands on a record
  Pos pos = 0;           // that record
  std::vector<uint8_t> bytes;  // its key, for a Bytes key
  int64_t number = 0;          // its key, for a U32 key
  // A running ordered read whose next row is the neighbour of live_pos in direction live_dir; it
  // makes each step of a walk O(1) instead of a new search.
  sqlite3_stmt* live = nullptr;
  int live_dir = 0;
  Pos live_pos = 0;
};

struct Database::Statements {
  struct Per_Key {
    sqlite3_stmt* first = nullptr;
    sqlite3_stmt* last = nullptr;
    sqlite3_stmt* after = nullptr;
    sqlite3_stmt* before = nullptr;
    sqlite3_stmt* search = nullptr;
  };
  std::vector<Per_Key> keys;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* update = nullptr;
  sqlite3_stmt* load = nullptr;

  ~Statements() {
    for (Per_Key& k : keys)
      for (sqlite3_stmt* s : {k.first, k.last, k.after, k.before, k.search}) sqlite3_finalize(s);
    for (sqlite3_stmt* s : {insert, update, load}) sqlite3_finalize(s);
  }
};

Database::Database(sqlite3* db_, const Layout& layout_)
    : db(db_), layout(layout_), cursors(layout_.keys.size()), cached(layout_.record_size) {}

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
  std::string sql = std::string(Page_Size_Setting) +
                    "BEGIN; CREATE TABLE layout(signature TEXT NOT NULL);"
                    "CREATE TABLE records(id INTEGER PRIMARY KEY, data BLOB NOT NULL";
  for (size_t k = 0; k < layout.keys.size(); ++k)
    sql += ", " + Column(k) + (layout.keys[k].type == Key_Type::Bytes ? " BLOB" : " INTEGER") +
           " NOT NULL";
  sql += ");";
  for (size_t k = 0; k < layout.keys.size(); ++k)
    sql += std::string("CREATE ") + (layout.keys[k].unique ? "UNIQUE " : "") + "INDEX key_" +
           std::to_string(layout.keys[k].field) + " ON records(" + Column(k) + ");";
  if (rc == SQLITE_OK) rc = Exec(db, sql.c_str());
  if (rc == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    rc = sqlite3_prepare_v2(db, "INSERT INTO layout(signature) VALUES (?1)", -1, &s, nullptr);
    if (rc == SQLITE_OK) {
      const std::string sig = Signature(layout);
      sqlite3_bind_text(s, 1, sig.c_str(), int(sig.size()), SQLITE_TRANSIENT);
      rc = sqlite3_step(s) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db);
    }
    sqlite3_finalize(s);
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

int Database::Fail(int rc) { return Set_Errno(Error_Number(db, rc)); }

int Database::Lock(int wait_ms) {
  if (!db) return Set_Errno(Err_Not_Open);
  if (in_transaction) return 0;
  sqlite3_busy_timeout(db, wait_ms);
  int rc = Exec(db, Lock_Settings);
  if (rc == SQLITE_OK) rc = Exec(db, "BEGIN EXCLUSIVE");
  if (rc != SQLITE_OK) return Fail(rc);
  in_transaction = true;
  return Ready();
}

// Checks the layout, prepares every statement and counts the records, once per open.
int Database::Ready() {
  if (stmts) return 0;
  if (!db) return Set_Errno(Err_Not_Open);
  auto s = std::make_unique<Statements>();
  auto prepare = [&](const std::string& sql, sqlite3_stmt** out) {
    return sqlite3_prepare_v3(db, sql.c_str(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, out,
                              nullptr);
  };

  sqlite3_stmt* check = nullptr;
  int rc = prepare("SELECT signature FROM layout", &check);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(check);
    // A file without our tables is not a database of this kit.
    return (rc & 0xff) == SQLITE_ERROR ? Set_Errno(Err_Corrupt) : Fail(rc);
  }
  rc = sqlite3_step(check);
  const bool same = rc == SQLITE_ROW &&
                    reinterpret_cast<const char*>(sqlite3_column_text(check, 0)) == Signature(layout);
  sqlite3_finalize(check);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Fail(rc);
  if (!same) return Set_Errno(Err_Corrupt);

  std::string cols, params;
  for (size_t k = 0; k < layout.keys.size(); ++k) {
    cols += ", " + Column(k);
    params += ", ?" + std::to_string(k + 2);
  }
  std::string set = "data=?1";
  for (size_t k = 0; k < layout.keys.size(); ++k)
    set += ", " + Column(k) + "=?" + std::to_string(k + 2);
  rc = prepare("INSERT INTO records(data" + cols + ") VALUES (?1" + params + ")", &s->insert);
  if (rc == SQLITE_OK)
    rc = prepare("UPDATE records SET " + set + " WHERE id=?" + std::to_string(layout.keys.size() + 2),
                 &s->update);
  if (rc == SQLITE_OK) rc = prepare("SELECT data FROM records WHERE id=?1", &s->load);
  s->keys.resize(layout.keys.size());
  for (size_t k = 0; k < layout.keys.size() && rc == SQLITE_OK; ++k) {
    const std::string c = Column(k);
    const std::string head = "SELECT id, data FROM records ";
    Statements::Per_Key& p = s->keys[k];
    rc = prepare(head + "ORDER BY " + c + ", id", &p.first);
    if (rc == SQLITE_OK) rc = prepare(head + "ORDER BY " + c + " DESC, id DESC", &p.last);
    if (rc == SQLITE_OK)
      rc = prepare(head + "WHERE (" + c + ", id) > (?1, ?2) ORDER BY " + c + ", id", &p.after);
    if (rc == SQLITE_OK)
      rc = prepare(head + "WHERE (" + c + ", id) < (?1, ?2) ORDER BY " + c + " DESC, id DESC",
                   &p.before);
    if (rc == SQLITE_OK) rc = prepare(head + "WHERE " + c + "=?1 ORDER BY id LIMIT 1", &p.search);
  }
  if (rc != SQLITE_OK) return Fail(rc);

  sqlite3_stmt* counter = nullptr;
  rc = prepare("SELECT count(*) FROM records", &counter);
  if (rc == SQLITE_OK) rc = sqlite3_step(counter);
  const long n = rc == SQLITE_ROW ? long(sqlite3_column_int64(counter, 0)) : -1;
  sqlite3_finalize(counter);
  if (rc != SQLITE_ROW) return Fail(rc);
  count = n;
  stmts = std::move(s);
  return 0;
}

int Database::Close() {
  if (!db) return Set_Errno(Err_Not_Open);
  Stop_Reads();
  stmts.reset();
  int rc = SQLITE_OK;
  if (in_transaction) rc = Exec(db, "COMMIT");
  const int number = rc == SQLITE_OK ? 0 : Error_Number(db, rc);
  // Closing rolls back whatever a failed commit left; the file keeps its last complete state.
  const int close_rc = sqlite3_close(db);
  db = nullptr;
  in_transaction = false;
  count = -1;
  record_pos = cached_pos = 0;
  for (Cursor& c : cursors) c = Cursor{};
  if (number != 0) return Set_Errno(number);
  if (close_rc != SQLITE_OK) return Set_Errno(Err_Db);
  return 0;
}

long Database::Record_Count() {
  if (Ready() != 0) return -1;
  return count;
}

int Database::Key_Number(int field) {
  for (size_t k = 0; k < layout.keys.size(); ++k)
    if (layout.keys[k].field == field) return int(k);
  return Set_Errno(Err_Key);
}

void Database::Extract_Key(int k, const uint8_t* record, Cursor& cursor) const {
  const Key_Def& key = layout.keys[size_t(k)];
  const uint8_t* p = record + key.offset;
  if (key.type == Key_Type::Bytes)
    cursor.bytes.assign(p, p + key.length);
  else
    cursor.number = int64_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                            uint32_t(p[3]) << 24);
}

// Running reads must not see a change under them: every write ends them first.
void Database::Stop_Reads() {
  for (Cursor& c : cursors) {
    if (c.live) sqlite3_reset(c.live);
    c.live = nullptr;
  }
}

void Database::Bind_Keys(sqlite3_stmt* stmt, const uint8_t* record) {
  sqlite3_bind_blob(stmt, 1, record, int(layout.record_size), SQLITE_STATIC);
  for (size_t k = 0; k < layout.keys.size(); ++k) {
    const Key_Def& key = layout.keys[k];
    if (key.type == Key_Type::Bytes) {
      sqlite3_bind_blob(stmt, int(k + 2), record + key.offset, int(key.length), SQLITE_STATIC);
    } else {
      Cursor tmp;
      Extract_Key(int(k), record, tmp);
      sqlite3_bind_int64(stmt, int(k + 2), tmp.number);
    }
  }
}

// After a write: the record cursor and the cache hold the record, and key cursors follow it.
void Database::Follow(Pos pos, const uint8_t* record, bool all) {
  std::memcpy(cached.data(), record, cached.size());
  cached_pos = pos;
  record_pos = pos;
  for (size_t k = 0; k < cursors.size(); ++k) {
    Cursor& c = cursors[k];
    if (!all && !(c.on && c.pos == pos)) continue;
    Extract_Key(int(k), record, c);
    c.on = true;
    c.pos = pos;
  }
}

int Database::Insert(const void* record) {
  if (!record) return Set_Errno(Err_Arg);
  if (Ready() != 0) return -1;
  Stop_Reads();
  const auto* rec = static_cast<const uint8_t*>(record);
  Bind_Keys(stmts->insert, rec);
  const int rc = sqlite3_step(stmts->insert);
  sqlite3_reset(stmts->insert);
  sqlite3_clear_bindings(stmts->insert);
  if (rc != SQLITE_DONE) return Fail(rc);
  ++count;
  Follow(Pos(sqlite3_last_insert_rowid(db)), rec, true);
  return 0;
}

int Database::Replace(const void* record) {
  if (!record) return Set_Errno(Err_Arg);
  if (Ready() != 0) return -1;
  if (record_pos == 0) return Set_Errno(Err_No_Record);
  Stop_Reads();
  const auto* rec = static_cast<const uint8_t*>(record);
  Bind_Keys(stmts->update, rec);
  sqlite3_bind_int64(stmts->update, int(layout.keys.size() + 2), record_pos);
  const int rc = sqlite3_step(stmts->update);
  sqlite3_reset(stmts->update);
  sqlite3_clear_bindings(stmts->update);
  if (rc != SQLITE_DONE) return Fail(rc);
  if (sqlite3_changes(db) != 1) return Set_Errno(Err_No_Record);
  Follow(record_pos, rec, false);
  return 0;
}

// Reads the row of one step (id, data) into the cache.
static int Take_Row(sqlite3_stmt* s, std::vector<uint8_t>& cached, Pos& pos) {
  const int64_t id = sqlite3_column_int64(s, 0);
  const void* data = sqlite3_column_blob(s, 1);
  if (id <= 0 || id > int64_t(UINT32_MAX) || !data || size_t(sqlite3_column_bytes(s, 1)) != cached.size())
    return Set_Errno(Err_Corrupt);
  std::memcpy(cached.data(), data, cached.size());
  pos = Pos(id);
  return 0;
}

int Database::Step_Key(int k, int direction, bool from_end) {
  if (Ready() != 0) return -1;
  Cursor& c = cursors[size_t(k)];
  Statements::Per_Key& p = stmts->keys[size_t(k)];
  if (!c.on) from_end = true;
  sqlite3_stmt* s = nullptr;
  if (!from_end && c.live && c.live_dir == direction && c.live_pos == c.pos) {
    s = c.live;
  } else {
    if (c.live) sqlite3_reset(c.live);
    c.live = nullptr;
    if (from_end) {
      s = direction > 0 ? p.first : p.last;
    } else {
      s = direction > 0 ? p.after : p.before;
      if (layout.keys[size_t(k)].type == Key_Type::Bytes)
        sqlite3_bind_blob(s, 1, c.bytes.data(), int(c.bytes.size()), SQLITE_TRANSIENT);
      else
        sqlite3_bind_int64(s, 1, c.number);
      sqlite3_bind_int64(s, 2, c.pos);
    }
  }
  const int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) {
    Pos pos = 0;
    if (Take_Row(s, cached, pos) != 0) {
      sqlite3_reset(s);
      c.live = nullptr;
      cached_pos = 0;
      return -1;
    }
    cached_pos = pos;
    Extract_Key(k, cached.data(), c);
    c.on = true;
    c.pos = pos;
    c.live = s;
    c.live_dir = direction;
    c.live_pos = pos;
    record_pos = pos;
    return 1;
  }
  sqlite3_reset(s);
  c.live = nullptr;
  if (rc != SQLITE_DONE) return Fail(rc);
  c.on = false;
  record_pos = 0;
  return 0;
}

int Database::First(int field) {
  const int k = Key_Number(field);
  return k < 0 ? -1 : Step_Key(k, +1, true);
}
int Database::Last(int field) {
  const int k = Key_Number(field);
  return k < 0 ? -1 : Step_Key(k, -1, true);
}
int Database::Next(int field) {
  const int k = Key_Number(field);
  return k < 0 ? -1 : Step_Key(k, +1, false);
}
int Database::Prev(int field) {
  const int k = Key_Number(field);
  return k < 0 ? -1 : Step_Key(k, -1, false);
}

int Database::Search(int field, const void* key_value) {
  if (!key_value) return Set_Errno(Err_Arg);
  const int k = Key_Number(field);
  if (k < 0 || Ready() != 0) return -1;
  const Key_Def& key = layout.keys[size_t(k)];
  sqlite3_stmt* s = stmts->keys[size_t(k)].search;
  if (key.type == Key_Type::Bytes) {
    sqlite3_bind_blob(s, 1, key_value, int(key.length), SQLITE_STATIC);
  } else {
    const auto* b = static_cast<const uint8_t*>(key_value);
    sqlite3_bind_int64(s, 1, int64_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                                     uint32_t(b[3]) << 24));
  }
  const int rc = sqlite3_step(s);
  int result = 0;
  if (rc == SQLITE_ROW) {
    Pos pos = 0;
    if (Take_Row(s, cached, pos) != 0) {
      cached_pos = 0;
      result = -1;
    } else {
      Cursor& c = cursors[size_t(k)];
      cached_pos = pos;
      Extract_Key(k, cached.data(), c);
      c.on = true;
      c.pos = pos;
      result = 1;
    }
  } else if (rc != SQLITE_DONE) {
    result = Fail(rc);
  }
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  return result;
}

int Database::Load(Pos pos) {
  if (cached_pos == pos && pos != 0) return 0;
  if (Ready() != 0) return -1;
  sqlite3_stmt* s = stmts->load;
  sqlite3_bind_int64(s, 1, pos);
  const int rc = sqlite3_step(s);
  int result = 0;
  if (rc == SQLITE_ROW) {
    const void* data = sqlite3_column_blob(s, 0);
    if (!data || size_t(sqlite3_column_bytes(s, 0)) != cached.size()) {
      result = Set_Errno(Err_Corrupt);
    } else {
      std::memcpy(cached.data(), data, cached.size());
      cached_pos = pos;
    }
  } else {
    result = rc == SQLITE_DONE ? Set_Errno(Err_No_Record) : Fail(rc);
  }
  sqlite3_reset(s);
  return result;
}

int Database::Get_Record(void* record) {
  if (!record) return Set_Errno(Err_Arg);
  if (!db) return Set_Errno(Err_Not_Open);
  if (record_pos == 0) return Set_Errno(Err_No_Record);
  if (Load(record_pos) != 0) return -1;
  std::memcpy(record, cached.data(), cached.size());
  return 0;
}

int Database::Rec_Align(int field) {
  const int k = Key_Number(field);
  if (k < 0) return -1;
  if (!db) return Set_Errno(Err_Not_Open);
  const Cursor& c = cursors[size_t(k)];
  record_pos = c.on ? c.pos : 0;
  return 0;
}

int Database::Key_Align(int field) {
  const int k = Key_Number(field);
  if (k < 0) return -1;
  if (!db) return Set_Errno(Err_Not_Open);
  Cursor& c = cursors[size_t(k)];
  if (record_pos == 0) {
    c.on = false;
    return 0;
  }
  if (Load(record_pos) != 0) return -1;
  Extract_Key(k, cached.data(), c);
  c.on = true;
  c.pos = record_pos;
  return 0;
}

int Database::Set_Record_Pos(Pos pos) {
  if (!db) return Set_Errno(Err_Not_Open);
  if (pos != 0 && Load(pos) != 0) return -1;
  record_pos = pos;
  return 0;
}

}  // namespace kit
