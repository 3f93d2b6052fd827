/*
 * Turns group ids into names through the system's group database and compares them with
 * kAdministratorGroups; the overload without arguments only gathers this process's ids for the one
 * that decides.
 */
#include "platform/Admin.h"

#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace zantor::platform {

std::optional<std::string> SystemGroupName(gid_t gid) {
  std::vector<char> buffer(4096);
  for (;;) {
    struct group entry {};
    struct group* found = nullptr;
    const int rc = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit: the buffer doubles from 4096 bytes up to 1 MiB, then the
    // lookup gives up.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return std::nullopt;
    // Copied, because gr_name points into the local buffer.
    return std::string(found->gr_name);
  }
}

bool IsUserAdministrator(uid_t euid, std::span<const gid_t> groups, const GroupNameLookup& nameOf) {
  if (euid == 0) return true;
  return std::any_of(groups.begin(), groups.end(), [&](gid_t gid) {
    const auto name = nameOf(gid);
    return name && std::find(kAdministratorGroups.begin(), kAdministratorGroups.end(), *name) !=
                       kAdministratorGroups.end();
  });
}

bool IsUserAdministrator() {
  // The effective group goes in first, since getgroups may leave it out.
  std::vector<gid_t> groups(1, ::getegid());
  const int count = ::getgroups(0, nullptr);
  if (count > 0) {
    std::vector<gid_t> supplementary(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, supplementary.data());
    if (got > 0) groups.insert(groups.end(), supplementary.begin(), supplementary.begin() + got);
  }
  return IsUserAdministrator(::geteuid(), groups);
}

}  // namespace zantor::platform
