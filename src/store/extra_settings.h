#pragma once
// The client's own settings beyond "VelSetup.ini", whose 58 lines stay as they are: the file
// "Chatwick.conf" beside it, UTF-8, one "Name=value" per line. A missing file, an unknown name or
// a value that is not 0 or 1 leaves that setting at its default; the file is rewritten whole at
// the close request that saves the other settings.
//
//   DesktopNotify=1      a chat line arriving while the window is not active shows a desktop
//                        notification ("Уведомлять на рабочем столе")

#include <string>
#include <string_view>

namespace vel {

inline constexpr std::string_view kExtraSettingsFileName = "Chatwick.conf";

struct ExtraSettings {
  bool DesktopNotify = true;

  bool operator==(const ExtraSettings&) const = default;
};

ExtraSettings LoadExtraSettings(const std::string& path);
bool SaveExtraSettings(const std::string& path, const ExtraSettings& extras);

}  // namespace vel
