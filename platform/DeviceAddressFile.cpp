/*
 * Each lookup builds its own IniFile, and a Port that is no valid integer also falls back to
 * 21248.
 */
#include "platform/DeviceAddressFile.h"

#include "platform/IniFile.h"

namespace zantor::platform {

std::string LoadDeviceAddress(std::string_view defaultAddress) {
  return IniFile(kAddressSettingsFile).ReadString(kAddressSection, kAddressKey, defaultAddress);
}

int LoadDevicePort() { return IniFile(kAddressSettingsFile).ReadInteger(kAddressSection, kPortKey, kDefaultDevicePort); }

}  // namespace zantor::platform
