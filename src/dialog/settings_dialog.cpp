/*
 * Drives the settings and about dialog frmAbout: it is loaded once, filled from form.settings, and
 * on "ОК" written back, with what acts at once applied. Check boxes map to settings through the
 * kChecks table of member pointers, each to either a Flag or a "1"/"0" text. The fill and the
 * apply walk the boxes in fixed orders, and the fill ticks through SettingsCheckClicked so that
 * the WillSound and WillComeSound exclusion holds. The room list mirrors form.discovery.rooms in
 * d.listed_rooms, whose positions match the list control's rows. Unloading resets frmAbout to a
 * fresh SettingsDialog, and revision counts each change of its state.
 */
#include "dialog/settings_dialog.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "dialog/phrases.h"
#include "discovery/discovery_state.h"
#include "form/form1.h"
#include "server/room_join.h"
#include "text/ansi.h"
#include "text/numbers.h"

namespace vel {

namespace {

constexpr std::string_view kTitle = "Vel VY Chatwick";

// Which setting each check box edits; the sound switches are texts "1" / "0".
struct CheckBinding {
  // Index of the box in d.Check, used directly as the array index.
  int number;
  // Exactly one of flag and text is set; SettingOn and StoreCheck choose by whether flag is null.
  Flag SettingsRecord::*flag;
  std::string SettingsRecord::*text;
};

// Each box number appears once and BindingOf searches linearly, so the order here does not matter.
constexpr CheckBinding kChecks[] = {
    {kCheckWillSound, &SettingsRecord::WillSound, nullptr},
    {kCheckMesPopUp, &SettingsRecord::MesPopUp, nullptr},
    {kCheckMesTopAll, &SettingsRecord::MesTopAll, nullptr},
    {kCheckAllowClose, &SettingsRecord::AllowClose, nullptr},
    {kCheckSavePhaseToFile, &SettingsRecord::SavePhaseToFile, nullptr},
    {kCheckDoRunLog, &SettingsRecord::DoRunLog, nullptr},
    {kCheckFastPhaseNow, &SettingsRecord::FastPhaseNow, nullptr},
    {kCheckMesPopUpAfterConnect, &SettingsRecord::MesPopUpAfterConnect, nullptr},
    {kCheckMesPopUpAfterNew, &SettingsRecord::MesPopUpAfterNew, nullptr},
    {kCheckMesPopUpOnlyPrivate, &SettingsRecord::MesPopUpOnlyPrivate, nullptr},
    {kCheckWillComeSound, nullptr, &SettingsRecord::WillComeSound},
    {kCheckWillKeySound, nullptr, &SettingsRecord::WillKeySound},
    {kCheckShowTrayIcon, &SettingsRecord::ShowTrayIcon, nullptr},
    {kCheckAlwaysShowTrayIcon, &SettingsRecord::AlwaysShowTrayIcon, nullptr},
    {kCheckStartHidden, &SettingsRecord::StartHidden, nullptr},
    {kCheckFlashTrayIcon, &SettingsRecord::FlashTrayIcon, nullptr},
    {kCheckAllowMultiLoad, &SettingsRecord::AllowMultiLoad, nullptr},
};

// The fill ticks the boxes as clicks would, in this order, the rest of the fill between the two
// groups; "ОК" stores them in the other order.
constexpr int kFillFirst[] = {kCheckSavePhaseToFile,      kCheckWillSound,          kCheckWillComeSound,
                              kCheckWillKeySound,         kCheckAllowClose,         kCheckMesPopUp,
                              kCheckMesPopUpAfterConnect, kCheckMesPopUpAfterNew,   kCheckMesPopUpOnlyPrivate,
                              kCheckShowTrayIcon,         kCheckAlwaysShowTrayIcon, kCheckStartHidden,
                              kCheckFlashTrayIcon,        kCheckAllowMultiLoad};
constexpr int kFillLast[] = {kCheckMesTopAll, kCheckDoRunLog, kCheckFastPhaseNow};
// The same 17 boxes as kFillFirst and kFillLast together, with the kFillLast three moved in after
// AllowClose.
constexpr int kApplyOrder[] = {kCheckSavePhaseToFile,      kCheckWillSound,           kCheckWillComeSound,
                               kCheckWillKeySound,         kCheckAllowClose,          kCheckMesPopUp,
                               kCheckMesTopAll,            kCheckDoRunLog,            kCheckFastPhaseNow,
                               kCheckMesPopUpAfterConnect, kCheckMesPopUpAfterNew,    kCheckMesPopUpOnlyPrivate,
                               kCheckShowTrayIcon,         kCheckAlwaysShowTrayIcon,  kCheckStartHidden,
                               kCheckFlashTrayIcon,        kCheckAllowMultiLoad};

const CheckBinding& BindingOf(int number) {
  for (const CheckBinding& b : kChecks) {
    if (b.number == number) return b;
  }
  // A number missing from the table falls back to the first binding, so such a box reads and
  // writes WillSound.
  return kChecks[0];
}

bool SettingOn(const SettingsRecord& s, int number) {
  const CheckBinding& b = BindingOf(number);
  // A text switch counts as on when ReadsAsOne accepts its text.
  return b.flag != nullptr ? IsOn(s.*b.flag) : ReadsAsOne(s.*b.text);
}

void StoreCheck(SettingsRecord& s, const SettingsDialog& d, int number) {
  const CheckBinding& b = BindingOf(number);
  const bool ticked = d.Check[static_cast<std::size_t>(number)].Checked();
  if (b.flag != nullptr) {
    // Flags get 1 or 0, text switches "1" or "0", whatever they held before.
    s.*b.flag = ticked ? 1 : 0;
  } else {
    s.*b.text = ticked ? "1" : "0";
  }
}

// Ticks a box whose setting is on, as a click would (so the Check1/Check11 rule runs).
void TickIfOn(Form1& form, int number) {
  // A box is only ever ticked here, never cleared, so an off setting leaves the box as it was.
  if (!SettingOn(form.settings, number)) return;
  form.frmAbout.Check[static_cast<std::size_t>(number)].SetChecked(true);
  // With both WillSound and WillComeSound on, the fill ticks WillSound, then ticks WillComeSound,
  // whose click clears WillSound: only WillComeSound stays ticked.
  SettingsCheckClicked(form, number);
}

// The lenient port rule: the leading number of the text (blanks anywhere ignored, "&H"/"&O"
// allowed), above 0 and below 65536, rounded halves to even.
std::optional<std::int32_t> PortFromText(const std::string& text) {
  const double v = LeadingNumberValue(text);
  // "0" and "70000" fail here and give no port.
  if (!(v > 0 && v < 65536)) return std::nullopt;
  // 65535.5 and above round to 65536, which is no port either
  const auto rounded = RoundHalfEven(v, 1, 65535);
  if (!rounded) return std::nullopt;
  return static_cast<std::int32_t>(*rounded);
}

void WarnPort(Form1& form, std::string_view text) {
  form.p.dialogs.MessageBox(text, "Неверно задан порт"_ansi,
                            MessageIcon::kExclamation, MessageButtons::kOk);
}

// The load step: runs once per load, before the fill.
void LoadSettingsDialog(Form1& form) {
  SettingsDialog& d = form.frmAbout;
  // Starts from a fresh dialog, so no tick, text or listed room from an earlier load survives.
  d = SettingsDialog();
  d.loaded = true;
  d.Caption.SetText("О программе "_ansi_string + std::string(kTitle));
  d.lblVersion.SetText(VersionText());
  d.lblTitle.SetText(kTitle);
  const double r = form.p.clock.Random();
  // r = 0.5 gives floor(53.5) + 1 = 54, row 54 at index 53. Any r in [0, 1) gives rows 1 to 107.
  auto n = static_cast<std::size_t>(std::floor(r * static_cast<double>(kPhraseCount))) + 1;
  if (n < 1 || n > kPhraseCount) n = 1;  // a generator outside [0, 1) still picks a row
  d.Label3.SetText(kPhrasesOfTheDay[n - 1]);
  // The dialog stays above other windows while MesTopAll is on.
  d.topmost = IsOn(form.settings.MesTopAll);
  ++d.revision;
}

std::string RoomRow(const FoundRoom& room) {
  // The row reads «name» — computer, address:port.
  return std::string("«"_ansi) + room.name + std::string("» — "_ansi) + room.computer + ", " + room.address + ":" +
         std::to_string(room.port);
}

// Rooms count as the same when both key and computer agree, so rooms with one name on different
// computers stay apart.
bool SameRoom(const FoundRoom& a, const FoundRoom& b) { return a.key == b.key && a.computer == b.computer; }

// Fills the room list from what discovery found, keeping the chosen room chosen while it is there.
void ListFoundRooms(Form1& form) {
  SettingsDialog& d = form.frmAbout;
  const int row = d.ListRooms.ListIndex();
  std::optional<FoundRoom> chosen;
  // The chosen room is kept by value, not by row, because the refreshed list may hold the rooms in
  // other positions.
  if (row >= 0 && static_cast<std::size_t>(row) < d.listed_rooms.size()) chosen = d.listed_rooms[row];
  d.listed_rooms = form.discovery.rooms;
  d.ListRooms.ClearItems();
  for (const FoundRoom& room : d.listed_rooms) d.ListRooms.AddItem(RoomRow(room));
  // The loop does not stop at a match: if two listed rooms match, the later one ends up chosen.
  for (std::size_t i = 0; chosen && i < d.listed_rooms.size(); ++i) {
    if (SameRoom(d.listed_rooms[i], *chosen)) d.ListRooms.SetListIndex(static_cast<int>(i));
  }
  // The label tells three cases apart: rooms listed, a search that found none, and no search
  // available.
  if (!d.listed_rooms.empty()) {
    d.LabelRooms.SetText("Комнаты в сети: выберите свою и нажмите «ОК»."_ansi);
  } else if (form.discovery.available) {
    d.LabelRooms.SetText("Комнат в сети не найдено: введите имя сервера или нажмите «Найти» позже."_ansi);
  } else {
    d.LabelRooms.SetText("Поиск комнат в сети недоступен: введите имя сервера."_ansi);
  }
}

}  // namespace

std::string_view ProgramVersion() { return CHATWICK_VERSION; }

std::string VersionText() { return "Версия "_ansi_string + std::string(ProgramVersion()); }

void OpenSettingsDialog(Form1& form) {
  Window& w = form.p.window;
  // Only a window in its normal state is brought back to its design size; a minimised or maximised
  // one is left as it is.
  if (w.State() == WindowState::kNormal) {
    if (w.Height() != kDesignHeight || w.Width() != kDesignWidth) w.Resize(kDesignWidth, kDesignHeight);
  }
  SettingsDialog& d = form.frmAbout;
  // A second open skips loading, so the phrase of the day and the other load-time texts stay as
  // they were.
  if (!d.loaded) LoadSettingsDialog(form);
  const SettingsRecord& s = form.settings;
  d.Label1.SetText("Запусков: "_ansi_string + std::to_string(form.LaunchCount));
  d.SerName.SetText(s.RemNetName);
  d.SerPort.SetText(std::to_string(s.RemNetPort));
  d.Text5.SetText(std::to_string(s.UDPPort));
  for (int number : kFillFirst) TickIfOn(form, number);
  // With an empty black list the list control keeps whatever items it already holds.
  if (form.black_list.Count() >= 1) {
    d.List1.ClearItems();
    for (const std::string& e : form.black_list.Entries()) d.List1.AddItem(e);
  }
  // The blacklist candidate box starts with the current recipient of the active mode: Combo2 in
  // direct mode, Combo1 otherwise. The catch-all choices "Всем" and "Компьютеру" are not offered.
  d.Text6.SetText(IsOn(s.InstantMode) ? form.Combo2.Text() : form.Combo1.Text());
  if (d.Text6.Text() == "Всем"_ansi || d.Text6.Text() == "Компьютеру"_ansi) d.Text6.SetText("");
  d.Text3.SetText(s.ComeSoundPath);
  d.Text4.SetText(s.KeySoundPath);
  for (int number : kFillLast) TickIfOn(form, number);
  // These two switches live in form.extras rather than the settings record, and they are ticked
  // without the click handler.
  if (form.extras.DesktopNotify) d.CheckDesktopNotify.SetChecked(true);
  if (form.extras.ShowToNeighbours) d.CheckShowToNeighbours.SetChecked(true);
  // The room list is filled here only when discovery has already found rooms.
  if (!form.discovery.rooms.empty()) ListFoundRooms(form);
  d.visible = true;
  ++d.revision;
  ++d.focus_revision;
}

void SettingsCheckClicked(Form1& form, int number) {
  SettingsDialog& d = form.frmAbout;
  // Only ticking a box clears the other one; unticking changes nothing.
  if (number == kCheckWillSound && d.Check[kCheckWillSound].Checked()) {
    d.Check[kCheckWillComeSound].SetChecked(false);
  }
  if (number == kCheckWillComeSound && d.Check[kCheckWillComeSound].Checked()) {
    d.Check[kCheckWillSound].SetChecked(false);
  }
}

void ApplySettingsDialog(Form1& form) {
  SettingsDialog& d = form.frmAbout;
  // With no dialog loaded there is nothing to read, so nothing is stored.
  if (!d.loaded) return;
  SettingsRecord& s = form.settings;
  for (int number : kApplyOrder) {
    StoreCheck(s, d, number);
    // The close button is restyled right after AllowClose is stored, so it shows the new value.
    if (number == kCheckAllowClose) RestyleCloseButton(form);
  }
  // The tray icon follows the "always show" box at once.
  form.p.tray.SetVisible(d.Check[kCheckAlwaysShowTrayIcon].Checked());
  form.extras.DesktopNotify = d.CheckDesktopNotify.Checked();
  s.ComeSoundPath = d.Text3.Text();
  s.KeySoundPath = d.Text4.Text();
  s.RemNetName = d.SerName.Text();
  // A bad port keeps the old value and warns. Every other setting is still stored, and a bad
  // server port does not stop the direct-mode port from being checked.
  if (const auto port = PortFromText(d.SerPort.Text())) {
    s.RemNetPort = *port;
  } else {
    WarnPort(form, "Порт сервера задан неверно, используйте значения от 1 до 65535."_ansi);
  }
  // The direct-mode port takes effect at the next start: the bound socket is never rebound.
  if (const auto port = PortFromText(d.Text5.Text())) {
    s.UDPPort = *port;
  } else {
    WarnPort(form, "Порт быстрых сообщений задан неверно, используйте значения от 1 до 65535."_ansi);
  }
  // The list control's items become the black list, trimmed to capacity.
  BlackListSincronize(form, d.List1.Items());
  form.extras.ShowToNeighbours = d.CheckShowToNeighbours.Checked();
  // a room chosen in the list, its server name left empty: the user's choice of room
  const int row = d.ListRooms.ListIndex();
  // Joining needs an empty server name and a row within listed_rooms. RoomRowChosen empties the
  // name, but a name typed after choosing a row keeps the server instead.
  const bool join_room = s.RemNetName.empty() && row >= 0 && static_cast<std::size_t>(row) < d.listed_rooms.size();
  // The room is taken before unloading, which resets listed_rooms and the list control. The join
  // itself runs only after the announcement is updated.
  if (join_room) RememberRoom(form, d.listed_rooms[static_cast<std::size_t>(row)]);
  UnloadSettingsDialog(form);
  UpdateOwnAnnouncement(form);
  if (join_room) JoinChosenRoom(form);
  form.p.AppendTimer.SetEnabled(true);
}

void UnloadSettingsDialog(Form1& form) {
  // An unloaded dialog stays as it is, with no revision bump either.
  if (!form.frmAbout.loaded) return;
  form.frmAbout = SettingsDialog();
  ++form.frmAbout.revision;
}

void AddBlackListEntry(Form1& form) {
  SettingsDialog& d = form.frmAbout;
  // Empty text adds nothing, but the box is cleared either way; the same entry can be added twice.
  if (!d.Text6.Text().empty()) d.List1.AddItem(d.Text6.Text());
  d.Text6.SetText("");
}

void FindRooms(Form1& form) {
  if (!form.frmAbout.loaded) return;
  ListFoundRooms(form);
  // The list first shows what is already known. Rooms found later by the browse reach it through
  // RoomsFoundChanged.
  form.p.mdns.Browse();
}

void RoomsFoundChanged(Form1& form) {
  const SettingsDialog& d = form.frmAbout;
  // When both lists are empty a refill would change nothing, so the label is kept.
  if (!d.loaded || (d.listed_rooms.empty() && form.discovery.rooms.empty())) return;
  ListFoundRooms(form);
}

void RoomRowChosen(Form1& form, int index) {
  SettingsDialog& d = form.frmAbout;
  d.ListRooms.SetListIndex(index);
  // The server name is cleared only when a row ends up chosen, so a negative index keeps it.
  if (d.ListRooms.ListIndex() >= 0) d.SerName.SetText("");
}

void RemoveBlackListEntry(Form1& form) {
  Control& list = form.frmAbout.List1;
  const int selected = list.ListIndex();
  // With no row chosen nothing is removed.
  if (selected < 0) return;
  std::vector<std::string> items = list.Items();
  // The list is rebuilt from a copy that lacks the chosen row.
  items.erase(items.begin() + selected);
  list.ClearItems();
  for (const std::string& item : items) list.AddItem(item);
}

void ShowNetworkDiagnostics(Form1& form) {
  const TcpSocket& wsk = form.p.wsk;
  const std::string lines[] = {
      "Детальная сетевая информация программы Vel VY Chatwick:"_ansi_string,
      "",
      "Удалённый порт: "_ansi_string + std::to_string(wsk.RemotePort()),
      "Подключён: "_ansi_string + std::string(wsk.State() == TcpSocket::kConnected ? "Да"_ansi : "Нет"_ansi),
      "",
      "Локальное имя: "_ansi_string + wsk.LocalHostName(),
      "Локальный IP адрес: "_ansi_string + wsk.LocalIp(),
      "",
      "Имя сервера: "_ansi_string + wsk.RemoteHost(),
      "IP адрес сервера: "_ansi_string + wsk.RemoteHostIp(),
      std::string(42, '_'),
      "",
      "Если вы видите это сообщение, то сеть работает нормально."_ansi_string,
  };
  std::string text = lines[0];
  // The lines are joined with CR LF, and 42 underscores draw the rule before the closing sentence.
  for (std::size_t i = 1; i < std::size(lines); ++i) text += "\r\n" + lines[i];
  form.p.dialogs.MessageBox(text, kTitle, MessageIcon::kInformation, MessageButtons::kOk,
                            true);
}

void ShowAuthorship(Form1& form) {
  form.p.dialogs.MessageBox(
      "Vel VY Chatwick написан командой разработчиков для школьных и офисных сетей. "
                  "Программа свободна: пользуйтесь, делитесь и присылайте пожелания."_ansi,
      kTitle, MessageIcon::kInformation, MessageButtons::kOk);
}

void RestyleCloseButton(Form1& form) {
  Control& b = form.Toolbar1[kCloseButton];
  if (IsOn(form.settings.AllowClose)) {
    b.SetPicture(kExitPicture);
    b.SetText("Выйти"_ansi);
  } else {
    b.SetPicture(kMinimisePicture);
    b.SetText("Свернуть"_ansi);
  }
}

void BlackListSincronize(Form1& form, const std::vector<std::string>& items) {
  // Only the first kBlackListCapacity items are kept; any after them are dropped.
  std::vector<std::string> entries(items.begin(),
                                   items.begin() + static_cast<std::ptrdiff_t>(
                                                       std::min(items.size(), kBlackListCapacity)));
  form.black_list.Assign(std::move(entries));
}

// It plays the path in the box, not the stored setting, so an unsaved path can be tried.
void ListenToSoundFile(Form1& form, const Control& path_box) { form.p.sound.PlayWav(path_box.Text()); }

}  // namespace vel
