#include "image/collect_names.h"

#include "support/message_pump.h"

namespace {

constexpr size_t Base_Max = 8;
constexpr size_t Ext_Max = 3;

char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool D_Char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

std::string Clean(std::string_view part, size_t max, bool keep_tilde) {
  std::string out;
  for (char c : part) {
    if (out.size() == max) break;
    c = Upper(c);
    out += (D_Char(c) || (keep_tilde && c == '~')) ? c : '_';
  }
  return out;
}

// The spelling two names share when they are the same name apart from case; an empty extension's
// dot (as other recorders write "README.") does not count.
std::string Folded(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) out += Upper(c);
  if (out.size() > 1 && out.back() == '.') out.pop_back();
  return out;
}

// Puts "_n" at the end of the base, cutting the base so that it stays within eight characters.
// The ending is made of d-characters, so it can meet a real name of that spelling; the caller's
// table of taken names decides.
std::string With_Number(const std::string& cd_name, uint32_t n) {
  const size_t dot = cd_name.find('.');
  std::string base = cd_name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : cd_name.substr(dot);
  const std::string tail = "_" + std::to_string(n);
  if (tail.size() > Base_Max) return std::string();
  if (base.size() + tail.size() > Base_Max) base.resize(Base_Max - tail.size());
  return base + tail + ext;
}


// Empties a table an entry at a time, serving the window when a pump is due.
template <class Table>
void Release_Serving(Table& table) {
  while (!table.empty()) {
    table.erase(table.begin());
    Service_Messages_If_Due();
  }
}
}  // namespace

std::string Level1_Name(std::string_view name, bool directory, bool keep_tilde) {
  std::string out;
  if (directory) {
    out = Clean(name, Base_Max, keep_tilde);
  } else {
    const size_t dot = name.rfind('.');
    const std::string_view base = dot == std::string_view::npos ? name : name.substr(0, dot);
    const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    out = Clean(base, Base_Max, keep_tilde);
    const std::string e = Clean(ext, Ext_Max, keep_tilde);
    if (!e.empty()) out += "." + e;
  }
  return out.empty() ? std::string("_") : out;
}

std::string CDNames::Map(const std::string& parent, std::string_view name, bool directory, NameOrigin origin) {
  if (!last || *last_parent != parent) {
    const auto it = directories.try_emplace(parent).first;
    last_parent = &it->first;
    last = &it->second;
  }
  Directory& dir = *last;

  std::vector<Given>& spelled = dir.given[Folded(name)];
  for (const Given& g : spelled) {
    // Host names that differ only in case are two files; a typed or recorded name is the same name
    // in any case.
    const bool same = g.original == name || g.origin != NameOrigin::Listing || origin != NameOrigin::Listing;
    if (same) return g.cd_name;
  }

  const std::string plain = Level1_Name(name, directory, origin == NameOrigin::Disc);
  std::string cd_name = plain;
  if (!dir.taken.insert(cd_name).second) {
    uint32_t& n = dir.next_number[plain];
    for (;;) {
      cd_name = With_Number(plain, ++n);
      if (cd_name.empty() || dir.taken.insert(cd_name).second) break;
    }
  }
  // Ten million alike names in one directory would run out of endings; the last one is then
  // shared, and the database refuses the duplicate path.
  if (cd_name.empty()) cd_name = With_Number(plain, 9999999);
  spelled.push_back(Given{std::string(name), origin, cd_name});
  return cd_name;
}

std::string CDNames::Find(const std::string& parent, std::string_view name) const {
  const auto dir = directories.find(parent);
  if (dir == directories.end()) return std::string();
  const auto spelled = dir->second.given.find(Folded(name));
  if (spelled == dir->second.given.end()) return std::string();
  for (const Given& g : spelled->second) {
    if (g.origin == NameOrigin::Disc) continue;
    if (g.origin == NameOrigin::Typed || g.original == name) return g.cd_name;
  }
  return std::string();
}

void CDNames::Seed(const std::string& parent, std::string_view long_name, const std::string& cd_name) {
  last = nullptr;  // the table may grow: the kept directory is found again
  Directory& dir = directories[parent];
  dir.taken.insert(cd_name);
  // Both spellings are host-like names: case tells them apart from other sources' names.
  dir.given[Folded(cd_name)].push_back(Given{cd_name, NameOrigin::Listing, cd_name});
  if (!long_name.empty() && long_name != cd_name)
    dir.given[Folded(long_name)].push_back(Given{std::string(long_name), NameOrigin::Listing, cd_name});
}

// The names of a full CD of small files are over a million allocations: freed at once they would
// hold the window for a good part of a second.
CDNames::~CDNames() {
  for (auto& [parent, directory] : directories) {
    Release_Serving(directory.given);
    Release_Serving(directory.taken);
    Release_Serving(directory.next_number);
  }
}

void CDNamesDeleter::operator()(CDNames* names) const { delete names; }
