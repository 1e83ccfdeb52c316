#pragma once
// "VelSetup.ini": the settings record, the launch count, the own name and the window position.
//
// The file is for the program, not for people: 58 lines in Windows-1251 ending in CR LF. Line 1,
// 2 and every odd line after them is a bracketed comment, written literally and skipped on
// reading; each even line from 4 on holds one value, found by its position alone:
//
//    4 LaunchCount          number     32 MesPopUpOnlyPrivate  flag
//    6 own name             whole line 34 WillComeSound        text ("1"/"0")
//    8 RemNetName           whole line 36 ComeSoundPath        text
//   10 RemNetPort           number     38 WillKeySound         text ("1"/"0")
//   12 SavePhaseToFile      flag       40 KeySoundPath         text
//   14 WillSound            flag       42 FastPhaseNow         flag
//   16 AllowClose           flag       44 ShowTrayIcon         flag
//   18 MesPopUp             flag       46 StartHidden          flag
//   20 MesTopAll            flag       48 AlwaysShowTrayIcon   flag
//   22 DoRunLog             flag       50 FlashTrayIcon        flag
//   24 SavedWindowLeft      text       52 InstantMode          flag
//   26 SavedWindowTop       text       54 UDPPort              number
//   28 MesPopUpAfterConnect flag       56 RemoteCompName       text
//   30 MesPopUpAfterNew     flag       58 AllowMultiLoad       flag
//
// Written forms: numbers and flags as a blank (or "-"), the digits and one trailing blank; the own
// name and the server name as whole lines; other texts unchanged. Read back: numbers with blanks
// trimmed (a bad or too wide value keeps the initial one), whole lines unchanged, texts with
// leading and trailing blanks removed. A short file leaves every later value initial.

#include <cstdint>
#include <string>
#include <string_view>

#include "store/settings_record.h"

namespace vel {

inline constexpr std::string_view kSettingsFileName = "VelSetup.ini";
inline constexpr int kSettingsFileLines = 58;

// Everything the settings file holds.
struct StoredState {
  SettingsRecord settings;
  std::int32_t LaunchCount = 0;
  std::string OwnName;          // the name box's text
  std::string SavedWindowLeft;  // twips, decimal text
  std::string SavedWindowTop;

  bool operator==(const StoredState&) const = default;
};

// Reads `path`, applying the reading rules: ports out of 1..65535 become 3018 and 3030, a sound
// path beginning with "[App.Path]" gets `program_directory` (Windows-1251, no trailing separator)
// in its place, and StartHidden 1 turns ShowTrayIcon on. A missing file gives initial values.
StoredState LoadSettingsFile(const std::string& path, std::string_view program_directory);

// The whole file as written.
std::string SettingsFileText(const StoredState& state);

// Replaces the file with SettingsFileText(state); false when it could not be written (the old
// file then stays as it was).
bool SaveSettingsFile(const std::string& path, const StoredState& state);

}  // namespace vel
