// Measures WRITE(10) throughput straight into the virtual writer, for comparison with dd writing the
// same bytes: write_throughput <image path> [megabytes] [blocks per write]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "scsi/opcodes.h"
#include "virtual_writer/virtual_writer.h"

namespace Op = scsi::op;

// Sends one start command, then equal WRITE(10)s until the requested size is reached, and times
// only the writes. Exits with 2 on missing arguments and 1 when the start or a write is refused.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s image [megabytes=512] [blocks-per-write=30]\n", argv[0]);
    return 2;
  }
  const uint32_t megabytes = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 512;
  const uint32_t per_write = argc > 3 ? static_cast<uint32_t>(std::atoi(argv[3])) : 30;
  VirtualWriterConfig config;
  config.disc_path = argv[1];
  config.settle_ms = 0;
  const uint32_t blocks = megabytes * (1u << 20) / VirtualWriter::Block;
  // The last write may run past the target by less than one write, so the disc gets room for one
  // more: 100 blocks in writes of 30 end at 120, within 130.
  config.blocks = blocks + per_write;
  // Both go before the writer is constructed, since a writer picks up the disc an earlier one left
  // at the same path.
  std::filesystem::remove(config.disc_path);
  std::filesystem::remove(config.disc_path + ".toc");
  VirtualWriter writer(config);
  // One buffer serves every write, so filling it stays outside the measured time.
  std::vector<uint8_t> data(per_write * VirtualWriter::Block, 0x5A);
  const uint8_t start[10] = {Op::Start_Write, 0, 0, 0, 0, 0, 0x01, 0, 0, 0};
  // Bytes 7 and 8 hold the block count, high byte first: 30 goes out as 0x00, 0x1E.
  const uint8_t write[10] = {Op::Write_10, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(per_write), 0};
  const uint8_t sync[10] = {Op::Synchronize_Cache};
  if (writer.Execute(start, 10, nullptr, 0).outcome != ScsiOutcome::Good) return 1;
  const auto begin = std::chrono::steady_clock::now();
  for (uint32_t done = 0; done < blocks; done += per_write)
    if (writer.Execute(write, 10, data.data(), static_cast<uint32_t>(data.size())).outcome != ScsiOutcome::Good) {
      std::fprintf(stderr, "write failed after %u blocks\n", done);
      return 1;
    }
  // Read before the sync, so blocks still in the drive's cache land outside the measured time.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  writer.Execute(sync, 10, nullptr, 0);
  std::printf("%u MiB in %.3f s: %.0f MiB/s\n", megabytes, seconds, megabytes / seconds);
  return 0;
}
