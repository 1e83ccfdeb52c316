#include "qt_sound.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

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

// The sound plugin: beside the program (the build tree, or a copy of the program with its plugin),
// then where the installation puts it, relative to the program (an installation or an unpacked
// package anywhere), then at its installed places (a copy of the program alone elsewhere): this
// build's installation prefix and the package's.
QStringList PluginCandidates() {
  const QString name = QStringLiteral(CHATWICK_SOUND_PLUGIN_NAME);
  const QDir program_dir(QCoreApplication::applicationDirPath());
  QStringList candidates{
      program_dir.filePath(name),
      QDir::cleanPath(program_dir.filePath(QStringLiteral(CHATWICK_PLUGIN_RELATIVE_DIR "/") + name)),
      QDir(QStringLiteral(CHATWICK_PLUGIN_INSTALL_DIR)).filePath(name),
      QDir(QStringLiteral(CHATWICK_PLUGIN_PACKAGE_DIR)).filePath(name),
  };
  candidates.removeDuplicates();
  return candidates;
}

}  // namespace

QtSound::QtSound() = default;
QtSound::~QtSound() = default;

WavPlayer* QtSound::Player() {
  if (player_ || plugin_tried_) return player_.get();
  plugin_tried_ = true;
  for (const QString& candidate : PluginCandidates()) {
    if (!QFileInfo(candidate).isFile()) continue;
    QLibrary library(candidate);
    // never unloaded: the player's code lives in it
    const auto make = reinterpret_cast<MakeWavPlayerFunction>(library.resolve(kMakeWavPlayerSymbol));
    if (make == nullptr) continue;
    player_.reset(make());
    if (player_) break;
  }
  return player_.get();
}

// Most Linux desktops never sound the window system's bell: the arrival sound stands in for it.
void QtSound::Beep() { PlayWav(":/sounds/arrival.wav"); }

void QtSound::PlayWav(const std::string& path) {
  QString spelled = ToQt(path);
  spelled.replace(QLatin1Char('\\'), QLatin1Char('/'));
  QString found = FindFileIgnoringCase(spelled);
  if (found.isEmpty()) found = BundledSound(spelled);
  if (found.isEmpty()) return;  // a missing sound is no reason to bother the user
  // without the plugin the program stays silent, as on a computer without sound; the program's
  // own sounds are the plugin's resources, which it reads by their resource path
  if (WavPlayer* player = Player()) {
    player->Play(found.startsWith(QLatin1String(":/")) ? found : QFileInfo(found).absoluteFilePath());
  }
}

}  // namespace vel
