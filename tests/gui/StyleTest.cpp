// The "Cyan Night" style: shipped as a resource, and it makes the controls dark cyan.
#include <gtest/gtest.h>

#include <QPushButton>

#include "gui/Style.h"
#include "gui/WidgetTesting.h"

namespace zantor::gui {
namespace {


// Green and blue must both exceed red, which rules out greys, and the caps on red and green rule
// out light shades: (0, 100, 110) passes, (60, 60, 60) does not.
bool DarkCyan(QRgb p) { return qRed(p) < 80 && qGreen(p) > qRed(p) && qBlue(p) > qRed(p) && qGreen(p) < 140; }

TEST(CyanNightStyle, IsInTheResourcesAndDarkensTheControls) {
  EXPECT_FALSE(CyanNightStyleSheet().isEmpty());
  auto& app = *qobject_cast<QApplication*>(QCoreApplication::instance());
  const QString before = app.styleSheet();
  ASSERT_TRUE(ApplyCyanNight(app));
  QWidget window;
  window.resize(200, 80);
  QPushButton button("OK", &window);
  button.setGeometry(20, 20, 100, 30);
  const QImage shot = window.grab().toImage();
  // The button covers x 20 to 119 and y 20 to 49, so this point is plain window, while the next
  // one lies on the button left of its centred text.
  const QRgb background = shot.pixel(180, 70);
  const QRgb face = shot.pixel(30, 35);
  EXPECT_TRUE(DarkCyan(background)) << std::hex << background;
  EXPECT_TRUE(DarkCyan(face)) << std::hex << face;
  EXPECT_NE(background, face);
  app.setStyleSheet(before);
}

}  // namespace
}  // namespace zantor::gui
