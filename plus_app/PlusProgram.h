#pragma once
// Zantor_Plus's start-up: the single-instance lock shared with Zantor_HD (a second start
// ends silently), the administrator rule ("The program must be run as administrator." and
// end), the main window (started, then shown), the hidden address dialog instance, the
// event loop, and the standard error box for whatever escapes. Exit code 0 in every case.
#include <string>

#include "gui/Startup.h"
#include "plus_station/PlusStation.h"

namespace zantor::plusapp {

// `program` may inject the administrator rule, the lock name and the message boxes;
// `station` names the device and the factory address used when none is stored.
int RunPlusProgram(gui::ProgramOptions program, const plus::StationOptions& station);

}  // namespace zantor::plusapp
