/*
 * Turns the SCSI devices listed in a sysfs tree into ASPI adapters with opened targets.
 * Find_Sg_Devices merges the sg and sr nodes of one device and sorts the entries by address;
 * Sg_Adapters then opens each and groups the results by host. The grouping depends on that sort,
 * since a new adapter starts whenever the host number changes. A device that does not open is
 * skipped, and the remaining ones still get their turn.
 */
#include "platform/aspi/sg_devices.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "platform/aspi/claim_messages.h"
#include "platform/aspi/device_access.h"
#include "platform/aspi/sg_target.h"

namespace fs = std::filesystem;

namespace {

constexpr uint8_t Write_Once_Type = 4;
constexpr uint8_t Cd_Rom_Type = 5;

// "sg3" for prefix "sg": the prefix, then digits only.
bool Is_Node_Name(const std::string& name, const char* prefix) {
  // The size test asks for at least one digit after the prefix, so "sg" alone fails. The fixed 2
  // means that a prefix must be two characters long.
  return name.size() > 2 && name.compare(0, 2, prefix) == 0 &&
         std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "H:C:T:L", nothing more.
bool Parse_Address(const std::string& text, SgDevice& d) {
  int used = 0;
  // %n stores how many characters were read and does not add to the count of 4. "2:0:1:0" gives 7,
  // its full size; "2:0:1:0x" also gives 7 but has size 8 and is refused.
  return std::sscanf(text.c_str(), "%u:%u:%u:%u%n", &d.host, &d.channel, &d.target, &d.lun, &used) == 4 &&
         size_t(used) == text.size();
}

bool Read_Type(const fs::path& file, uint8_t& type) {
  std::ifstream in(file);
  // Read as an int because a uint8_t would take the single character: "5" would become 0x35.
  int value = -1;
  if (!(in >> value) || value < 0 || value > 0x1F) return false;
  type = uint8_t(value);
  return true;
}

}  // namespace

std::vector<SgDevice> Find_Sg_Devices(const std::string& sysfs_root) {
  std::vector<SgDevice> found;
  std::vector<fs::path> folders;  // each entry's SCSI device folder, parallel to found
  // sg nodes first, then sr nodes, which join the entry of their folder when it has one.
  const fs::path classes[] = {fs::path(sysfs_root) / "class" / "scsi_generic", fs::path(sysfs_root) / "block"};
  for (const fs::path& names : classes) {
    const bool block = names.filename() == "block";
    // With an error_code a missing or unreadable class folder ends the loop instead of throwing,
    // and the other folder is still searched.
    std::error_code ec;
    const fs::directory_iterator end;
    for (fs::directory_iterator it(names, ec); !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (!Is_Node_Name(name, block ? "sr" : "sg")) continue;
      std::error_code link_ec;
      // "device" links to the SCSI device's own folder, named by its address.
      const fs::path device = fs::canonical(it->path() / "device", link_ec);
      if (link_ec) continue;
      // Canonical paths have their links resolved, so an sg and an sr entry of one device compare
      // equal here.
      const auto same = std::find(folders.begin(), folders.end(), device);
      if (block && same != folders.end()) {
        found[size_t(same - folders.begin())].block = name;
        continue;
      }
      SgDevice d;
      (block ? d.block : d.name) = name;
      if (!Parse_Address(device.filename().string(), d) || !Read_Type(device / "type", d.type)) continue;
      // Both vectors grow together, after the last check that can skip the entry, so an index into
      // folders is valid for found.
      found.push_back(std::move(d));
      folders.push_back(device);
    }
  }
  // Reorders found alone, so folders no longer matches it from here on. Names only break ties
  // between equal addresses.
  std::sort(found.begin(), found.end(), [](const SgDevice& a, const SgDevice& b) {
    return std::tie(a.host, a.channel, a.target, a.lun, a.name, a.block) <
           std::tie(b.host, b.channel, b.target, b.lun, b.name, b.block);
  });
  return found;
}

std::string Sg_Host_Name(const std::string& sysfs_root, unsigned host) {
  std::string name = "host" + std::to_string(host);
  std::ifstream in(fs::path(sysfs_root) / "class" / "scsi_host" / name / "proc_name");
  std::string driver;
  // A driver file that is missing, empty or reads "(null)" leaves just the host part, such as
  // "host2".
  if (std::getline(in, driver) && !driver.empty() && driver != "(null)") name += " " + driver;
  return name;
}

std::vector<Aspi::AdapterSpec> Sg_Adapters(const Aspi::HostRoots& roots, int* in_use,
                                           std::vector<Aspi::UnusableDevice>* unusable) {
  std::vector<Aspi::AdapterSpec> adapters;
  unsigned host = 0;
  for (const SgDevice& d : Find_Sg_Devices(roots.sysfs)) {
    // An SRB carries the target and the LUN in one byte each.
    if (d.target > 0xFF || d.lun > 0xFF) continue;
    // Disks and the like are never written here, so other programs keep their use of them.
    const bool exclusive = d.type == Cd_Rom_Type || d.type == Write_Once_Type;
    const std::string address = "SCSI address " + std::to_string(d.host) + ":" + std::to_string(d.channel) + ":" +
                                std::to_string(d.target) + ":" + std::to_string(d.lun);
    Aspi::DriveOpen open = Aspi::Open_Drive(roots.dev, d, exclusive);
    std::unique_ptr<SgTarget>& target = open.target;
    if (!target && open.error == EBUSY) {
      Aspi::Report_In_Use("The SCSI device " + open.node, Aspi::Device_Holder(open.node), address);
      if (in_use) ++*in_use;
    } else if (!target && exclusive && Aspi::Is_Access_Error(open.error)) {
      Aspi::UnusableDevice entry = Aspi::Report_No_Access(open, d.type);
      if (unusable) unusable->push_back(std::move(entry));
    }
    if (!target) continue;
    // An adapter is made only once a device has opened, so a host with none gets no entry. The
    // empty test is needed because host starts at 0, which is also a real host number.
    if (adapters.empty() || d.host != host) {
      adapters.push_back(Aspi::AdapterSpec{Sg_Host_Name(roots.sysfs, d.host), {}});
      host = d.host;
    }
    auto& targets = adapters.back().targets;
    // Another channel of the same host may repeat an address: the first one keeps it.
    const bool taken = std::any_of(targets.begin(), targets.end(),
                                   [&](const Aspi::TargetSpec& t) { return t.target == d.target && t.lun == d.lun; });
    // A target that is not moved out here is destroyed with open at the end of the pass, which
    // closes its node.
    if (!taken) targets.push_back(Aspi::TargetSpec{uint8_t(d.target), uint8_t(d.lun), std::move(target)});
  }
  return adapters;
}

// An unset or empty variable leaves the defaults of HostRoots; "/tmp/tree" gives "/tmp/tree/sys"
// and "/tmp/tree/dev".
Aspi::HostRoots Host_Roots_From_Environment() {
  Aspi::HostRoots roots;
  const char* root = std::getenv("STARLOOM_DEV_ROOT");
  if (root && *root) {
    roots.sysfs = (fs::path(root) / "sys").string();
    roots.dev = (fs::path(root) / "dev").string();
  }
  return roots;
}
