/*
 * Turns the current errno into text for the error queue. The sign picks the source: strerror from
 * 0 up, the kit's table below it, and the bare number where the table returns null.
 */
#include "platform/recordkit/kit_errors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

const char* Kit_Error_Text(int number) {
  switch (number) {
    case kit::Err_Db: return "database engine failure";
    case kit::Err_Corrupt: return "file is not a record database";
    case kit::Err_Locked: return "database is locked by another user";
    case kit::Err_Duplicate: return "duplicate key";
    case kit::Err_No_Record: return "no current record";
    case kit::Err_Arg: return "invalid argument";
    case kit::Err_Not_Open: return "database not open";
    case kit::Err_Key: return "invalid key number";
    default: return nullptr;
  }
}

void Kit_Error(ErrQ_C& q, const char* text) {
  // Read before any other call, since library calls may overwrite errno.
  const int number = errno;
  if (number >= 0) {
    q.Add(text, std::strerror(number));
    return;
  }
  if (const char* kit_text = Kit_Error_Text(number)) {
    q.Add(text, kit_text);
    return;
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "error number %d", number);
  q.Add(text, buf);
}
