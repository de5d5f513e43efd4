#pragma once
// Discs for the disc dialogs' tests: sessions made by genisoimage from a folder and cut onto the
// virtual writer with the write engine, the READ(10) commands the drive saw, file dates, and a way
// to act on a window once something holds without blocking the program's own loop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/iso_readers.h"
#include "common/recording.h"
#include "common/temp_dir.h"
#include "common/virtual_bus.h"
#include "device/aspi_transport.h"
#include "device/device_info.h"
#include "device/write_engine.h"
#include "device/writer_commands.h"
#include "iso9660/iso9660_types.h"
#include "platform/aspi/aspi_manager.h"
#include "scsi/opcodes.h"
#include "virtual_writer/virtual_writer.h"

namespace disc {

namespace fs = std::filesystem;

inline DeviceInfo_C Writer_Entry() { return Test_Writer_Entry(); }

// The virtual writer alone on the bus with its disc at disc_path, and the device layer over it.
inline std::shared_ptr<VirtualWriter> Start_Writer(const fs::path& disc_path, uint32_t blocks = 333000) {
  Aspi::Shutdown();
  VirtualWriterConfig config = Test_Writer_Config(disc_path);
  config.blocks = blocks;
  auto writer = std::make_shared<VirtualWriter>(config);
  EXPECT_TRUE(Start_Virtual_Bus(writer));
  return writer;
}

// An ISO 9660 session of the folder src whose extents start at block start.
inline bool Make_Image(const fs::path& src, const fs::path& image, int32_t start) {
  const iso::Run run = iso::Run_Program({"genisoimage", "-quiet", "-iso-level", "1", "-C",
                                         "0," + std::to_string(start), "-o", image.string(), src.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  return run.status == 0;
}

// Cuts image as the next session, through the write engine; what it shows is recorded, not shown.
inline int16_t Cut(const DeviceInfo_C& writer, const fs::path& image, std::vector<std::string>* shown = nullptr) {
  const std::string bytes = Read_File(image);
  PriVolDesc descriptor;
  if (bytes.size() >= 17 * 2048) descriptor.Parse(reinterpret_cast<const uint8_t*>(bytes.data()) + 16 * 2048);
  RecordingDisplay display;
  ErrorDisplay* before = Error_Display();
  Set_Error_Display(&display);
  const int16_t result = Cut_Image_File(image.string().c_str(), writer, descriptor, 0, 0);
  Set_Error_Display(before);
  for (const auto& s : display.shown)
    if (shown) shown->insert(shown->end(), s.lines.begin(), s.lines.end());
  return result;
}

// Writes the folder src as the disc's next session; the session's first block, or -1.
inline int32_t Write_Session(const DeviceInfo_C& writer, const fs::path& src, const fs::path& image) {
  const int32_t start = First_Writable_Address(writer);
  if (start < 0 || !Make_Image(src, image, start)) return -1;
  std::vector<std::string> shown;
  const int16_t cut = Cut(writer, image, &shown);
  EXPECT_EQ(cut, 0) << ::testing::PrintToString(shown);
  return cut == 0 ? start : -1;
}

// Replaces every directory record identifier `from` in the image by `to` (the same length).
inline int Patch_Identifier(const fs::path& image, const std::string& from, const std::string& to) {
  std::string bytes = Read_File(image);
  const std::string key = std::string(1, char(from.size())) + from;
  int patched = 0;
  for (size_t at = bytes.find(key); at != std::string::npos; at = bytes.find(key, at + 1)) {
    const size_t len_fi = from.size();
    if (at < 32 || uint8_t(bytes[at - 32]) != 33 + len_fi + (len_fi % 2 == 0 ? 1 : 0)) continue;  // not a record
    bytes.replace(at + 1, to.size(), to);
    ++patched;
  }
  FILE* f = std::fopen(image.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return patched;
}

struct Read10 {
  uint32_t address;
  uint32_t blocks;
  bool operator==(const Read10&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Read10& r) {
  return os << "(" << r.address << "," << r.blocks << ")";
}

// The READ(10) commands the drive received since its log was last cleared.
inline std::vector<Read10> Reads(const VirtualWriter& writer) {
  std::vector<Read10> out;
  for (const auto& c : writer.Command_Log())
    if (c.Opcode() == scsi::op::Read_10)
      out.push_back({byte_order::Get_BE32(&c.cdb[2]), uint32_t(c.cdb[7]) << 8 | c.cdb[8]});
  return out;
}

// Sets a file's modification time to a local calendar time.
inline void Set_Time(const fs::path& p, int year, int month, int day, int hour, int minute, int second) {
  const std::time_t t = iso9660::From_Local(year, month, day, hour, minute, second);
  const struct timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Bytes of some length that differ from block to block.
inline std::string Pattern(size_t length, int seed) {
  std::string s(length, '\0');
  uint32_t x = uint32_t(seed) * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 16);
  }
  return s;
}

// Every file and folder below root, by relative path, with the file bytes.
inline std::vector<std::pair<std::string, std::string>> Contents(const fs::path& root) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    out.emplace_back(rel, e.is_directory() ? std::string("<dir>") : Read_File(e.path()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Runs act once ready() holds, looking every 10 ms from the event loop; never blocks it, so it works
// from inside a handler that pumps messages. Stops with context (so a failed test leaves nothing
// running) and gives up, failing the test, after timeout_ms.
inline void When(QObject* context, std::function<bool()> ready, std::function<void()> act, int timeout_ms = 10000) {
  if (ready()) {
    act();
    return;
  }
  if (timeout_ms <= 0) {
    ADD_FAILURE() << "the awaited state never came";
    return;
  }
  QTimer::singleShot(10, context, [context, ready = std::move(ready), act = std::move(act), timeout_ms]() mutable {
    When(context, std::move(ready), std::move(act), timeout_ms - 10);
  });
}

}  // namespace disc
