#include "icons.h"

#include <QSize>
#include <QString>

namespace vel {

namespace {

QIcon FromFiles(const QString& name, std::initializer_list<int> sizes) {
  QIcon icon;
  // With its size given, a picture is read only when that size is drawn, not at start.
  for (int size : sizes) {
    icon.addFile(QStringLiteral(":/icons/%1-%2.png").arg(name).arg(size), QSize(size, size));
  }
  return icon;
}

}  // namespace

QIcon PictureIcon(int picture) {
  static const char* const kNames[] = {nullptr,        "tb1-send",    "tb2-connect",
                                       "tb3-settings", "tb4-disconnect", "tb5-minimise",
                                       "tb6-exit",     "tb7-direct-send"};
  if (picture < 1 || picture > 7) return {};
  return FromFiles(QString::fromLatin1(kNames[picture]), {24, 48});
}

QIcon TrayNormalIcon() { return FromFiles(QStringLiteral("tray-normal"), {22, 24, 32, 48, 64, 128, 256}); }

QIcon TrayFlashIcon() { return FromFiles(QStringLiteral("tray-flash"), {22, 24, 32, 48, 64, 128, 256}); }

QIcon ProgramIcon() { return FromFiles(QStringLiteral("program"), {24, 48, 64, 128}); }

}  // namespace vel
