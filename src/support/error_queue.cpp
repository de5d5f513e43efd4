#include "support/error_queue.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/progress.h"
#include "support/status_report.h"
#include "support/text_utils.h"

ErrQ_C::ErrQ_C(int16_t count_, int16_t width_) : width(width_), count(count_), top(-1) {
  const size_t bytes = size_t(count) * size_t(width + 1);
  headlines = new char[bytes]();
  details = new char[bytes]();
  errno = 0;
}

ErrQ_C::~ErrQ_C() {
  delete[] headlines;
  delete[] details;
}

static void Store(char* slot, const char* text, int16_t width) {
  // At most width characters, the rest zero, and always a zero at position width.
  std::memset(slot, 0, size_t(width) + 1);
  if (text) std::strncpy(slot, text, size_t(width));
}

void ErrQ_C::Add(const char* headline, const char* detail) {
  if (top + 1 == count) {
    Store(headlines + size_t(top) * (width + 1), "Unable to add to ErrQ", width);
    Store(details + size_t(top) * (width + 1), "To many error messages", width);
  } else {
    ++top;
    Store(headlines + size_t(top) * (width + 1), headline, width);
    Store(details + size_t(top) * (width + 1), detail, width);
  }
  if (Status_Hook)
    Put_Status(Status_Hook, headlines + size_t(top) * (width + 1), details + size_t(top) * (width + 1));
}

void ErrQ_C::Get(char* headline, char* detail) {
  if (top < 0) {
    headline[0] = 0;
    detail[0] = 0;
    return;
  }
  std::memcpy(headline, headlines + size_t(top) * (width + 1), size_t(width) + 1);
  std::memcpy(detail, details + size_t(top) * (width + 1), size_t(width) + 1);
  --top;
}

// Wide enough for a message that names a path of 255 characters and what went wrong with it.
ErrQ_C ErrQ(20, 320);

void Program_Error(ErrQ_C& q, const char* text) { q.Add("Program Error", text); }
void User_Error(ErrQ_C& q, const char* text) { q.Add("User Error", text); }
void User_Message(ErrQ_C& q, const char* text) { q.Add("User Message", text); }

void Problem_Occurred(ErrQ_C& q, const char* text) {
  if (errno < 0) {
    q.Add("Problem Occoured", text);
    return;
  }
  q.Add(text, std::strerror(errno));
  errno = 0;
}

void File_Message(ErrQ_C& q, const char* text, const char* path, int err) {
  const std::string reason = err != 0 ? std::string(": ") + std::strerror(err) : std::string();
  std::string name = path ? path : "";
  const size_t width = size_t(q.Width());
  if (name.size() + reason.size() > width && width > reason.size() + 3) {
    size_t cut = name.size() - (width - reason.size() - 3);
    // Never start inside a UTF-8 sequence.
    while (cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) ++cut;
    name = "..." + name.substr(cut);
  }
  q.Add(text, (name + reason).c_str());
  errno = 0;
}

namespace {
// Command-line programs and tests without a display: messages go to standard error.
// Messages may name files and disc texts: their control characters are shown, never obeyed.
class StderrDisplay final : public ErrorDisplay {
public:
  void Message_Box(WindowHandle, const char* text, const char* caption) override {
    Progress_Hide();  // a progress line on the terminal gives way, and comes back with its next figures
    std::fprintf(stderr, "%s\n   %s\n", Visible_Text(text).c_str(), Visible_Text(caption).c_str());
  }
  void List_Dialog(WindowHandle, const char* const* lines, int n) override {
    Progress_Hide();
    for (int i = 0; i < n; ++i) std::fprintf(stderr, "%s\n", Visible_Text(lines[i]).c_str());
  }
};
StderrDisplay stderr_display;
ErrorDisplay* current_display = &stderr_display;
}  // namespace

void Set_Error_Display(ErrorDisplay* display) { current_display = display ? display : &stderr_display; }
ErrorDisplay* Error_Display() { return current_display; }

void Show_Errors(WindowHandle owner) {
  if (ErrQ.Empty()) return;
  std::vector<char> head(size_t(ErrQ.Width()) + 1), detail(size_t(ErrQ.Width()) + 1);
  if (ErrQ.Top() == 0) {
    ErrQ.Get(head.data(), detail.data());
    current_display->Message_Box(owner, head.data(), detail.data());
    return;
  }
  // Drain the whole queue, newest first, so no entry is left behind for a later display.
  std::vector<std::string> lines;
  while (!ErrQ.Empty()) {
    ErrQ.Get(head.data(), detail.data());
    lines.emplace_back(head.data());
    lines.emplace_back(std::string("   ") + detail.data());
  }
  std::vector<const char*> ptrs;
  ptrs.reserve(lines.size());
  for (auto& l : lines) ptrs.push_back(l.c_str());
  current_display->List_Dialog(owner, ptrs.data(), int(ptrs.size()));
}
