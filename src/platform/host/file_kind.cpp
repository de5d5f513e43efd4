/*
 * Sorts paths by their stat mode; a failed stat stays distinct from both kinds.
 */
#include "platform/host/file_kind.h"

#include <sys/stat.h>

bool Is_Character_Device_Mode(mode_t mode) { return !S_ISREG(mode) && !S_ISDIR(mode); }

int Is_Character_Device(const char* path) {
  struct stat st;
  if (!path || stat(path, &st) != 0) return -1;
  return Is_Character_Device_Mode(st.st_mode) ? 1 : 0;
}
