#pragma once
// QtSound: the beep and the WAV files. A path written on Windows (backslashes, any letter case)
// finds its file here; a missing file plays nothing and says nothing. WAV files are played by the
// sound plugin (wav_player.h), opened at the first of them: the program itself links no Qt
// Multimedia. Where the plugin cannot be found or opened, WAV sounds are silent.

#include <memory>
#include <string>

#include "platform/sound.h"
#include "wav_player.h"

namespace vel {

class QtSound : public Sound {
 public:
  QtSound();
  ~QtSound() override;
  QtSound(const QtSound&) = delete;
  QtSound& operator=(const QtSound&) = delete;
  void Beep() override;
  void PlayWav(const std::string& path) override;

 private:
  WavPlayer* Player();  // the plugin's player, opened at the first call; null without the plugin

  std::unique_ptr<WavPlayer> player_;
  bool plugin_tried_ = false;
};

}  // namespace vel
