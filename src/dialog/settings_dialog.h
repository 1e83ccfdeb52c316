#pragma once
// frmAbout: the one dialog of the client, settings editor and about box in six tabs ("О программе",
// "Сеть", "Всплывание", "SystemTray", "Звук", "Параметры"). It is modeless, loaded on demand by
// toolbar button 4, filled from the settings record, and unloaded by "ОК" (which applies it), by
// its close box or by the main window's close request (which apply nothing). It never touches
// files: the settings reach "VelSetup.ini" at the next close request.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "shell/controls.h"

namespace vel {

class Form1;

struct SettingsDialog {
  SettingsDialog();

  bool loaded = false;
  bool visible = false;
  bool topmost = false;
  std::uint64_t revision = 1;  // bumped when loaded, shown or restacked

  Control Caption{"frmAbout", ControlKind::kLabel};
  std::array<Control, 6> Tabs;  // tab captions, in order

  // "О программе"
  Control lblTitle{"lblTitle", ControlKind::kLabel};
  Control lblVersion{"lblVersion", ControlKind::kLabel};
  Control lblDescription{"lblDescription", ControlKind::kLabel};
  Control Label2{"Label2", ControlKind::kLabel};
  Control lblAutor{"lblAutor", ControlKind::kLabel};
  Control FramePhrase{"FramePhrase", ControlKind::kFrame};
  Control Label3{"Label3", ControlKind::kLabel};  // the phrase of the day
  // Below the tabs
  Control FrameContact{"FrameContact", ControlKind::kFrame};
  Control Text1{"Text1", ControlKind::kTextBox};  // contact address
  Control Text2{"Text2", ControlKind::kTextBox};  // a name
  Control Label1{"Label1", ControlKind::kLabel};  // "Запусков: "
  Control cmdOK{"cmdOK", ControlKind::kButton};

  // "Сеть"
  Control FrameNetwork{"FrameNetwork", ControlKind::kFrame};
  Control LabelSerName{"LabelSerName", ControlKind::kLabel};
  Control SerName{"SerName", ControlKind::kTextBox};
  Control LabelSerPort{"LabelSerPort", ControlKind::kLabel};
  Control SerPort{"SerPort", ControlKind::kTextBox};
  Control LabelText5{"LabelText5", ControlKind::kLabel};
  Control Text5{"Text5", ControlKind::kTextBox};
  Control Label7{"Label7", ControlKind::kLabel};
  Control Text6{"Text6", ControlKind::kTextBox};
  Control List1{"List1", ControlKind::kListBox};  // the blacklist entries and the selected one
  Control Command1{"Command1", ControlKind::kButton};
  Control Command2{"Command2", ControlKind::kButton};

  // "Всплывание", "SystemTray", "Звук", "Параметры"
  Control FrameMain{"FrameMain", ControlKind::kFrame};
  Control FrameExtra{"FrameExtra", ControlKind::kFrame};
  Control FrameTray{"FrameTray", ControlKind::kFrame};
  Control FrameCome{"FrameCome", ControlKind::kFrame};
  Control FrameKey{"FrameKey", ControlKind::kFrame};
  Control FrameStart{"FrameStart", ControlKind::kFrame};
  Control Text3{"Text3", ControlKind::kTextBox};  // arrival sound path
  Control Text4{"Text4", ControlKind::kTextBox};  // key sound path

  // Check boxes by number 1..17.
  std::array<Control, 18> Check;

  std::string tool_tip_Label7;

  // Every control, for the toolkit layer.
  std::vector<Control*> AllControls();

  // The focus request, as the main window has it.
  std::uint64_t focus_revision = 0;
};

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

// A double-click on the picture: the network details of the server connection.
void ShowNetworkDiagnostics(Form1& form);
// A double-click on the contact address: who made the program.
void ShowAuthorship(Form1& form);

// The version text, "Версия 1.7.8".
std::string VersionText();

}  // namespace vel
