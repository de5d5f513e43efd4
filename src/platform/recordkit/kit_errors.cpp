#include "platform/recordkit/kit_errors.h"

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
