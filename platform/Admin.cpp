#include "platform/Admin.h"

namespace zantor::platform {

bool IsUserAdministrator(uid_t euid) { return euid == 0; }

}  // namespace zantor::platform
