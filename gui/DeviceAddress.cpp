#include "gui/DeviceAddress.h"

#include <arpa/inet.h>

namespace zantor::gui {

std::array<int, 4> AddressOctets(std::string_view text) {
  // inet_addr reads up to the first NUL; text with one inside is not an address.
  const std::string copy(text);
  const in_addr_t address = copy.find('\0') == std::string::npos ? ::inet_addr(copy.c_str()) : INADDR_NONE;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&address);  // network order
  return {bytes[0], bytes[1], bytes[2], bytes[3]};
}

}  // namespace zantor::gui
