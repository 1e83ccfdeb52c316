#include "store/extra_settings.h"

#include "store/file_io.h"

namespace vel {

namespace {

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

ExtraSettings LoadExtraSettings(const std::string& path) {
  ExtraSettings extras;
  LineReader reader(path);
  std::string line;
  // a file of our own is a few lines; anything longer is not one
  for (int count = 0; count < 1000 && reader.Next(line); ++count) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string_view name = Trimmed(std::string_view(line).substr(0, eq));
    const std::string_view value = Trimmed(std::string_view(line).substr(eq + 1));
    // a network name is short; a long value is not one of ours
    if (name == "NameComputer" && value.size() <= kMaxComputerName) extras.NameComputer.assign(value);
    if (name == "RoomName" && value.size() <= kMaxComputerName) extras.RoomName.assign(value);
    if (name == "RoomComputer" && value.size() <= kMaxComputerName) extras.RoomComputer.assign(value);
    if (value != "0" && value != "1") continue;
    if (name == "DesktopNotify") extras.DesktopNotify = value == "1";
    if (name == "ShowToNeighbours") extras.ShowToNeighbours = value == "1";
  }
  return extras;
}

bool SaveExtraSettings(const std::string& path, const ExtraSettings& extras) {
  std::string data = "# Vel VY Chatwick: settings beyond VelSetup.ini (UTF-8)\n";
  data += "DesktopNotify=";
  data += extras.DesktopNotify ? "1" : "0";
  data += "\n";
  if (!extras.NameComputer.empty()) data += "NameComputer=" + extras.NameComputer + "\n";
  data += "ShowToNeighbours=";
  data += extras.ShowToNeighbours ? "1" : "0";
  data += "\n";
  // a room is remembered only whole: its name together with its computer
  if (!extras.RoomName.empty() && !extras.RoomComputer.empty()) {
    data += "RoomName=" + extras.RoomName + "\n";
    data += "RoomComputer=" + extras.RoomComputer + "\n";
  }
  return WriteFileAtomically(path, data);
}

}  // namespace vel
