#pragma once
// The drive letters of this machine. "C" is "/"; then one letter from "D" on per mounted ISO 9660 or
// UDF file system, in mount order; the letter after them is the writer drive, which has no host path:
// its files are read from the disc in the chosen writer through the device layer.
#include <string>
#include <vector>

enum class DriveKind : unsigned char { Root, Mounted, Writer };

struct Drive {
  int number = 0;  // 0 = A, 1 = B, 2 = C, ...
  DriveKind kind = DriveKind::Root;
  std::string path;  // where the drive's root is on this host; empty for the writer drive
  char Letter() const { return char('A' + number); }
};

class DriveTable {
public:
  static constexpr int Max_Drives = 26;
  static constexpr int Root_Drive = 2;  // "C"

  // The table for the mounts listed in a file of /proc/self/mounts' format. A file that cannot be
  // read lists no mounts.
  static DriveTable From_Mounts(const std::string& mounts_file = "/proc/self/mounts");

  const std::vector<Drive>& Drives() const { return drives; }
  bool Exists(int number) const { return Find(number) != nullptr; }
  const Drive* Find(int number) const;
  // The highest drive that exists, which is always the writer drive.
  int Highest() const { return drives.back().number; }
  int Writer_Drive() const { return Highest(); }

private:
  std::vector<Drive> drives;
};

// The current drive is always "C".
inline int Current_Drive() { return DriveTable::Root_Drive; }
