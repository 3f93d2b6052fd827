// Zantor_HD: one device tool at a time, the "Cyan Night" style, the main window, the loop.
#include <QApplication>

#include <memory>
#include <string>
#include <vector>

#include "gui/DeviceAddress.h"
#include "gui/Startup.h"
#include "hd_app/TClipTCPForm.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Zantor_HD"));
  zantor::gui::ProgramOptions options;
  options.cyanNight = true;
  return zantor::gui::RunProgram(options, [] {
    zantor::hdapp::HdWindowOptions window;
    window.defaultAddress = std::string(zantor::gui::kFactoryDeviceAddress);
    auto form = std::make_unique<zantor::hdapp::TClipTCPForm>(std::move(window));
    form->show();
    std::vector<std::unique_ptr<QObject>> windows;
    windows.push_back(std::move(form));
    return windows;
  });
}
