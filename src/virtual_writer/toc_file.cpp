/*
 * Converts a disc layout to its text table and back, and moves that text to and from the file.
 * Format_Toc and Parse_Toc are a pair: a change to the line format in one needs the same change in
 * the other. Read_Toc takes in the whole file before parsing, while Write_Toc builds the whole
 * text before it touches the table. No state is kept between calls, except that a Count write may
 * leave a temporary file for the next one.
 */
#include "virtual_writer/toc_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// Parse_Toc compares the first line with this exactly, so changing it makes the tables already on
// disk unreadable.
constexpr const char* Magic = "STARLOOM virtual disc 1";

// The whole word must be digits that fit 32 bits: "12x" stops short of the end and 4294967296 is
// out of range. On false, *out may already hold a partial value such as 12.
bool Number(const std::string& word, uint32_t* out) {
  const char* end = word.data() + word.size();
  auto [p, ec] = std::from_chars(word.data(), end, *out);
  return !word.empty() && ec == std::errc() && p == end;
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// track N start S length L written W data|audio complete|open
bool Parse_Track(const std::vector<std::string>& w, TrackRecord* t) {
  uint32_t number = 0, length = 0;
  // The size test comes first because the fixed indexes up to w[9] depend on it.
  if (w.size() != 10 || w[2] != "start" || w[4] != "length" || w[6] != "written") return false;
  if (!Number(w[1], &number) || number == 0 || number > 99) return false;
  if (!Number(w[3], &t->start) || !Number(w[5], &length) || !Number(w[7], &t->written)) return false;
  if ((w[8] != "data" && w[8] != "audio") || (w[9] != "open" && w[9] != "complete")) return false;
  t->number = static_cast<uint16_t>(number);
  t->audio = w[8] == "audio";
  t->open = w[9] == "open";
  return length == t->Length();  // a length that disagrees with the count means a damaged file
}

// write may accept fewer bytes than asked, so the loop continues from where it stopped. A return
// of 0 counts as failure, or the loop could spin forever.
int Write_All(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

// A rename changes the folder, not the file, so syncing the file alone would not make the new name
// durable.
int Sync_Folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int rc = ::fsync(fd);
  ::close(fd);
  return rc;
}

}  // namespace

std::string Format_Toc(const DiscLayout& layout) {
  std::ostringstream out;
  out << Magic << '\n' << "state " << State_Name(layout.State()) << '\n';
  if (!layout.barcode.empty()) out << "barcode " << layout.barcode << '\n';
  for (size_t i = 0; i < layout.sessions.size(); ++i) {
    const auto& s = layout.sessions[i];
    out << "session " << i + 1 << (s.open ? " open" : " closed") << '\n';
    for (const auto& t : s.tracks)
      out << "track " << t.number << " start " << t.start << " length " << t.Length() << " written " << t.written
          << (t.audio ? " audio" : " data") << (t.open ? " open" : " complete") << '\n';
  }
  return out.str();
}

// Everything is collected in `parsed`, so *layout stays untouched on failure.
bool Parse_Toc(const std::string& text, DiscLayout* layout, std::string* error) {
  DiscLayout parsed;
  std::istringstream in(text);
  std::string line, state;
  int line_number = 1;
  auto fail = [&](const std::string& why) {
    *error = "line " + std::to_string(line_number) + ": " + why;
    return false;
  };
  if (!std::getline(in, line) || line != Magic) return fail("not a virtual disc table of contents");
  while (std::getline(in, line)) {
    ++line_number;
    const auto w = Words(line);
    if (w.empty()) continue;
    // A second state line fails this test and ends up as an unknown line.
    if (w[0] == "state" && w.size() == 2 && state.empty()) {
      state = w[1];
    } else if (w[0] == "barcode" && w.size() == 2) {
      parsed.barcode = w[1];
    } else if (w[0] == "session" && w.size() == 3 && (w[2] == "open" || w[2] == "closed")) {
      uint32_t n = 0;
      if (!Number(w[1], &n) || n != parsed.sessions.size() + 1) return fail("sessions are not numbered 1, 2, ...");
      parsed.sessions.push_back({{}, w[2] == "open"});
    } else if (w[0] == "track") {
      if (parsed.sessions.empty()) return fail("track before any session");
      TrackRecord t;
      if (!Parse_Track(w, &t)) return fail("bad track line '" + line + "'");
      parsed.sessions.back().tracks.push_back(t);
    } else {
      return fail("unknown line '" + line + "'");
    }
  }
  // The closed flag has no line of its own and comes from the state word, which must then agree
  // with the state computed from the sessions.
  parsed.closed = state == "closed";
  if (state != State_Name(parsed.State())) {
    *error = "state '" + state + "' does not match the sessions";
    return false;
  }
  if (std::string problem = parsed.Problem(); !problem.empty()) {
    *error = std::move(problem);
    return false;
  }
  *layout = std::move(parsed);
  return true;
}

TocRead Read_Toc(const std::string& path, DiscLayout* layout, std::string* error) {
  std::error_code ec;
  // Only a definite "not there" is Missing. If the check itself fails, the open below decides.
  if (!std::filesystem::exists(path, ec) && !ec) return TocRead::Missing;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path;
    return TocRead::Corrupt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    *error = "cannot read " + path;
    return TocRead::Corrupt;
  }
  return Parse_Toc(text.str(), layout, error) ? TocRead::Loaded : TocRead::Corrupt;
}

int Write_Toc(const std::string& path, const DiscLayout& layout, TocWrite how) {
  const std::filesystem::path target(path);
  std::error_code ec;
  // An error here is ignored because the open below then fails.
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
  const std::string temp = path + ".tmp";
  const bool count = how == TocWrite::Count;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (count ? 0 : O_TRUNC), 0644);
  if (fd < 0) return -1;
  const std::string text = Format_Toc(layout);
  int rc = Write_All(fd, text);
  // Count opens without truncating, so a 190-byte text over a 200-byte file would keep 10 stale
  // bytes.
  if (rc == 0 && count) rc = ::ftruncate(fd, static_cast<off_t>(text.size()));
  // Synced before the rename, so the table's name never points to contents that a power cut could
  // lose.
  if (rc == 0 && how == TocWrite::Durable) rc = ::fsync(fd);
  if (::close(fd) != 0) rc = -1;
  bool swapped = false;
  if (rc == 0 && count) {
    // After an exchange the old table sits under the temporary name, ready for the next Count to
    // overwrite.
    swapped = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0;
    // No table yet, or a file system without exchange: an ordinary replace.
    if (!swapped && errno != ENOENT && errno != EINVAL && errno != ENOSYS) rc = -1;
  }
  if (rc == 0 && !swapped) rc = ::rename(temp.c_str(), path.c_str());
  if (rc != 0) {
    ::unlink(temp.c_str());
    return -1;
  }
  return how == TocWrite::Durable ? Sync_Folder(target.parent_path()) : 0;
}
