#include "image/writer_drive.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "device/device_info.h"
#include "device/writer_commands.h"
#include "support/message_pump.h"

namespace {

constexpr uint32_t Block = 2048;
constexpr uint16_t Read_Chunk = 12;  // blocks per read, as every reader of the disc keeps to

class SessionReader final : public CDFileReader {
public:
  using StartFinder = std::function<int16_t(uint32_t& start)>;

  SessionReader(BlockReader blocks, StartFinder find_start) : blocks(std::move(blocks)), find_start(std::move(find_start)) {}

  int16_t Open(const char* name) override {
    Close();
    if (!Find_Session()) return -1;
    const char* p = name;
    if (p[0] && p[1] == ':') p += 2;
    Entry at{std::string(), true, root.Extent, root.Data_Len, 0};
    bool any = false;
    while (*p) {
      while (*p == '\\' || *p == '/') ++p;
      const char* end = p;
      while (*end && *end != '\\' && *end != '/') ++end;
      if (end == p) break;
      if (!at.dir) return -1;
      const std::vector<Entry>* listing = List(at);
      if (!listing) return -1;
      const Entry* found = Find(*listing, Shown_Name(std::string_view(p, size_t(end - p))));
      if (!found) return -1;
      at = *found;
      any = true;
      p = end;
    }
    if (!any || at.dir) return -1;
    file = at;
    pos = 0;
    is_open = true;
    return 0;
  }

  int32_t Read(uint8_t* buffer, uint32_t n) override {
    if (!is_open) return -1;
    const uint32_t left = file.length - pos;
    const uint32_t want = n < left ? n : left;
    uint32_t got = 0;
    while (got < want) {
      const uint32_t address = file.extent + pos / Block;
      const uint32_t offset = pos % Block;
      if (offset == 0 && want - got >= Block && !In_Ahead(address)) {
        uint32_t count = (want - got) / Block;
        if (count > Read_Chunk) count = Read_Chunk;
        if (blocks(address, uint16_t(count), buffer + got) != 0) return -1;
        got += count * Block;
        pos += count * Block;
      } else {
        const uint8_t* block = Ahead_Block(address);
        if (!block) return -1;
        uint32_t take = Block - offset;
        if (take > want - got) take = want - got;
        std::memcpy(buffer + got, block + offset, take);
        got += take;
        pos += take;
      }
    }
    return int32_t(got);
  }

  int16_t Close() override {
    is_open = false;
    return 0;
  }

private:
  struct Entry {
    std::string name;
    bool dir;
    uint32_t extent;
    uint32_t length;
    uint16_t version;
  };

  // The root of the last session, found once; a disc that cannot be read stays unreadable for
  // the rest of the pass instead of queuing the same messages for every file.
  bool Find_Session() {
    if (session == State::Unknown) {
      session = State::Bad;
      uint32_t start = 0;
      uint8_t pvd[Block];
      if (find_start(start) == 0 && blocks(start + 16, 1, pvd) == 0 && pvd[0] == 1 &&
          std::memcmp(pvd + 1, "CD001", 5) == 0) {
        PriVolDesc desc;
        desc.Parse(pvd);
        root = desc.Root;
        session_start = start;
        volume_end = desc.Volume_Space;
        session = State::Good;
      }
    }
    return session == State::Good;
  }

  // The entry a name stands for in an index made by List.
  static const Entry* Find(const std::vector<Entry>& index, const std::string& wanted) {
    const auto it = std::lower_bound(index.begin(), index.end(), wanted,
                                     [](const Entry& e, const std::string& name) { return e.name < name; });
    return it != index.end() && it->name == wanted ? &*it : nullptr;
  }

  // The entries of a directory, read once and kept for the reader's life as an index by shown
  // name, so that finding a file costs a search, not a pass over its directory. A name recorded
  // more than once stands for its highest version, the first of those recorded on a tie.
  const std::vector<Entry>* List(const Entry& dir) {
    if (const auto it = listings.find(dir.extent); it != listings.end()) return it->second.ok ? &it->second.entries : nullptr;
    Listing& l = listings[dir.extent];
    DirRec d;
    d.Extent = dir.extent;
    d.Data_Len = dir.length;
    d.Flags = DirRec::Directory_Flag;
    if (d.Open_Dir(blocks) != 0) return nullptr;
    DirRec e;
    while (!d.End_Of_Dir()) {
      Service_Messages_If_Due();  // a directory of a full CD takes seconds to read
      if (d.Next_Entry(e) != 0) return nullptr;
      const bool self_or_parent = e.Name[0] == 0 || (e.Name[0] == 1 && e.Name[1] == 0);
      if (self_or_parent) continue;
      l.entries.push_back(Entry{Shown_Name(e.Name), e.Is_Dir(), e.Extent, e.Data_Len, e.Version});
    }
    d.Close_Dir();
    std::vector<Entry>& index = l.entries;
    // Stable, so that records of one name keep the order they are recorded in.
    std::stable_sort(index.begin(), index.end(), [](const Entry& a, const Entry& b) {
      Service_Messages_If_Due();
      return a.name < b.name;
    });
    size_t kept = 0;
    for (size_t i = 0; i < index.size();) {
      size_t best = i, j = i + 1;
      for (; j < index.size() && index[j].name == index[i].name; ++j)
        if (index[j].version > index[best].version) best = j;
      if (kept != best) index[kept] = std::move(index[best]);
      ++kept;
      i = j;
    }
    index.resize(kept);
    index.shrink_to_fit();
    l.ok = true;
    return &l.entries;
  }

  bool In_Ahead(uint32_t address) const { return ahead_count > 0 && address >= ahead_first && address - ahead_first < ahead_count; }

  // The block at address, from the blocks read ahead or with a read of up to a chunk around it.
  // Small files lie one after another, so one read serves a dozen of them instead of one each; the
  // chunk runs on in the direction the reads go (verify takes the files from the last). It stays
  // inside the session's volume, and a failed one fails the file as a failed block would.
  const uint8_t* Ahead_Block(uint32_t address) {
    if (!In_Ahead(address)) {
      const bool backwards = ahead_count > 0 && address < ahead_first && address >= session_start;
      uint32_t first = address;
      if (backwards) first = address - session_start + 1 > Read_Chunk ? address + 1 - Read_Chunk : session_start;
      uint32_t count = volume_end > first ? volume_end - first : 1;
      if (count > Read_Chunk) count = Read_Chunk;
      if (first + count <= address) first = address, count = 1;  // outside the volume as laid out
      ahead_count = 0;
      if (blocks(first, uint16_t(count), ahead) != 0) return nullptr;
      ahead_first = first;
      ahead_count = count;
    }
    return ahead + size_t(address - ahead_first) * Block;
  }

  enum class State : uint8_t { Unknown, Good, Bad };
  struct Listing {
    bool ok = false;
    std::vector<Entry> entries;
  };

  BlockReader blocks;
  StartFinder find_start;
  State session = State::Unknown;
  DirRec root;
  std::unordered_map<uint32_t, Listing> listings;
  Entry file{};
  uint32_t pos = 0;
  bool is_open = false;
  uint32_t session_start = 0;
  uint32_t volume_end = 0;  // the block behind the session's volume
  uint32_t ahead_first = 0;
  uint32_t ahead_count = 0;
  uint8_t ahead[Read_Chunk * Block];
};

}  // namespace

std::unique_ptr<CDFileReader> Make_Writer_Drive_Reader(const DeviceInfo_C& writer) {
  const DeviceInfo_C* device = &writer;
  BlockReader blocks = [device](uint32_t address, uint16_t count, uint8_t* data) -> int16_t {
    return Read_Blocks(*device, data, int32_t(address), count);
  };
  return std::make_unique<SessionReader>(std::move(blocks), [device](uint32_t& start) -> int16_t {
    const int16_t sessions = Session_Count(*device);
    if (sessions <= 0) return -1;
    int16_t first_track = 0, tracks = 0;
    int32_t first_start = 0, total = 0;
    if (Session_Info(*device, sessions, first_track, first_start, tracks, total) != 0) return -1;
    start = uint32_t(first_start);
    return 0;
  });
}
