// Reading the virtual writer's settings from the environment.
#include <unistd.h>
#include <pwd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "virtual_writer/virtual_writer.h"

namespace {

// An empty variable counts as unset, so "NAME=" keeps the default. The pointer is into the
// environment itself; callers copy the text.
const char* Env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// A bad setting is named on stderr and left at its default: the drive has nobody else to tell.
template <typename T>
void Number(const char* name, T* out, T minimum) {
  const char* text = Env(name);
  if (!text) return;
  T v{};
  const char* end = text + std::char_traits<char>::length(text);
  // from_chars skips no blanks and takes no plus sign, and p == end refuses trailing text: "40x"
  // parses as 40 but stops at the x, so *out keeps its default. A number too large for T fails
  // through ec.
  auto [p, ec] = std::from_chars(text, end, v);
  if (ec == std::errc() && p == end && v >= minimum) *out = v;
  else std::fprintf(stderr, "starloom virtual writer: ignoring %s=%s\n", name, text);
}

std::string Data_Home() {
  // A relative XDG_DATA_HOME is passed over, as if it were unset.
  if (const char* xdg = Env("XDG_DATA_HOME"); xdg && xdg[0] == '/') return xdg;
  const char* home = Env("HOME");
  // The password database is asked only when HOME is unset or empty; if that fails too, the path
  // starts at the current directory.
  if (!home)
    if (const passwd* pw = getpwuid(getuid())) home = pw->pw_dir;
  return std::string(home ? home : ".") + "/.local/share";
}

}  // namespace

VirtualWriterConfig VirtualWriterConfig::From_Environment() {
  VirtualWriterConfig c;
  const char* disc = Env("STARLOOM_VIRTUAL_DISC");
  c.disc_path = disc ? disc : Data_Home() + "/starloom/virtual-disc.img";
  // The minimum of 1 refuses a disc of no blocks; speed below accepts 0, which means unthrottled.
  Number<uint32_t>("STARLOOM_VIRTUAL_BLOCKS", &c.blocks, 1);
  Number<int>("STARLOOM_VIRTUAL_SETTLE", &c.settle_ms, 0);
  Number<int>("STARLOOM_VIRTUAL_SPEED", &c.speed, 0);
  if (const char* code = Env("STARLOOM_VIRTUAL_BARCODE")) {
    if (Valid_Barcode(code))
      c.barcode = code;
    else
      std::fprintf(stderr, "starloom virtual writer: ignoring STARLOOM_VIRTUAL_BARCODE=%s (12 digits)\n", code);
  }
  // Kept as text: a malformed rule draws no message here.
  if (const char* faults = Env("STARLOOM_VIRTUAL_FAULTS")) c.faults = faults;
  if (const char* log = Env("STARLOOM_VIRTUAL_LOG")) c.log_path = log;
  if (const char* dialect = Env("STARLOOM_VIRTUAL_DIALECT")) {
    // The match is exact, so "MMC" is reported and the vendor set stays.
    if (std::string(dialect) == "mmc") c.dialect = WriterDialect::Mmc;
    else if (std::string(dialect) != "vendor")
      std::fprintf(stderr, "starloom virtual writer: ignoring STARLOOM_VIRTUAL_DIALECT=%s (vendor or mmc)\n", dialect);
  }
  if (const char* medium = Env("STARLOOM_VIRTUAL_MEDIUM")) {
    if (std::string(medium) == "cdrw") c.medium = MediumKind::Cdrw;
    else if (std::string(medium) != "cdr")
      std::fprintf(stderr, "starloom virtual writer: ignoring STARLOOM_VIRTUAL_MEDIUM=%s (cdr or cdrw)\n", medium);
  }
  return c;
}
