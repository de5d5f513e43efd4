#pragma once
// What kind of thing a source path names. A "character device" source is anything that is neither a
// regular file nor a directory: a device, a pipe, a socket. Links are followed.
#include <sys/types.h>

bool Is_Character_Device_Mode(mode_t mode);

// 1 for a character device source, 0 for a regular file or a directory, -1 when the path's status
// cannot be read (it does not exist, a link dangles, access is refused).
int Is_Character_Device(const char* path);
