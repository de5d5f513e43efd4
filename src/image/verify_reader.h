#pragma once
// Reading a CD's files by drive letter, as the verify does: "D:\DOCS\README.TXT". Drive "C" and the
// mounted CD file systems are host directories; the writer drive reads the disc in the writer.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class DeviceInfo_C;
class DriveTable;

class CDFileReader {
public:
  virtual ~CDFileReader() = default;
  // Opens one file by its drive-letter name; 0, or -1 when it cannot be opened.
  virtual int16_t Open(const char* name) = 0;
  // Reads up to n bytes of the open file: the count, 0 at its end, -1 on a read error.
  virtual int32_t Read(uint8_t* buffer, uint32_t n) = 0;
  // 0 / -1.
  virtual int16_t Close() = 0;
};

// A name as a CD drive letter shows it, for matching: upper case, no ";version", no empty
// extension's dot. "readme.txt", "README.TXT;1" and "README.TXT" are all "README.TXT".
std::string Shown_Name(std::string_view name);

// The reader of one drive of the table; the writer drive reads the disc in `writer` (the entry must
// outlive the reader). A drive that does not exist gives a reader that opens nothing.
std::unique_ptr<CDFileReader> Make_CD_Reader(int drive, const DriveTable& drives, const DeviceInfo_C& writer);

// The reader of a host directory tree standing for a drive. Names are matched without regard to
// case, and a recorded ";1" or an empty extension's dot is ignored, as CD file systems show them.
std::unique_ptr<CDFileReader> Make_Host_Reader(const char* root);
