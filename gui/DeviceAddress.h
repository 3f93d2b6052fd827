#pragma once
// The device address of both programs: the settings file's names (platform/DeviceAddressFile.h;
// "Port" is in Zantor_Plus's dialog only), the factory address and the dotted-address
// reading of the address dialog. Nothing is written unless the dialog's OK stores it.
#include <array>
#include <string>
#include <string_view>

#include "platform/DeviceAddressFile.h"

namespace zantor::gui {

using platform::kAddressKey;
using platform::kAddressSection;
using platform::kAddressSettingsFile;
using platform::kDefaultDevicePort;
using platform::kPortKey;
using platform::LoadDeviceAddress;  // the program supplies the factory address as the default
using platform::LoadDevicePort;

// Where a device answers as it leaves the factory; both programs fall back to it when
// "itf_ip.ini" names no address. Tests and demos always write their own "itf_ip.ini".
inline constexpr std::string_view kFactoryDeviceAddress = "192.168.0.201";

// The four bytes of the text in address order by the standard dotted-address conversion
// (inet_addr: "1.2.3.4", also "1.2.3", hexadecimal and octal parts). Text that is not an
// address gives the all-ones value, 255 255 255 255.
std::array<int, 4> AddressOctets(std::string_view text);

}  // namespace zantor::gui
