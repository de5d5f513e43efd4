// Cuts one image file to a virtual writer whose disc is a given file, as the session job does in
// "Use New Image File" mode: bench_write_engine IMAGE DISC. Exit status 0 when the session was
// written and fixated.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "device/aspi_transport.h"
#include "device/write_engine.h"
#include "iso9660/iso9660_types.h"
#include "platform/aspi/aspi_manager.h"
#include "support/error_queue.h"
#include "virtual_writer/virtual_writer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s IMAGE DISC\n", argv[0]);
    return 2;
  }
  VirtualWriterConfig config = VirtualWriterConfig::From_Environment();
  config.disc_path = argv[2];
  config.settle_ms = 0;  // the fixation's settle time is the drive's, not the engine's
  Aspi::AdapterSpec adapter;
  adapter.name = "VIRTUAL";
  adapter.targets = {{Aspi::Virtual_Target, 0, std::make_shared<VirtualWriter>(config)}};
  Aspi::Configure({adapter});
  if (Init_ASPI() != 0) {
    Show_Errors(nullptr);
    return 1;
  }
  DeviceInfo_C writer;
  writer.Scsi_Id = Aspi::Virtual_Target;
  writer.Dev_Type = 4;
  writer.Valid = 1;

  // The descriptor as the job reads it back from the image before cutting.
  PriVolDesc descriptor;
  uint8_t block[2048] = {};
  std::ifstream image(argv[1], std::ios::binary);
  if (image.seekg(16 * 2048) && image.read(reinterpret_cast<char*>(block), sizeof block))
    descriptor.Parse(block);

  const auto begin = std::chrono::steady_clock::now();
  const int16_t result = Cut_Image_File(argv[1], writer, descriptor, 0, 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  std::fprintf(stderr, "Cut_Image_File: %s in %.3f s\n", result == 0 ? "written" : "failed", seconds);
  Aspi::Shutdown();
  return result == 0 ? 0 : 1;
}
