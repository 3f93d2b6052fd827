/*
 * Reads the embedded style sheet as UTF-8 and applies it over the Fusion style, but only when text
 * was read, so a failure leaves the application untouched.
 */
#include "gui/Style.h"

#include <QApplication>
#include <QFile>

namespace zantor::gui {

QString CyanNightStyleSheet() {
  QFile file(QString::fromLatin1(kCyanNightResource));
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  return QString::fromUtf8(file.readAll());
}

bool ApplyCyanNight(QApplication& app) {
  const QString sheet = CyanNightStyleSheet();
  if (sheet.isEmpty()) return false;
  app.setStyle(QStringLiteral("Fusion"));
  app.setStyleSheet(sheet);
  return true;
}

}  // namespace zantor::gui
