/*
 * Builds the drive list from a mounts file and looks drives up by number. The root goes in first,
 * CD mounts follow in file order and the writer drive closes the list, so numbers rise without
 * gaps and the last entry is the highest.
 */
#include "platform/host/drive_table.h"

#include <fstream>
#include <sstream>

namespace {

// Mount points in the mounts file escape space, tab, newline and backslash as octal "\NNN".
std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      // A first digit above 3 would not fit a byte: "\040" becomes a space, "\377" is 255, "\400"
      // stays as written.
      if (digits[0] <= '3' && digits.find_first_not_of("01234567") == std::string::npos) {
        out += char(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

bool Is_Cd_File_System(const std::string& type) { return type == "iso9660" || type == "udf"; }

}  // namespace

DriveTable DriveTable::From_Mounts(const std::string& mounts_file) {
  DriveTable table;
  table.drives.push_back(Drive{Root_Drive, DriveKind::Root, "/"});
  // Leave the last letter for the writer drive.
  const int last_mount = Max_Drives - 2;
  int next = Root_Drive + 1;
  std::ifstream in(mounts_file);
  std::string line;
  // Mounts take 3 to 24 at most, so the writer gets 25 at the latest; further mounts are ignored.
  while (next <= last_mount && std::getline(in, line)) {
    std::istringstream fields(line);
    std::string device, mount_point, type;
    if (!(fields >> device >> mount_point >> type) || !Is_Cd_File_System(type)) continue;
    table.drives.push_back(Drive{next++, DriveKind::Mounted, Unescape(mount_point)});
  }
  table.drives.push_back(Drive{next, DriveKind::Writer, {}});
  return table;
}

const Drive* DriveTable::Find(int number) const {
  for (const Drive& d : drives)
    if (d.number == number) return &d;
  return nullptr;
}
