#pragma once
// The device address settings both programs share: "itf_ip.ini", section "IP Address",
// keys "Addr" (dotted IPv4 text) and "Port" (Zantor_Plus's dialog only). Read on every call;
// nothing is written unless the address dialog's OK stores it.
#include <array>
#include <string>
#include <string_view>

namespace zantor::gui {

inline constexpr std::string_view kAddressSettingsFile = "itf_ip.ini";
inline constexpr std::string_view kAddressSection = "IP Address";
inline constexpr std::string_view kAddressKey = "Addr";
inline constexpr std::string_view kPortKey = "Port";
inline constexpr int kDefaultDevicePort = 21248;
// Where a device answers as it leaves the factory; both programs fall back to it when
// "itf_ip.ini" names no address. Tests and demos always write their own "itf_ip.ini".
inline constexpr std::string_view kFactoryDeviceAddress = "192.168.0.201";

// "Addr", or `defaultAddress` when the file or key is missing. The program supplies the
// factory address as the default.
std::string LoadDeviceAddress(std::string_view defaultAddress);
// "Port", or 21248.
int LoadDevicePort();

// The four bytes of the text in address order by the standard dotted-address conversion
// (inet_addr: "1.2.3.4", also "1.2.3", hexadecimal and octal parts). Text that is not an
// address gives the all-ones value, 255 255 255 255.
std::array<int, 4> AddressOctets(std::string_view text);

}  // namespace zantor::gui
