#pragma once
// WavPlayer: what the sound plugin (app/sound_plugin, a shared library over Qt Multimedia) does for
// the program. The program links no Qt Multimedia: QtSound opens the plugin at the first WAV
// sound, so a session that plays none never loads the multimedia libraries or the sound server's.

#include <QString>

namespace vel {

class WavPlayer {
 public:
  virtual ~WavPlayer() = default;
  // Plays the WAV file at `absolute_path` (an existing file, or one of the program's own sounds by
  // its resource path ":/sounds/...", resources of the plugin); the one before stops. The same
  // file is decoded once, unless it failed or changed since.
  virtual void Play(const QString& absolute_path) = 0;
};

// The plugin's one exported function: a new player, owned by the caller.
using MakeWavPlayerFunction = WavPlayer* (*)();
inline constexpr char kMakeWavPlayerSymbol[] = "chatwick_make_wav_player";

}  // namespace vel
