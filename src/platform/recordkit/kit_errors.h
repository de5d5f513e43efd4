#pragma once
// The record kit's own error numbers. The kit reports through errno like the run-time library, but
// with negative numbers, so a reporter can tell whose text to show.
#include "support/error_queue.h"

namespace kit {
enum : int {
  Err_Db = -100,        // the database engine failed
  Err_Corrupt = -101,   // a file is not a database of this kit
  Err_Locked = -102,    // another user holds the database
  Err_Duplicate = -103, // a unique key exists already
  Err_No_Record = -104, // no current record
  Err_Arg = -105,       // an argument is out of range
  Err_Not_Open = -106,  // the database is not open
  Err_Key = -107,       // no such key index
};
}  // namespace kit

// The kit's text for one of its numbers, or null when it has none.
const char* Kit_Error_Text(int number);

// Queues text with the text of the kit's current error number (errno): the run-time library's for
// 0 and up, the kit's own for its numbers, "error number %d" for others. errno is kept. It lives
// with the kit's numbers, above the error queue, so the queue knows nothing of the kit.
void Kit_Error(ErrQ_C& q, const char* text);
