#include "qt_sound.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>

#include "qt_text.h"

namespace vel {

namespace {

constexpr int kMaxPathParts = 64;
constexpr qsizetype kMaxDirEntries = 20000;

// Paths were written on Windows, where letter case never mattered; find the file as spelled here.
QString FindFileIgnoringCase(const QString& path) {
  if (path.isEmpty()) return {};
  if (QFileInfo(path).isFile()) return path;
  const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (parts.isEmpty() || parts.size() > kMaxPathParts) return {};
  QString current = path.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QStringLiteral(".");
  for (const QString& part : parts) {
    const QDir dir(current);
    const QString exact = dir.filePath(part);
    if (part == QLatin1String(".") || part == QLatin1String("..") || QFileInfo::exists(exact)) {
      current = exact;
      continue;
    }
    const QStringList entries = dir.entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    if (entries.size() > kMaxDirEntries) return {};
    const auto match = std::find_if(entries.begin(), entries.end(), [&part](const QString& e) {
      return e.compare(part, Qt::CaseInsensitive) == 0;
    });
    if (match == entries.end()) return {};
    current = dir.filePath(*match);
  }
  return QFileInfo(current).isFile() ? current : QString();
}

// The sounds that come with the program (app/sounds): the arrival and the key press. They play
// for the stock names "Send.wav" and "Press.wav" while no such file is found.
QString BundledSound(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  if (name.compare(QLatin1String("Send.wav"), Qt::CaseInsensitive) == 0) return QStringLiteral(":/sounds/arrival.wav");
  if (name.compare(QLatin1String("Press.wav"), Qt::CaseInsensitive) == 0) return QStringLiteral(":/sounds/press.wav");
  return {};
}

}  // namespace

// Most Linux desktops never sound the window system's bell: the arrival sound stands in for it.
void QtSound::Beep() { PlayWav(":/sounds/arrival.wav"); }

void QtSound::PlayWav(const std::string& path) {
  QString spelled = ToQt(path);
  spelled.replace(QLatin1Char('\\'), QLatin1Char('/'));
  QString found = FindFileIgnoringCase(spelled);
  if (found.isEmpty()) found = BundledSound(spelled);
  if (found.isEmpty()) return;  // a missing sound is no reason to bother the user
  const QFileInfo file(found);
  const QUrl url = found.startsWith(QLatin1String(":/")) ? QUrl(QLatin1String("qrc") + found)
                                                         : QUrl::fromLocalFile(file.absoluteFilePath());
  if (!effect_) effect_ = std::make_unique<QSoundEffect>();
  effect_->stop();
  // The same file is decoded once; a file that failed or changed since is read afresh.
  if (effect_->source() != url || effect_->status() == QSoundEffect::Error ||
      file.lastModified() != loaded_modified_) {
    effect_->setSource(QUrl());
    effect_->setSource(url);
    loaded_modified_ = file.lastModified();
  }
  effect_->play();
}

}  // namespace vel
