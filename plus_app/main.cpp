// Zantor_Plus: loads clips into the newer generation's device.
#include <QApplication>

#include <array>
#include <string>

#include "plus_app/PlusProgram.h"

namespace {

// The address the device leaves the factory with; "itf_ip.ini" replaces it.
constexpr std::array<int, 4> kFactoryAddress{192, 168, 0, 201};

std::string FactoryAddress() {
  std::string text;
  for (const int octet : kFactoryAddress) text += (text.empty() ? "" : ".") + std::to_string(octet);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Zantor_Plus"));
  zantor::plus::StationOptions station;
  station.DefaultAddress = FactoryAddress();
  return zantor::plusapp::RunPlusProgram({}, station);
}
