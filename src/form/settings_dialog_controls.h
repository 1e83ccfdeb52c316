#pragma once
// frmAbout's controls: the one dialog of the client, settings editor and about box in six tabs
// ("О программе", "Сеть", "Всплывание", "SystemTray", "Звук", "Параметры"), in its design-time
// state. What the dialog does lives in dialog/.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "form/controls.h"
#include "form/found_services.h"

namespace vel {

// The check boxes by number, each named after the setting it edits.
enum SettingsCheck : int {
  kCheckWillSound = 1,
  kCheckMesPopUp = 2,
  kCheckMesTopAll = 3,
  kCheckAllowClose = 4,
  kCheckSavePhaseToFile = 5,
  kCheckDoRunLog = 6,
  kCheckFastPhaseNow = 7,
  kCheckMesPopUpAfterConnect = 8,
  kCheckMesPopUpAfterNew = 9,
  kCheckMesPopUpOnlyPrivate = 10,
  kCheckWillComeSound = 11,
  kCheckWillKeySound = 12,
  kCheckShowTrayIcon = 13,
  kCheckAlwaysShowTrayIcon = 14,
  kCheckStartHidden = 15,
  kCheckFlashTrayIcon = 16,
  kCheckAllowMultiLoad = 17,
};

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
  // The rooms on the network: "Найти" beside the server name lists them, a row chosen is joined.
  Control CommandFind{"CommandFind", ControlKind::kButton};
  Control LabelRooms{"LabelRooms", ControlKind::kLabel};
  Control ListRooms{"ListRooms", ControlKind::kListBox};
  std::vector<FoundRoom> listed_rooms;  // the room of each row, as it was when listed
  Control CheckShowToNeighbours{"CheckShowToNeighbours", ControlKind::kCheckBox};

  // "Всплывание", "SystemTray", "Звук", "Параметры"
  Control FrameMain{"FrameMain", ControlKind::kFrame};
  Control FrameExtra{"FrameExtra", ControlKind::kFrame};
  Control FrameTray{"FrameTray", ControlKind::kFrame};
  Control FrameCome{"FrameCome", ControlKind::kFrame};
  Control FrameKey{"FrameKey", ControlKind::kFrame};
  Control FrameStart{"FrameStart", ControlKind::kFrame};
  Control Text3{"Text3", ControlKind::kTextBox};  // arrival sound path
  Control Text4{"Text4", ControlKind::kTextBox};  // key sound path

  // Check boxes by SettingsCheck number (index 0 unused).
  std::array<Control, 18> Check;
  // The client's own settings ("Всплывание"): desktop notifications.
  Control CheckDesktopNotify{"CheckDesktopNotify", ControlKind::kCheckBox};
  // Under the direct-mode port: when a new port takes effect.
  Control LabelText5Note{"LabelText5Note", ControlKind::kLabel};

  std::string tool_tip_Label7;

  // Every control, for the toolkit layer.
  std::vector<Control*> AllControls();

  // The focus request, as the main window has it.
  std::uint64_t focus_revision = 0;
};

}  // namespace vel
