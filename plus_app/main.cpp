// Zantor_Plus: loads clips into the newer generation's device.
#include <QApplication>

#include <string>

#include "gui/DeviceAddress.h"
#include "plus_app/PlusProgram.h"

// Sets up Qt, then runs the program with the factory address as fallback for when no device
// address is stored.
int main(int argc, char** argv) {
  // Qt needs this object before any widget is constructed.
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Zantor_Plus"));
  zantor::plus::StationOptions station;
  station.DefaultAddress = std::string(zantor::gui::kFactoryDeviceAddress);
  return zantor::plusapp::RunPlusProgram({}, station);
}
