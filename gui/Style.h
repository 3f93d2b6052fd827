#pragma once
// The visual styles of the two programs, shipped as Qt resources: "Cyan Night", the dark
// cyan style sheet of Zantor_HD (":/styles/CyanNight.qss"), and the light sheet of
// Zantor_Plus (":/styles/Plus.qss"). Both frame the speed buttons and grey out the text of
// whatever cannot act (buttons, labels, menus of the menu bar).
#include <QString>

class QApplication;

namespace zantor::gui {

inline constexpr const char* kCyanNightResource = ":/styles/CyanNight.qss";
inline constexpr const char* kPlusStyleResource = ":/styles/Plus.qss";

// The style sheet's text; empty when the resource is missing.
QString CyanNightStyleSheet();
QString PlusStyleSheet();
// Applies it to the whole application; false (and nothing changed) when it is missing.
bool ApplyCyanNight(QApplication& app);
bool ApplyPlusStyle(QApplication& app);

}  // namespace zantor::gui
