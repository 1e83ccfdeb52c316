#pragma once
// frmAbout: the one dialog of the client, settings editor and about box in six tabs ("О программе",
// "Сеть", "Всплывание", "SystemTray", "Звук", "Параметры"). It is modeless, loaded on demand by
// toolbar button 4, filled from the settings record, and unloaded by "ОК" (which applies it), by
// its close box or by the main window's close request (which apply nothing). It never touches
// files: the settings reach "VelSetup.ini" at the next close request.

#include <string>
#include <string_view>
#include <vector>

#include "form/form1.h"

namespace vel {

// Toolbar button 4: loads the dialog when needed, fills it from the settings, shows and focuses
// it. A second call fills the open dialog again without loading it anew.
void OpenSettingsDialog(Form1& form);

// "ОК": stores everything, applies what takes effect at once, unloads the dialog.
void ApplySettingsDialog(Form1& form);

// The close box, or the main window closing: nothing is applied.
void UnloadSettingsDialog(Form1& form);

// A click on check box `number` (the user's or the fill's): Check1 and Check11 exclude each other.
void SettingsCheckClicked(Form1& form, int number);

// "Добавить в список" and "Удалить из списка".
void AddBlackListEntry(Form1& form);
void RemoveBlackListEntry(Form1& form);

// "Найти": lists the rooms found on the network, each with its computer and address (a teacher
// tells a pupil's room of the same name by them), and asks the network again.
void FindRooms(Form1& form);
// The rooms found changed: a listed room list follows them, a chosen row staying chosen while its
// room is there.
void RoomsFoundChanged(Form1& form);
// A row of the room list chosen: the server name is emptied, so that "ОК" joins that room.
void RoomRowChosen(Form1& form, int index);

// "Прослушать": plays the WAV file named in `path_box` (Text3 or Text4 of the sound tab).
void ListenToSoundFile(Form1& form, const Control& path_box);

// A double-click on the picture: the network details of the server connection.
void ShowNetworkDiagnostics(Form1& form);
// A double-click on the contact address: who made the program.
void ShowAuthorship(Form1& form);

// Toolbar button 6 follows AllowClose: "Выйти" with picture 6, or "Свернуть" with picture 5.
void RestyleCloseButton(Form1& form);

// The settings dialog's blacklist becomes the one both receivers filter with.
void BlackListSincronize(Form1& form, const std::vector<std::string>& items);

// The program's version, "1.7.8", as the build and the packages give it.
std::string_view ProgramVersion();
// The version text, "Версия 1.7.8".
std::string VersionText();

}  // namespace vel
