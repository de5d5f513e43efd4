#pragma once
// The keyed record kit: fixed-size records in one SQLite file with up to four key indexes. It keeps
// one record cursor and, per key, a key cursor, and reports failures as -1 with errno set to a kit
// number (kit_errors.h) or to the system's number for a file failure. It never throws.
//
// Cursor rules:
//  - First/Last/Next/Prev move the key cursor of one key and put the record cursor on the record it
//    designates; moving off either end leaves both null and answers 0. Next from a null key cursor
//    is First, Prev from a null key cursor is Last.
//  - Search moves only that key cursor, and only when the key exists; Rec_Align then moves the
//    record cursor onto it. Key_Align puts a key cursor on the current record.
//  - Insert and Replace leave the record cursor on the record written; key cursors that stood on it
//    follow it (Insert puts every key cursor on the new record).
//  - Records with equal keys of a key that allows duplicates come in insertion order.
//
// While a database is open its records and key orders live in memory: every operation is a memory
// operation, and Close writes what changed back into the file in one transaction. The file is read
// once, by Lock or by the first operation.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct sqlite3;

namespace kit {

enum class KeyType : uint8_t {
  Bytes,  // a byte string of fixed length, compared bytewise unsigned
  U32,    // an unsigned 32-bit number, little-endian in the record
};

struct KeyDef {
  int field;      // the number callers use for this key
  uint32_t offset;  // where the key lies in the record
  uint32_t length;  // bytes of the key (4 for U32)
  KeyType type;
  bool unique;
};

struct Layout {
  uint32_t record_size;
  std::vector<KeyDef> keys;
};

// A record position: 0 is "no record".
using Pos = uint32_t;

// How long Lock waits for another user to release the database.
constexpr int Default_Lock_Wait_Ms = 3000;

class Database {
public:
  // Makes a new empty database at path, replacing one that is there unless another user holds it
  // (waiting up to wait_ms for it).
  static int Create(const char* path, const Layout& layout, int wait_ms = Default_Lock_Wait_Ms);
  // Opens an existing database; null with errno on failure. Nothing is read until Lock or first use.
  static std::unique_ptr<Database> Open(const char* path, const Layout& layout);
  // Removes the database file and any side file the engine made for it.
  static int Remove(const char* path);

  ~Database();  // closes as Close does
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Takes the exclusive lock, waiting up to wait_ms for another user. Until Close every change stays
  // in one transaction, so a database is complete once it has been closed.
  int Lock(int wait_ms = Default_Lock_Wait_Ms);
  // Writes everything out and releases the file; further calls fail with Err_Not_Open. A close on a
  // thread other than the window's passes serve_window false: only the window's thread may pump.
  int Close(bool serve_window = true);

  int Insert(const void* record);
  int Replace(const void* record);  // over the current record
  // key_value: length bytes for a Bytes key, 4 little-endian bytes for a U32 key. 1 / 0 / -1.
  int Search(int field, const void* key_value);
  int First(int field);  // 1 on a record, 0 none, -1
  int Last(int field);
  int Next(int field);
  int Prev(int field);
  int Get_Record(void* record);  // the current record; the buffer is untouched on failure
  int Rec_Align(int field);
  int Key_Align(int field);
  Pos Record_Pos() const { return record_pos; }
  int Set_Record_Pos(Pos pos);  // 0 clears the record cursor; an unknown position fails
  long Record_Count();          // -1 when closed or unreadable

private:
  class Store;
  struct KeyOrder;
  explicit Database(sqlite3* db, const Layout& layout);

  int Ready();
  int Load();
  int Write_Back(bool serve_window);
  int Key_Number(int field);
  int Step(int field, int direction, bool from_end);
  void Forget();

  sqlite3* db;
  Layout layout;
  std::unique_ptr<Store> store;          // the records, by position; null until read
  std::vector<KeyOrder> orders;         // per key: its order and its key cursor
  std::vector<bool> changed;             // per record read from the file: replaced since
  Pos stored = 0;                        // records the file held when it was read
  Pos record_pos = 0;
  bool dirty = false;                    // something to write back at Close
  bool in_transaction = false;
};

}  // namespace kit
