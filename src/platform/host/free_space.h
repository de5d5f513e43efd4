#pragma once
// Free space of the drive a path is on.
#include <cstdint>
#include <string>

// Bytes an ordinary user may still write on the file system of path, found from the nearest part of
// the path that exists (the work directory itself need not exist yet); -1 when it cannot be queried.
int64_t Free_Space(const std::string& path);
