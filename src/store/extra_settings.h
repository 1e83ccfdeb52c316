#pragma once
// The client's own settings beyond "VelSetup.ini", whose 58 lines stay as they are: the file
// "Chatwick.conf" beside it, UTF-8, one "Name=value" per line. A missing file, an unknown name or
// a value that is not 0 or 1 leaves that setting at its default; the file is rewritten whole at
// the close request that saves the other settings.
//
//   DesktopNotify=1      a chat line arriving while the window is not active shows a desktop
//                        notification ("Уведомлять на рабочем столе")
//   NameComputer=ROOM-7  the network name of the computer that wrote the file, and so the one the
//                        own name in VelSetup.ini belongs to (any text; empty or absent: not noted)
//   ShowToNeighbours=1   this client announces itself to classmates on the network
//                        ("Показывать меня соседям")
//   RoomName=Кабинет 12  the room this client first joined without a typed server name, and the
//   RoomComputer=host-a.local  computer it was on: preferred when rooms are found again (empty or
//                        absent: none remembered)

#include <cstddef>
#include <string>
#include <string_view>

namespace vel {

inline constexpr std::string_view kExtraSettingsFileName = "Chatwick.conf";
inline constexpr std::size_t kMaxComputerName = 255;

struct ExtraSettings {
  bool DesktopNotify = true;
  std::string NameComputer;
  bool ShowToNeighbours = true;
  std::string RoomName;  // UTF-8
  std::string RoomComputer;

  bool operator==(const ExtraSettings&) const = default;
};

ExtraSettings LoadExtraSettings(const std::string& path);
bool SaveExtraSettings(const std::string& path, const ExtraSettings& extras);

}  // namespace vel
