#include "plus_app/PlusProgram.h"

#include "gui/QtOperator.h"
#include "gui/TIPAddressForm.h"
#include "plus_app/TMainForm.h"

namespace zantor::plusapp {

int RunPlusProgram(gui::ProgramOptions program, const plus::StationOptions& station) {
  program.requireAdministrator = true;
  program.cyanNight = false;
  program.plusStyle = true;
  return gui::RunProgram(program, [&station] {
    std::vector<std::unique_ptr<QObject>> windows;
    auto form = std::make_unique<TMainForm>(station);
    form->Start();
    form->show();
    // Made at start-up and never shown: the dialog the operator sees is made by the menu.
    auto addressForm = std::make_unique<gui::TIPAddressForm>(form->Person(), gui::TIPAddressForm::Variant::Plus,
                                                             station.DefaultAddress);
    windows.push_back(std::move(form));
    windows.push_back(std::move(addressForm));
    return windows;
  });
}

}  // namespace zantor::plusapp
