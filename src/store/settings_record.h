#pragma once
// The in-memory settings of the client. Flags are 16-bit integers that count as on only when they
// equal exactly 1; any other value stays in the field and is written back unchanged. The two sound
// switches are texts that count as on when they read as the number 1.

#include <cstdint>
#include <string>

#include "text/numbers.h"

namespace vel {

using Flag = std::int16_t;

inline bool IsOn(Flag f) { return f == 1; }

inline constexpr std::int32_t kDefaultServerPort = 3018;
inline constexpr std::int32_t kDefaultUdpPort = 3030;

struct SettingsRecord {
  std::string RemNetName;
  std::int32_t RemNetPort = 0;
  Flag SavePhaseToFile = 0;
  Flag WillSound = 0;
  Flag AllowClose = 0;
  Flag MesPopUp = 0;
  Flag MesPopUpAfterConnect = 0;
  Flag MesPopUpAfterNew = 0;
  Flag MesPopUpOnlyPrivate = 0;
  Flag MesTopAll = 0;
  Flag DoRunLog = 0;
  std::string WillComeSound;
  std::string ComeSoundPath;
  std::string WillKeySound;
  std::string KeySoundPath;
  Flag FastPhaseNow = 0;
  Flag ShowTrayIcon = 0;
  Flag AlwaysShowTrayIcon = 0;
  Flag StartHidden = 0;
  Flag FlashTrayIcon = 0;
  Flag InstantMode = 0;
  std::int32_t UDPPort = 0;
  std::string RemoteCompName;
  Flag AllowMultiLoad = 0;

  bool operator==(const SettingsRecord&) const = default;
};

inline bool WillComeSoundOn(const SettingsRecord& s) { return ReadsAsOne(s.WillComeSound); }
inline bool WillKeySoundOn(const SettingsRecord& s) { return ReadsAsOne(s.WillKeySound); }

}  // namespace vel
