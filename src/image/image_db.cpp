// The image database: the builder's records in the record kit, on the path key and the location key.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <thread>

#include "image/cd_image.h"

#include "device/image_file.h"
#include "platform/recordkit/kit_errors.h"
#include "platform/recordkit/record_kit.h"
#include "support/error_queue.h"

namespace {

// The kit is told where the two keys lie; everything else in the record is the builder's.
kit::Layout Image_Layout() {
  return kit::Layout{sizeof(Image_Rec),
                     {{CDImage_C::Path_Key, offsetof(Image_Rec, Key), sizeof(Dir_Key),
                       kit::KeyType::Bytes, true},
                      {CDImage_C::Loc_Key, offsetof(Image_Rec, extent_le), 4, kit::KeyType::U32,
                       false}}};
}

// The database's three names. The KEY and LOC indexes live inside the DAT file, so only the DAT
// name is ever opened or removed.
struct DBNames {
  char Dat[256];
  char Key[256];
  char Loc[256];
};

// 0, or -1 with errno set when a name would not fit its 256 characters.
int Form_Names(const char* base, DBNames& names) {
  if (!base) {
    errno = kit::Err_Arg;
    return -1;
  }
  const int dat = std::snprintf(names.Dat, sizeof names.Dat, "%s.DAT", base);
  std::snprintf(names.Key, sizeof names.Key, "%s.KEY", base);
  std::snprintf(names.Loc, sizeof names.Loc, "%s.LOC", base);
  if (dat < 0 || size_t(dat) >= sizeof names.Dat) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return 0;
}

int16_t Kit_Fail(const char* text) {
  Kit_Error(ErrQ, text);
  return -1;
}

int16_t Not_Open(const char* text) {
  errno = kit::Err_Not_Open;
  return Kit_Fail(text);
}

}  // namespace

// The thread that writes the database back, and what its Close answered.
struct CDImage_C::BehindClose {
  std::thread thread;
  int rc = 0;
  int number = 0;
};

CDImage_C::CDImage_C() = default;
CDImage_C::~CDImage_C() {
  if (Closing) Close_Data_Files();
  // A builder torn down in the middle of a job (the program ending) leaves no open file behind.
  Image_File.reset();
  for (std::FILE* f : {Path_L_File, Path_M_File, Dir_File, Cont_File, Joliet_Dir_File, Joliet_Path_L_File, Joliet_Path_M_File})
    if (f) std::fclose(f);
}

int16_t CDImage_C::Create_Data_Files(const char* base) {
  Key_Index = Path_Key;
  DBNames names;
  if (Form_Names(base, names) != 0 || kit::Database::Create(names.Dat, Image_Layout()) != 0)
    return Kit_Fail("Create_Data_Files cbcreate");
  return 0;
}

int16_t CDImage_C::Open_Data_Files(const char* base) {
  Key_Index = Path_Key;
  DBNames names;
  if (Form_Names(base, names) != 0) return Kit_Fail("Open_Data_Files cbopen");
  std::snprintf(Data_File_Name, sizeof Data_File_Name, "%s", names.Dat);
  std::unique_ptr<kit::Database> db = kit::Database::Open(Data_File_Name, Image_Layout());
  if (!db) return Kit_Fail("Open_Data_Files cbopen");
  // A database we could not lock is let go at once rather than left half open.
  if (db->Lock() != 0) return Kit_Fail("Open_Data_Files cblock");
  DB = std::move(db);
  DB_Open = 1;
  return 0;
}

void CDImage_C::Close_Data_Files_Behind() {
  if (!DB || Closing) return;
  auto closing = std::make_unique<BehindClose>();
  BehindClose* c = closing.get();
  kit::Database* db = DB.get();
  try {
    c->thread = std::thread([c, db] {
      c->rc = db->Close(false);
      c->number = errno;
    });
  } catch (...) {
    return;  // no thread: Close_Data_Files closes it itself
  }
  Closing = std::move(closing);
}

int16_t CDImage_C::Close_Data_Files() {
  DB_Open = 0;
  if (!DB) return 0;  // nothing open: nothing to close
  int rc = 0, number = 0;
  if (Closing) {
    Closing->thread.join();
    rc = Closing->rc;
    number = Closing->number;
    Closing.reset();
  } else {
    rc = DB->Close();
    number = errno;
  }
  DB.reset();
  if (rc != 0) {
    errno = number;
    return Kit_Fail("Close_Data_Files cbclose");
  }
  return 0;
}

int16_t CDImage_C::Delete_DB() {
  if (kit::Database::Remove(Data_File_Name) != 0) {
    Problem_Occurred(ErrQ, "Delete file failure in delete db");
    return -1;
  }
  return 0;
}

int16_t CDImage_C::Move_File(int16_t direction) {
  static const char* const texts[] = {nullptr, "Move_File cbkeyprev", "Move_File cbkeynext",
                                      "Move_File cbkeysrch", "Move_File cbkeylast"};
  if (direction < Move_Prev || direction > Move_Last) {
    Program_Error(ErrQ, "Invalid direction in Move_File");
    return -1;
  }
  const char* text = texts[direction];
  if (!DB) return Not_Open(text);
  const long count = DB->Record_Count();
  if (count < 0) return Kit_Fail(text);
  if (count == 0) return 0;
  int rc = -1;
  switch (direction) {
    case Move_Prev: rc = DB->Prev(Key_Index); break;
    case Move_Next: rc = DB->Next(Key_Index); break;
    case Move_First: rc = DB->First(Key_Index); break;
    case Move_Last: rc = DB->Last(Key_Index); break;
  }
  if (rc < 0) return Kit_Fail(text);
  if (DB->Record_Pos() == No_Pos) return 0;
  if (DB->Get_Record(&Rec) != 0) return Kit_Fail("Move_File cbgetr");
  return 1;
}

int16_t CDImage_C::Insert() {
  if (!DB) return Not_Open("Insert cbinsert");
  if (DB->Insert(&Rec) != 0) return Kit_Fail("Insert cbinsert");
  return 0;
}

int16_t CDImage_C::Replace() {
  if (!DB) return Not_Open("Replace cbputr");
  if (DB->Replace(&Rec) != 0) return Kit_Fail("Replace cbputr");
  return 0;
}

// On the location key the search takes its four little-endian bytes from the start of the key.
int16_t CDImage_C::Read(const Dir_Key& key) {
  if (!DB) return Not_Open("Read cbkeysrch");
  switch (DB->Search(Key_Index, &key)) {
    case -1: return Kit_Fail("Read cbkeysrch");
    case 0: Program_Error(ErrQ, "Unable to find read the record specified"); return -1;
    case 1: break;
    default: Program_Error(ErrQ, "Invalid return from cdkeysrch"); return -1;
  }
  if (DB->Rec_Align(Key_Index) != 0) return Kit_Fail("Read cbrecalign");
  if (DB->Get_Record(&Rec) != 0) return Kit_Fail("Read cbgetr");
  return 0;
}

int16_t CDImage_C::Exists(const Dir_Key& key) {
  if (!DB) return Not_Open("Exists cbkeysrch");
  switch (DB->Search(Path_Key, &key)) {
    case -1: return Kit_Fail("Exists cbkeysrch");
    case 0: return 0;
    case 1: break;
    default: Program_Error(ErrQ, "Invalid return from cdkeysrch"); return -1;
  }
  // The record found is the one the path key's cursor now stands on, whatever Key_Index is.
  if (DB->Rec_Align(Path_Key) != 0) return Kit_Fail("Exists cbrecalign");
  if (DB->Get_Record(&Rec) != 0) return Kit_Fail("Exists cbgetr");
  return 1;
}

int16_t CDImage_C::Get_Pos(uint32_t& pos) {
  pos = No_Pos;
  if (!DB) return Not_Open("cbsetrcur");
  pos = DB->Record_Pos();
  return 0;
}

int16_t CDImage_C::Set_Pos(uint32_t pos) {
  if (!DB) return Not_Open("Set_Pos cbsetrcur");
  if (DB->Set_Record_Pos(pos) != 0) return Kit_Fail("Set_Pos cbsetrcur");
  if (DB->Key_Align(Key_Index) != 0) return Kit_Fail("Set_File_Pos cbkeyalign");
  if (pos != No_Pos && DB->Get_Record(&Rec) != 0) return Kit_Fail("Move_File cbgetr");
  return 0;
}

bool CDImage_C::On_Record() const { return DB && DB->Record_Pos() != No_Pos; }
