#pragma once
// QtSound: the beep and the WAV files. A path written on Windows (backslashes, any letter case)
// finds its file here; a missing file plays nothing and says nothing. Qt Multimedia is set up at
// the first sound, not at the start; the same file is decoded once.

#include <QDateTime>
#include <QSoundEffect>

#include <memory>
#include <string>

#include "platform/sound.h"

namespace vel {

class QtSound : public Sound {
 public:
  QtSound() = default;
  void Beep() override;
  void PlayWav(const std::string& path) override;

 private:
  // Made at the first sound: setting up Qt Multimedia (its backend, the sound server) would
  // otherwise be part of every start.
  std::unique_ptr<QSoundEffect> effect_;
  QDateTime loaded_modified_;
};

}  // namespace vel
