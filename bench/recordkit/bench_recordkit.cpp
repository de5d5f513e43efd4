// The image builder's use of the record kit at full size: 100 000 entries inserted in the order a
// source tree is walked, then walks over both keys as the layout passes make them, with a saved
// and restored position every tenth step; and a verify job's reopening of such a database.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/recordkit/record_kit.h"

namespace {

constexpr uint32_t Record_Size = 407;
constexpr uint32_t Key_Size = 105;
constexpr uint32_t Loc_Offset = 106;
constexpr int Path = 0;
constexpr int Loc = 2;
constexpr int Entries = 100000;

const kit::Layout Bench_Layout{Record_Size,
                               {{Path, 0, Key_Size, kit::KeyType::Bytes, true},
                                {Loc, Loc_Offset, 4, kit::KeyType::U32, false}}};

// A path key like the builder's: depth, then 13-byte components. Entry i lies at
// DIRaaa\SUBbb\FILEcccc.TXT, walked directory by directory.
void Make_Entry(uint8_t* rec, int i, uint32_t extent) {
  std::memset(rec, 0, Record_Size);
  rec[0] = 3;
  std::snprintf(reinterpret_cast<char*>(rec + 1), 13, "DIR%03d", i / 1000);
  std::snprintf(reinterpret_cast<char*>(rec + 14), 13, "SUB%02d", i / 40 % 25);
  std::snprintf(reinterpret_cast<char*>(rec + 27), 13, "FILE%04d.TXT", i % 40);
  rec[105] = 2;
  for (int b = 0; b < 4; ++b) rec[Loc_Offset + b] = uint8_t(extent >> (8 * b));
  std::snprintf(reinterpret_cast<char*>(rec + 151), 256, "/home/user/src/dir%03d/sub%02d/file%04d.txt",
                i / 1000, i / 40 % 25, i % 40);
}

struct Scratch {
  Scratch() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "starloom-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
  }
  ~Scratch() { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

double Ms_Since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// One walk; every tenth step the position is saved and restored as the layout passes do.
int Walk(kit::Database& db, int field, bool forward, bool replace) {
  uint8_t rec[Record_Size];
  int visited = 0;
  int rc = forward ? db.First(field) : db.Last(field);
  while (rc == 1) {
    if (db.Get_Record(rec) != 0) std::abort();
    ++visited;
    if (visited % 10 == 0) {
      const kit::Pos pos = db.Record_Pos();
      if (db.Set_Record_Pos(pos) != 0 || db.Key_Align(field) != 0 || db.Get_Record(rec) != 0)
        std::abort();
    }
    if (replace && visited % 40 == 0) {
      rec[149] = uint8_t(visited);  // a pad, as the directory sizing stores it
      if (db.Replace(rec) != 0) std::abort();
    }
    rc = forward ? db.Next(field) : db.Prev(field);
  }
  if (rc != 0 || visited != Entries) std::abort();
  return visited;
}

void BM_BuildAndWalk(benchmark::State& state) {
  const bool replace = state.range(0) != 0;
  double insert_ms = 0, walks_ms = 0, close_ms = 0;
  for (auto _ : state) {
    Scratch scratch;
    const std::string path = (scratch.dir / "IMAGEDB.DAT").string();
    auto t0 = std::chrono::steady_clock::now();
    if (kit::Database::Create(path.c_str(), Bench_Layout) != 0) std::abort();
    auto db = kit::Database::Open(path.c_str(), Bench_Layout);
    if (!db || db->Lock() != 0) std::abort();
    uint8_t rec[Record_Size];
    uint32_t extent = 18;
    for (int i = 0; i < Entries; ++i) {
      Make_Entry(rec, i, extent);
      extent += 1 + uint32_t(i % 3);
      if (db->Insert(rec) != 0) std::abort();
    }
    insert_ms += Ms_Since(t0);
    auto t1 = std::chrono::steady_clock::now();
    Walk(*db, Path, true, replace);
    Walk(*db, Path, false, replace);
    Walk(*db, Loc, true, false);
    walks_ms += Ms_Since(t1);
    auto t2 = std::chrono::steady_clock::now();
    if (db->Close() != 0) std::abort();
    close_ms += Ms_Since(t2);
  }
  const double n = double(state.iterations());
  state.counters["insert_ms"] = insert_ms / n;
  state.counters["walks_ms"] = walks_ms / n;
  state.counters["close_ms"] = close_ms / n;
}
BENCHMARK(BM_BuildAndWalk)->Arg(0)->Arg(1)->ArgName("replace")->Unit(benchmark::kMillisecond);

// A verify job's use: the database a build closed is opened again and walked backwards once.
void BM_ReopenAndWalk(benchmark::State& state) {
  Scratch scratch;
  const std::string path = (scratch.dir / "IMAGEDB.DAT").string();
  if (kit::Database::Create(path.c_str(), Bench_Layout) != 0) std::abort();
  {
    auto db = kit::Database::Open(path.c_str(), Bench_Layout);
    if (!db || db->Lock() != 0) std::abort();
    uint8_t rec[Record_Size];
    for (int i = 0; i < Entries; ++i) {
      Make_Entry(rec, i, 18 + uint32_t(i));
      if (db->Insert(rec) != 0) std::abort();
    }
    if (db->Close() != 0) std::abort();
  }
  double open_ms = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto db = kit::Database::Open(path.c_str(), Bench_Layout);
    if (!db || db->Lock() != 0) std::abort();
    open_ms += Ms_Since(t0);
    uint8_t rec[Record_Size];
    int visited = 0;
    for (int rc = db->Last(Path); rc == 1; rc = db->Prev(Path)) visited += db->Get_Record(rec) == 0;
    if (visited != Entries || db->Close() != 0) std::abort();
  }
  state.counters["open_ms"] = open_ms / double(state.iterations());
}
BENCHMARK(BM_ReopenAndWalk)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
