#pragma once
// Sounds. Real implementation: app/qt_sound (QApplication::beep; WAV files through the sound
// plugin, QSoundEffect).

#include <string>

namespace vel {

class Sound {
 public:
  virtual ~Sound() = default;
  virtual void Beep() = 0;
  // Starts playing a WAV file and returns at once; a newer sound replaces one still playing.
  // `path` is Windows-1251 text as stored in the settings.
  virtual void PlayWav(const std::string& path) = 0;
};

}  // namespace vel
