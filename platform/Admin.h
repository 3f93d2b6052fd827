#pragma once
// The administrator test of Zantor_Plus's start-up: here, the super-user.
#include <sys/types.h>
#include <unistd.h>

namespace zantor::platform {

// True when the effective user id is 0. The id is a parameter so tests can try others.
bool IsUserAdministrator(uid_t euid = ::geteuid());

}  // namespace zantor::platform
