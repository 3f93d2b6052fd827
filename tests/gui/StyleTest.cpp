// The two styles: shipped as resources; "Cyan Night" makes the controls dark cyan; both
// frame the speed buttons and grey out the text of whatever cannot act.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>

#include "gui/Style.h"
#include "gui/WidgetTesting.h"

namespace zantor::gui {
namespace {

// Green and blue must both exceed red, which rules out greys, and the caps on red and green rule
// out light shades: (0, 100, 110) passes, (60, 60, 60) does not.
bool DarkCyan(QRgb p) { return qRed(p) < 80 && qGreen(p) > qRed(p) && qBlue(p) > qRed(p) && qGreen(p) < 140; }

// Applies a style for one test and takes it back afterwards.
class AppliedStyle {
 public:
  explicit AppliedStyle(bool (*apply)(QApplication&))
      : app_(*qobject_cast<QApplication*>(QCoreApplication::instance())), before_(app_.styleSheet()) {
    applied_ = apply(app_);
  }
  ~AppliedStyle() { app_.setStyleSheet(before_); }
  bool Applied() const { return applied_; }

 private:
  QApplication& app_;
  QString before_;
  bool applied_ = false;
};

int Luma(QRgb p) { return (qRed(p) * 299 + qGreen(p) * 587 + qBlue(p) * 114) / 1000; }

// How far the strongest ink inside `area` stands from the face colour at its inside corner.
int InkContrast(const QImage& shot, QRect area) {
  const int face = Luma(shot.pixel(area.left() + 3, area.top() + 3));
  int most = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) most = std::max(most, std::abs(Luma(shot.pixel(x, y)) - face));
  return most;
}

TEST(CyanNightStyle, IsInTheResourcesAndDarkensTheControls) {
  EXPECT_FALSE(CyanNightStyleSheet().isEmpty());
  const AppliedStyle style(ApplyCyanNight);
  ASSERT_TRUE(style.Applied());
  QWidget window;
  window.resize(200, 80);
  QPushButton button("OK", &window);
  button.setGeometry(20, 20, 100, 30);
  const QImage shot = window.grab().toImage();
  const QRgb background = shot.pixel(180, 70);
  const QRgb face = shot.pixel(30, 35);
  EXPECT_TRUE(DarkCyan(background)) << std::hex << background;
  EXPECT_TRUE(DarkCyan(face)) << std::hex << face;
  EXPECT_NE(background, face);
}

struct StyleCase {
  const char* name;
  bool (*apply)(QApplication&);
};

class BothStyles : public ::testing::TestWithParam<StyleCase> {};

// A flat speed button as the windows make them, its text beside nothing.
QToolButton* SpeedButton(const QString& text, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setText(text);
  button->setAutoRaise(true);
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  return button;
}

TEST_P(BothStyles, SpeedButtonsHaveAFrameBeforeThePointerComes) {
  const AppliedStyle style(GetParam().apply);
  ASSERT_TRUE(style.Applied());
  QWidget window;
  window.resize(240, 80);
  QToolButton* button = SpeedButton(QStringLiteral("Write"), &window);
  button->setGeometry(40, 20, 120, 32);
  const QImage shot = window.grab().toImage();
  const QRgb page = shot.pixel(10, 40);
  // The left edge of the button, half-way down, is not the page behind it, nor is the face.
  EXPECT_NE(shot.pixel(40, 36), page) << std::hex << shot.pixel(40, 36);
  EXPECT_GT(std::abs(Luma(shot.pixel(40, 36)) - Luma(page)), 20);
}

// Enabled and disabled copies of one control side by side: the disabled text stands out
// from its face far less than the enabled one (greyed, not only a dimmer icon).
void ExpectGreyedWhenDisabled(const std::function<QWidget*(QWidget*)>& make, const char* what) {
  QWidget window;
  window.resize(420, 60);
  QWidget* on = make(&window);
  QWidget* off = make(&window);
  on->setGeometry(10, 10, 180, 36);
  off->setGeometry(220, 10, 180, 36);
  off->setEnabled(false);
  const QImage shot = window.grab().toImage();
  const int enabled = InkContrast(shot, on->geometry().adjusted(2, 2, -2, -2));
  const int disabled = InkContrast(shot, off->geometry().adjusted(2, 2, -2, -2));
  EXPECT_GT(enabled, 100) << what;
  EXPECT_LT(disabled * 10, enabled * 6) << what << ": enabled " << enabled << ", disabled " << disabled;
}

TEST_P(BothStyles, DisabledControlsGreyTheirText) {
  const AppliedStyle style(GetParam().apply);
  ASSERT_TRUE(style.Applied());
  ExpectGreyedWhenDisabled([](QWidget* parent) { return SpeedButton(QStringLiteral("Open clip AVI..."), parent); },
                           "speed button");
  ExpectGreyedWhenDisabled(
      [](QWidget* parent) {
        auto* label = new QLabel(QStringLiteral("- Allocated"), parent);
        return label;
      },
      "label");
}

TEST_P(BothStyles, MenusOfTheMenuBarLookBusyWhileDisabled) {
  const AppliedStyle style(GetParam().apply);
  ASSERT_TRUE(style.Applied());
  QWidget window;
  window.resize(400, 40);
  auto* bar = new QMenuBar(&window);
  bar->setGeometry(0, 0, 400, 30);
  QMenu* idle = bar->addMenu(QStringLiteral("Connection"));
  QMenu* busy = bar->addMenu(QStringLiteral("Connection"));
  busy->menuAction()->setEnabled(false);
  const QImage shot = window.grab().toImage();
  const int enabled = InkContrast(shot, bar->actionGeometry(idle->menuAction()).adjusted(1, 1, -1, -1));
  const int disabled = InkContrast(shot, bar->actionGeometry(busy->menuAction()).adjusted(1, 1, -1, -1));
  EXPECT_GT(enabled, 100);
  EXPECT_LT(disabled * 10, enabled * 6) << "enabled " << enabled << ", disabled " << disabled;
}

INSTANTIATE_TEST_SUITE_P(Styles, BothStyles,
                         ::testing::Values(StyleCase{"CyanNight", ApplyCyanNight}, StyleCase{"Plus", ApplyPlusStyle}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zantor::gui
