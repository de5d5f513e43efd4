/*
 * Opens a drive through one of its two nodes and turns a refusal into advice for the user.
 * Open_Drive keeps the node and errno that best explain a failure; Report_No_Access takes that
 * result, gets the advice from Access_Remedy, queues a message and returns a list entry. The list
 * is replaced as a whole and handed out as a copy, both under one mutex.
 */
#include "platform/aspi/device_access.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/aspi/claim_messages.h"
#include "support/error_queue.h"

namespace fs = std::filesystem;

namespace {
std::mutex unusable_lock;
std::vector<Aspi::UnusableDevice> unusable_devices;

// The buffer doubles from 4096 bytes while the entry does not fit, up to 1 MiB. A group that
// cannot be looked up gives an empty name.
std::string Group_Name(gid_t gid) {
  struct group entry {};
  struct group* found = nullptr;
  std::vector<char> buffer(4096);
  while (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  return found && found->gr_name ? found->gr_name : "";
}
// This user's account is in the group but this process is not: added since the user logged in.
bool Joined_Since_Login(gid_t gid) {
  struct passwd entry {};
  struct passwd* me = nullptr;
  std::vector<char> buffer(4096);
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &me) != 0 || !me || !me->pw_name) return false;
  std::vector<gid_t> account(64);
  int count = int(account.size());
  // When the array is too small the call fails but sets count to the number needed, so the second
  // try has the right size.
  if (getgrouplist(me->pw_name, me->pw_gid, account.data(), &count) < 0) {
    account.resize(size_t(count));
    if (getgrouplist(me->pw_name, me->pw_gid, account.data(), &count) < 0) return false;
  }
  account.resize(size_t(count));
  if (std::find(account.begin(), account.end(), gid) == account.end()) return false;
  std::vector<gid_t> process(size_t(std::max(getgroups(0, nullptr), 0)));
  process.resize(size_t(std::max(getgroups(int(process.size()), process.data()), 0)));
  // The effective group is tested on its own because getgroups need not include it.
  return getegid() != gid && std::find(process.begin(), process.end(), gid) == process.end();
}
}  // namespace

namespace Aspi {

bool Is_Access_Error(int error) { return error == EACCES || error == EPERM; }

DriveOpen Open_Drive(const std::string& dev_root, const SgDevice& device, bool exclusive) {
  DriveOpen result;
  for (const std::string* name : {&device.block, &device.name}) {
    if (name->empty()) continue;
    const std::string node = (fs::path(dev_root) / *name).string();
    std::unique_ptr<SgTarget> target = SgTarget::Open(node, device.type, exclusive);
    // errno is taken before another call can change it. With EACCES from the first node and ENOENT
    // from the second, the first is reported; the other way round, the second replaces it.
    const int error = target ? 0 : errno;
    // The first refusal stands, unless a later one says more: that the user lacks access.
    if (target || result.name.empty() || error == EBUSY || (Is_Access_Error(error) && !Is_Access_Error(result.error))) {
      result.name = *name;
      result.node = node;
      result.error = error;
    }
    result.target = std::move(target);
    if (result.target || error == EBUSY) break;
  }
  return result;
}

std::string Access_Remedy(const std::string& node) {
  struct stat st {};
  // Group 0 is left out, so the advice is never to join root's group.
  if (::stat(node.c_str(), &st) == 0 && st.st_gid != 0 && (st.st_mode & S_IRGRP) && (st.st_mode & S_IWGRP)) {
    const std::string group = Group_Name(st.st_gid);
    if (!group.empty())
      return (Joined_Since_Login(st.st_gid) ? "log in again to join group " : "add yourself to group ") + group;
  }
  return "ask for access to it";
}

UnusableDevice Report_No_Access(const DriveOpen& open, uint8_t type) {
  const std::string remedy = Access_Remedy(open.node);
  std::string detail = remedy;
  detail[0] = char(std::toupper(static_cast<unsigned char>(detail[0])));
  // Only the message gets this ending; the list entry keeps the shorter remedy.
  if (remedy.rfind("add yourself", 0) == 0) detail += ", then log in again";
  ErrQ.Add(Fit_Line("Unable to open the SCSI device " + open.node + ": " + std::strerror(open.error)).c_str(),
           Fit_Line(detail).c_str());
  return UnusableDevice{"/dev/" + open.name, type, "no access, " + remedy};
}

void Keep_Unusable_Devices(std::vector<UnusableDevice> devices) {
  std::lock_guard<std::mutex> hold(unusable_lock);
  unusable_devices = std::move(devices);
}

std::vector<UnusableDevice> Unusable_Devices() {
  std::lock_guard<std::mutex> hold(unusable_lock);
  return unusable_devices;
}

}  // namespace Aspi
