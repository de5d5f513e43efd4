#pragma once
// The writer drive: files opened by their CD path in the ISO 9660 tree of the last session on the
// disc in the writer, read with the device layer's block reads.
#include <memory>

#include "iso9660/iso9660_types.h"
#include "image/verify_reader.h"

// The last session is found at the first Open; directories are listed once and kept as an index by
// name until the reader is destroyed, so a pass over many files reads each directory of the disc
// once and finds each file with a search per path component.
std::unique_ptr<CDFileReader> Make_Writer_Drive_Reader(const DeviceInfo_C& writer);
