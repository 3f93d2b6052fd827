#pragma once
// The visual style "Cyan Night" of Zantor_HD: a dark cyan style sheet shipped as a Qt
// resource (":/styles/CyanNight.qss").
#include <QString>

class QApplication;

namespace zantor::gui {

inline constexpr const char* kCyanNightResource = ":/styles/CyanNight.qss";

// The style sheet's text; empty when the resource is missing.
QString CyanNightStyleSheet();
// Applies it to the whole application; false (and nothing changed) when it is missing.
bool ApplyCyanNight(QApplication& app);

}  // namespace zantor::gui
