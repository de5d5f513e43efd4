// Timings of the image builder's hot paths over a generated source tree, with the virtual CD writer
// (its disc in a scratch folder) as the writer.
//
//   bench_builder tree DIR FILES DIRS [MAX_SIZE]  make FILES files spread over DIRS directories
//   bench_builder build DIR WORK [long]            Start, Add_File, Finish_DB, Create_Image, Close_Image
//   bench_builder finish DIR WORK [long]           as build, timing Finish_DB alone, per file
// With "long" the build writes Rock Ridge and Joliet beside the level 1 tree.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "setup/cd_setup.h"
#include "device/aspi_transport.h"
#include "device/cd_info.h"
#include "image/cd_image.h"
#include "platform/aspi/aspi_manager.h"
#include "support/error_queue.h"
#include "support/text_utils.h"
#include "virtual_writer/virtual_writer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds_Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// One fixed-seed generator supplies both the contents and the sizes, so the same arguments give
// the same names, sizes and bytes on every run.
int Make_Tree(const fs::path& root, long files, long dirs, long max_size) {
  // Two levels: sqrt-ish top directories, the rest below them, files spread evenly.
  const long top = dirs >= 20 ? 20 : dirs;
  std::vector<fs::path> leaves;
  for (long d = 0; d < dirs; ++d) {
    char name[32];
    std::snprintf(name, sizeof name, "T%03ld", d % top);
    fs::path p = root / name;
    // With dirs 25, top is 20: numbers 0 to 19 make T000 to T019, and 20 to 24 make T000/D00020 to
    // T004/D00024. The top directories are in leaves too, so they get files of their own.
    if (d >= top) {
      std::snprintf(name, sizeof name, "D%05ld", d);
      p /= name;
    }
    fs::create_directories(p);
    leaves.push_back(p);
  }
  std::vector<char> bytes(size_t(max_size) + 1);
  uint32_t x = 12345;
  for (char& c : bytes) c = char((x = x * 1103515245u + 12345u) >> 24);
  for (long f = 0; f < files; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "F%06ld.DAT", f);
    // The shift leaves 24 bits, so the value is never negative and sizes run from 0 to max_size -
    // 1. A max_size of 0 makes only empty files.
    const long size = max_size > 0 ? long((x = x * 1103515245u + 12345u) >> 8) % max_size : 0;
    std::ofstream(leaves[size_t(f % dirs)] / name, std::ios::binary).write(bytes.data(), size);
  }
  return 0;
}

struct Bench {
  std::shared_ptr<VirtualWriter> writer;
  CDSetup_T setup{};
  CDInfo_C info;
  CDImage_C image;

  int Init(const fs::path& work) {
    VirtualWriterConfig config;
    // The disc lies beside the work folder, not in it, because Build deletes that folder after
    // Init: /tmp/w gives /tmp/w-disc.img.
    config.disc_path = (work.parent_path() / (work.filename().string() + "-disc.img")).string();
    std::error_code ec;
    // Blocks_Left below is set to the full capacity, which holds only for a fresh disc. A missing
    // file is no error here.
    fs::remove(config.disc_path, ec);
    fs::remove(config.disc_path + ".toc", ec);
    config.settle_ms = 0;
    writer = std::make_shared<VirtualWriter>(config);
    std::vector<Aspi::AdapterSpec> adapters(1);
    adapters[0].name = "VIRTUAL";
    adapters[0].targets.push_back({4, 0, writer});
    Aspi::Configure(std::move(adapters));
    if (Init_ASPI() != 0) return -1;
    Copy_Text(setup.Work_Dir, work.c_str(), sizeof setup.Work_Dir);
    setup.Image_Mode = CDSetup_T::Mode_New_Image;
    // Must be the id of the target added above, or the setup would name a device that is not on
    // the bus.
    setup.Writer.Scsi_Id = 4;
    setup.Writer.Dev_Type = 4;
    setup.Writer.Valid = 1;
    info.Blocks_Left = config.blocks;
    return 0;
  }
  // Runs before the members are destroyed, and on every return from Build, a failed Init included.
  ~Bench() { Aspi::Shutdown(); }
};

// Build calls this in its return statements, so the queued errors are shown while the Bench, and
// with it the bus, still exists.
int Fail(const char* stage) {
  std::fprintf(stderr, "%s failed\n", stage);
  Show_Errors(nullptr);
  return 1;
}

int Build(const fs::path& tree, const fs::path& work, bool finish_only, bool long_names) {
  Bench b;
  if (b.Init(work) != 0) return Fail("device start");
  b.setup.Long_Names = long_names ? CDSetup_T::Names_Long : CDSetup_T::Names_Plain;
  std::error_code ec;
  // Everything under WORK is lost. Clearing it before t0 keeps that cost out of the timings.
  fs::remove_all(work, ec);
  const auto t0 = Clock::now();
  if (b.image.Start(b.setup, 0) != 0) return Fail("Start");
  if (b.image.Add_File(tree.c_str(), "\\") != 0) return Fail("Add_File");
  const double t_add = Seconds_Since(t0);
  long files = 0;
  // Counted after t_add and before t1, so this walk adds to neither stage; total, which runs from
  // t0, includes it.
  for (const auto& e : fs::recursive_directory_iterator(tree)) files += e.is_regular_file();
  const auto t1 = Clock::now();
  // Success is 1 here, not 0 as in the other stages.
  if (b.image.Finish_DB(b.info, 0) != 1) return Fail("Finish_DB");
  const double t_finish = Seconds_Since(t1);
  double t_image = 0;
  if (!finish_only) {
    const auto t2 = Clock::now();
    if (b.image.Create_Image(b.setup, b.info) != 0) return Fail("Create_Image");
    t_image = Seconds_Since(t2);
  }
  if (b.image.Close_Image(b.setup) != 0) return Fail("Close_Image");
  const double total = Seconds_Since(t0);
  // A finish_db of 0.5 s over 10000 files prints as 50.00 us/file. With finish_only set,
  // create_image shows 0.
  std::printf("files %ld  add %.3f s  finish_db %.3f s (%.2f us/file)  create_image %.3f s  total %.3f s  image %u blocks\n",
              files, t_add, t_finish, t_finish * 1e6 / double(files), t_image, total,
              b.image.State().Layout.Next_Block - b.image.State().Layout.Session_Start);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "tree" && argc >= 5)
    return Make_Tree(argv[2], std::atol(argv[3]), std::atol(argv[4]), argc > 5 ? std::atol(argv[5]) : 3000);
  // Any other word in this place leaves long_names false with argc at 5, so build and finish end
  // in the usage text.
  const bool long_names = argc == 5 && std::string(argv[4]) == "long";
  if ((cmd == "build" || cmd == "finish") && (argc == 4 || long_names))
    return Build(argv[2], argv[3], cmd == "finish", long_names);
  std::fprintf(stderr, "usage: %s tree DIR FILES DIRS [MAX_SIZE] | build DIR WORK [long] | finish DIR WORK [long]\n",
               argv[0]);
  return 2;
}
