#pragma once
// What the device tests look up the same way: the descriptor an image file carries and whether the
// virtual writer received a command.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "iso9660/iso9660_types.h"
#include "virtual_writer/virtual_writer.h"

// The primary volume descriptor of an image file, as the session job reads it back before cutting;
// a default descriptor when the file is too short to hold one.
inline PriVolDesc Descriptor_Of(const std::filesystem::path& image) {
  constexpr size_t Block = 2048;
  const std::string bytes = Read_File(image);
  PriVolDesc pvd;
  if (bytes.size() >= 17 * Block) pvd.Parse(reinterpret_cast<const uint8_t*>(bytes.data()) + 16 * Block);
  return pvd;
}

// Whether the drive's log holds a command with this operation code.
inline bool Was_Sent(const VirtualWriter& drive, uint8_t opcode) {
  const std::vector<VirtualWriter::LoggedCommand> log = drive.Command_Log();
  return std::any_of(log.begin(), log.end(), [&](const auto& c) { return c.Opcode() == opcode; });
}
