#include "dialog/settings_dialog.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "dialog/phrases.h"
#include "form/form1.h"
#include "text/ansi.h"
#include "text/numbers.h"

namespace vel {

namespace {

constexpr int kVersionMajor = 1;
constexpr int kVersionMinor = 7;
constexpr int kVersionRevision = 8;
constexpr std::string_view kTitle = "Vel VY Chatwick";

// The main window's outer size while the dialog is open, in twips.
constexpr int kFixedHeight = 7605;
constexpr int kFixedWidth = 6135;

// Which setting each check box edits; the sound switches are texts "1" / "0".
struct CheckBinding {
  int number;
  Flag SettingsRecord::*flag;
  std::string SettingsRecord::*text;
};

constexpr CheckBinding kChecks[] = {
    {1, &SettingsRecord::WillSound, nullptr},
    {2, &SettingsRecord::MesPopUp, nullptr},
    {3, &SettingsRecord::MesTopAll, nullptr},
    {4, &SettingsRecord::AllowClose, nullptr},
    {5, &SettingsRecord::SavePhaseToFile, nullptr},
    {6, &SettingsRecord::DoRunLog, nullptr},
    {7, &SettingsRecord::FastPhaseNow, nullptr},
    {8, &SettingsRecord::MesPopUpAfterConnect, nullptr},
    {9, &SettingsRecord::MesPopUpAfterNew, nullptr},
    {10, &SettingsRecord::MesPopUpOnlyPrivate, nullptr},
    {11, nullptr, &SettingsRecord::WillComeSound},
    {12, nullptr, &SettingsRecord::WillKeySound},
    {13, &SettingsRecord::ShowTrayIcon, nullptr},
    {14, &SettingsRecord::AlwaysShowTrayIcon, nullptr},
    {15, &SettingsRecord::StartHidden, nullptr},
    {16, &SettingsRecord::FlashTrayIcon, nullptr},
    {17, &SettingsRecord::AllowMultiLoad, nullptr},
};

const CheckBinding& BindingOf(int number) {
  for (const CheckBinding& b : kChecks) {
    if (b.number == number) return b;
  }
  return kChecks[0];
}

bool SettingOn(const SettingsRecord& s, int number) {
  const CheckBinding& b = BindingOf(number);
  return b.flag != nullptr ? IsOn(s.*b.flag) : ReadsAsOne(s.*b.text);
}

void StoreCheck(SettingsRecord& s, const SettingsDialog& d, int number) {
  const CheckBinding& b = BindingOf(number);
  const bool ticked = d.Check[static_cast<std::size_t>(number)].Checked();
  if (b.flag != nullptr) {
    s.*b.flag = ticked ? 1 : 0;
  } else {
    s.*b.text = ticked ? "1" : "0";
  }
}

// Ticks a box whose setting is on, as a click would (so the Check1/Check11 rule runs).
void TickIfOn(Form1& form, int number) {
  if (!SettingOn(form.settings, number)) return;
  form.frmAbout.Check[static_cast<std::size_t>(number)].SetChecked(true);
  SettingsCheckClicked(form, number);
}

// The lenient port rule: the leading number of the text (blanks anywhere ignored, "&H"/"&O"
// allowed), above 0 and below 65536, rounded halves to even.
std::optional<std::int32_t> PortFromText(const std::string& text) {
  const double v = LeadingNumberValue(text);
  if (!(v > 0 && v < 65536)) return std::nullopt;
  // 65535.5 and above round to 65536, which is no port either
  const auto rounded = RoundHalfEven(v, 1, 65535);
  if (!rounded) return std::nullopt;
  return static_cast<std::int32_t>(*rounded);
}

void WarnPort(Form1& form, std::string_view text) {
  form.p.dialogs.MessageBox(std::string(text), std::string("Неверно задан порт"_ansi),
                            MessageIcon::kExclamation, MessageButtons::kOk);
}

// The load step: runs once per load, before the fill.
void LoadSettingsDialog(Form1& form) {
  SettingsDialog& d = form.frmAbout;
  d = SettingsDialog();
  d.loaded = true;
  d.Caption.SetText(std::string("О программе "_ansi) + std::string(kTitle));
  d.lblVersion.SetText(VersionText());
  d.lblTitle.SetText(kTitle);
  const double r = form.p.clock.Random();
  auto n = static_cast<std::size_t>(std::floor(r * static_cast<double>(kPhraseCount))) + 1;
  if (n < 1 || n > kPhraseCount) n = 1;  // a generator outside [0, 1) still picks a row
  d.Label3.SetText(kPhrasesOfTheDay[n - 1]);
  d.topmost = IsOn(form.settings.MesTopAll);
  ++d.revision;
}

}  // namespace

std::string VersionText() {
  return std::string("Версия "_ansi) + std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) +
         "." + std::to_string(kVersionRevision);
}

void OpenSettingsDialog(Form1& form) {
  Window& w = form.p.window;
  if (w.State() == WindowState::kNormal) {
    if (w.Height() != kFixedHeight || w.Width() != kFixedWidth) w.Resize(kFixedWidth, kFixedHeight);
  }
  SettingsDialog& d = form.frmAbout;
  if (!d.loaded) LoadSettingsDialog(form);
  const SettingsRecord& s = form.settings;
  d.Label1.SetText(std::string("Запусков: "_ansi) + std::to_string(form.LaunchCount));
  d.SerName.SetText(s.RemNetName);
  d.SerPort.SetText(std::to_string(s.RemNetPort));
  d.Text5.SetText(std::to_string(s.UDPPort));
  for (int number : {5, 1, 11, 12, 4, 2, 8, 9, 10, 13, 14, 15, 16, 17}) TickIfOn(form, number);
  if (form.black_list.Count() >= 1) {
    d.List1.ClearItems();
    for (const std::string& e : form.black_list.Entries()) d.List1.AddItem(e);
  }
  d.Text6.SetText(IsOn(s.InstantMode) ? form.Combo2.Text() : form.Combo1.Text());
  if (d.Text6.Text() == "Всем"_ansi || d.Text6.Text() == "Компьютеру"_ansi) d.Text6.SetText("");
  d.Text3.SetText(s.ComeSoundPath);
  d.Text4.SetText(s.KeySoundPath);
  for (int number : {3, 6, 7}) TickIfOn(form, number);
  d.visible = true;
  ++d.revision;
  ++d.focus_revision;
}

void SettingsCheckClicked(Form1& form, int number) {
  SettingsDialog& d = form.frmAbout;
  if (number == 1 && d.Check[1].Checked()) d.Check[11].SetChecked(false);
  if (number == 11 && d.Check[11].Checked()) d.Check[1].SetChecked(false);
}

void ApplySettingsDialog(Form1& form) {
  SettingsDialog& d = form.frmAbout;
  if (!d.loaded) return;
  SettingsRecord& s = form.settings;
  for (int number : {5, 1, 11, 12, 4, 2, 3, 6, 7, 8, 9, 10, 13, 14, 15, 16, 17}) {
    StoreCheck(s, d, number);
    if (number == 4) RestyleCloseButton(form);
  }
  form.p.tray.SetVisible(d.Check[14].Checked());
  s.ComeSoundPath = d.Text3.Text();
  s.KeySoundPath = d.Text4.Text();
  s.RemNetName = d.SerName.Text();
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
  BlackListSincronize(form, d.List1.Items());
  UnloadSettingsDialog(form);
  form.p.AppendTimer.SetEnabled(true);
}

void UnloadSettingsDialog(Form1& form) {
  if (!form.frmAbout.loaded) return;
  form.frmAbout = SettingsDialog();
  ++form.frmAbout.revision;
}

void AddBlackListEntry(Form1& form) {
  SettingsDialog& d = form.frmAbout;
  if (!d.Text6.Text().empty()) d.List1.AddItem(d.Text6.Text());
  d.Text6.SetText("");
}

void RemoveBlackListEntry(Form1& form) {
  Control& list = form.frmAbout.List1;
  const int selected = list.ListIndex();
  if (selected < 0) return;
  std::vector<std::string> items = list.Items();
  items.erase(items.begin() + selected);
  list.ClearItems();
  for (const std::string& item : items) list.AddItem(item);
}

void ShowNetworkDiagnostics(Form1& form) {
  const TcpSocket& wsk = form.p.wsk;
  const std::string lines[] = {
      std::string("Детальная сетевая информация программы Vel VY Chatwick:"_ansi),
      "",
      std::string("Удалённый порт: "_ansi) + std::to_string(wsk.RemotePort()),
      std::string("Подключён: "_ansi) + std::string(wsk.State() == TcpSocket::kConnected ? "Да"_ansi : "Нет"_ansi),
      "",
      std::string("Локальное имя: "_ansi) + wsk.LocalHostName(),
      std::string("Локальный IP адрес: "_ansi) + wsk.LocalIp(),
      "",
      std::string("Имя сервера: "_ansi) + wsk.RemoteHost(),
      std::string("IP адрес сервера: "_ansi) + wsk.RemoteHostIp(),
      std::string(42, '_'),
      "",
      std::string("Если вы видите это сообщение, то сеть работает нормально."_ansi),
  };
  std::string text = lines[0];
  for (std::size_t i = 1; i < std::size(lines); ++i) text += "\r\n" + lines[i];
  form.p.dialogs.MessageBox(text, std::string(kTitle), MessageIcon::kInformation, MessageButtons::kOk,
                            true);
}

void ShowAuthorship(Form1& form) {
  form.p.dialogs.MessageBox(
      std::string("Vel VY Chatwick написан командой разработчиков для школьных и офисных сетей. "
                  "Программа свободна: пользуйтесь, делитесь и присылайте пожелания."_ansi),
      std::string(kTitle), MessageIcon::kInformation, MessageButtons::kOk);
}

void RestyleCloseButton(Form1& form) {
  Control& b = form.Toolbar1[6];
  if (IsOn(form.settings.AllowClose)) {
    b.SetPicture(6);
    b.SetText("Выйти"_ansi);
  } else {
    b.SetPicture(5);
    b.SetText("Свернуть"_ansi);
  }
}

void BlackListSincronize(Form1& form, const std::vector<std::string>& items) {
  std::vector<std::string> entries(items.begin(),
                                   items.begin() + static_cast<std::ptrdiff_t>(
                                                       std::min(items.size(), kBlackListCapacity)));
  form.black_list.Assign(std::move(entries));
}

}  // namespace vel
