#pragma once
// The administrator test of Zantor_Plus's start-up: the process runs as the super-user,
// or its user belongs (effective or supplementary group) to one of the system's
// administrators groups, "sudo", "wheel" or "admin". So a desktop user of such a group
// can run the program; nobody has to run a window as root.
#include <sys/types.h>

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zantor::platform {

inline constexpr std::array<std::string_view, 3> kAdministratorGroups{"sudo", "wheel", "admin"};

// Name of a group id; nothing when the system does not know it.
using GroupNameLookup = std::function<std::optional<std::string>(gid_t)>;
std::optional<std::string> SystemGroupName(gid_t gid);

// The rule on given ids: euid 0, or any of the groups named as an administrators group.
bool IsUserAdministrator(uid_t euid, std::span<const gid_t> groups,
                         const GroupNameLookup& nameOf = SystemGroupName);

// The rule for this process (effective user, effective and supplementary groups).
bool IsUserAdministrator();

}  // namespace zantor::platform
