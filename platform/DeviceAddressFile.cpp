/*
 * Reads the address settings in two ways: the Load functions fall back silently to defaults, while
 * ReadDeviceAddressSetting stops at the first problem and reports it.
 */
#include "platform/DeviceAddressFile.h"

#include "platform/IniFile.h"

namespace zantor::platform {

std::string LoadDeviceAddress(std::string_view defaultAddress) {
  return IniFile(kAddressSettingsFile).ReadString(kAddressSection, kAddressKey, defaultAddress);
}

int LoadDevicePort() { return IniFile(kAddressSettingsFile).ReadInteger(kAddressSection, kPortKey, kDefaultDevicePort); }

DeviceAddressSetting ReadDeviceAddressSetting() {
  const IniFile ini(kAddressSettingsFile);
  DeviceAddressSetting setting;
  const std::string file = ini.Path().string();
  // Checked first, since the reads below would treat an unusable file like a missing key.
  if (const auto problem = ini.Problem()) {
    setting.error = file + ": " + *problem;
    return setting;
  }
  setting.address = ini.ReadString(kAddressSection, kAddressKey, "");
  // A missing key keeps 21248, while an empty "Port=" goes on and is rejected.
  if (ini.ValueExists(kAddressSection, kPortKey)) {
    const std::string text = ini.ReadString(kAddressSection, kPortKey, "");
    // Hex passes too: "$5300" gives 21248.
    const auto port = ParseInteger(text);
    if (!port || *port < 1 || *port > 65535) {
      setting.error = file + ": [" + std::string(kAddressSection) + "] " + std::string(kPortKey) + "=" + text +
                      " is not a port number (1 .. 65535)";
      return setting;
    }
    setting.port = *port;
  }
  return setting;
}

}  // namespace zantor::platform
