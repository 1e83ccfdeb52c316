// The sound plugin: WAV files played through Qt Multimedia's QSoundEffect. Loaded by QtSound at
// the first WAV sound (see wav_player.h).

#include <QDateTime>
#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>

#include <memory>

#include "wav_player.h"

namespace vel {
namespace {

class SoundEffectPlayer : public WavPlayer {
 public:
  void Play(const QString& absolute_path) override {
    const QFileInfo file(absolute_path);
    // the program's own sounds are resources (":/sounds/..."), everything else a file
    const QUrl url = absolute_path.startsWith(QLatin1String(":/")) ? QUrl(QLatin1String("qrc") + absolute_path)
                                                                   : QUrl::fromLocalFile(absolute_path);
    effect_.stop();
    // The same file is decoded once; a file that failed or changed since is read afresh.
    if (effect_.source() != url || effect_.status() == QSoundEffect::Error ||
        file.lastModified() != loaded_modified_) {
      effect_.setSource(QUrl());
      effect_.setSource(url);
      loaded_modified_ = file.lastModified();
    }
    effect_.play();
  }

 private:
  QSoundEffect effect_;
  QDateTime loaded_modified_;
};

}  // namespace
}  // namespace vel

extern "C" __attribute__((visibility("default"))) vel::WavPlayer* chatwick_make_wav_player() {
  return new vel::SoundEffectPlayer();
}
