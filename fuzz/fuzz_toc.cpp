// libFuzzer entry: the virtual disc's table of contents as read back from its file. A table that
// parses must be sound, and written out and read again must give the same layout and the same text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "virtual_writer/disc_layout.h"
#include "virtual_writer/toc_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  DiscLayout layout;
  std::string error;
  if (!Parse_Toc(text, &layout, &error)) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  FUZZ_CHECK(layout.Problem().empty());

  const std::string written = Format_Toc(layout);
  DiscLayout again;
  std::string again_error;
  FUZZ_CHECK(Parse_Toc(written, &again, &again_error));
  FUZZ_CHECK(again == layout);
  FUZZ_CHECK(Format_Toc(again) == written);

  // The questions the drive asks of a loaded table.
  const uint16_t last = layout.Last_Track();
  FUZZ_CHECK((last == 0) == layout.sessions.empty());
  for (uint16_t n = 1; n <= last; ++n) {
    const TrackRecord* t = layout.Find_Track(n);
    FUZZ_CHECK(t && t->number == n && layout.Session_Of(n) != 0);
    if (t->Length() != 0)
      FUZZ_CHECK(layout.Track_At(t->start) == t && layout.Track_At(t->start + t->Length() - 1) == t);
  }
  if (!layout.sessions.empty() && !layout.Open_Session())
    FUZZ_CHECK(layout.Next_Session_Start() >= layout.sessions.back().End());
  return 0;
}
