#include "gui/Style.h"

#include <QApplication>
#include <QFile>

namespace zantor::gui {
namespace {

QString ReadSheet(const char* resource) {
  QFile file(QString::fromLatin1(resource));
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  return QString::fromUtf8(file.readAll());
}

bool Apply(QApplication& app, const QString& sheet) {
  if (sheet.isEmpty()) return false;
  app.setStyle(QStringLiteral("Fusion"));
  app.setStyleSheet(sheet);
  return true;
}

}  // namespace

QString CyanNightStyleSheet() { return ReadSheet(kCyanNightResource); }
QString PlusStyleSheet() { return ReadSheet(kPlusStyleResource); }
bool ApplyCyanNight(QApplication& app) { return Apply(app, CyanNightStyleSheet()); }
bool ApplyPlusStyle(QApplication& app) { return Apply(app, PlusStyleSheet()); }

}  // namespace zantor::gui
