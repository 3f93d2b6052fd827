#pragma once
// Where the windows and the command line find the device: "itf_ip.ini" in the settings
// folder, section "IP Address", keys "Addr" (dotted IPv4 text) and "Port". Read on every
// call; no default address lives here (each program decides what an empty "Addr" means).
#include <string>
#include <string_view>

namespace zantor::platform {

inline constexpr std::string_view kAddressSettingsFile = "itf_ip.ini";
inline constexpr std::string_view kAddressSection = "IP Address";
inline constexpr std::string_view kAddressKey = "Addr";
inline constexpr std::string_view kPortKey = "Port";
inline constexpr int kDefaultDevicePort = 21248;

// "Addr", or `defaultAddress` when the file or key is missing.
std::string LoadDeviceAddress(std::string_view defaultAddress);
// "Port", or 21248.
int LoadDevicePort();

// The file read for a program that must not guess: `error` says which file and key is
// wrong (a FIFO, a huge or binary file, "Port=abc", "Port=99999") instead of falling back
// to the defaults. `address` is empty when "Addr" is not set.
struct DeviceAddressSetting {
  std::string address;
  int port = kDefaultDevicePort;
  std::string error;
};
DeviceAddressSetting ReadDeviceAddressSetting();

}  // namespace zantor::platform
