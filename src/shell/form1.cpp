/*
 * Builds the main window in its disconnected, server-mode starting state and turns platform events
 * and user actions into calls on the core functions. The constructor takes the platform parts,
 * sets each control's text, enablement and shortcut, and then registers the form as listener of
 * both sockets, the tray, the window and four timers. Menus and AllControls build fresh vectors of
 * pointers into the form's own members: one gives the menu tree, the other the full control list.
 * The event handlers pass the form to the matching core function.
 */
#include "shell/form1.h"

#include <utility>

#include "compose/mode_switch.h"
#include "compose/recipients.h"
#include "compose/send.h"
#include "conversation/commands.h"
#include "dialog/settings_dialog.h"
#include "direct/direct_mode.h"
#include "server/server_reception.h"
#include "server/server_session.h"
#include "shell/window_rules.h"
#include "store/file_io.h"
#include "text/ansi.h"

namespace vel {

namespace {

// When the optional arguments are left out, the control is enabled and gets an empty shortcut.
void SetUp(Control& c, std::string_view text, bool enabled = true, std::string_view shortcut = {}) {
  c.SetText(text);
  c.SetEnabled(enabled);
  c.SetShortcut(shortcut);
}

}  // namespace

// Each array is one larger than its highest used index. Slot 0 of Toolbar1, n and mnuFastMes is
// never set up, so buttons run 1 to 6, people 1 to 9 and phrases 1 to 12. The three main-menu
// separators use slots 0 to 2.
Form1::Form1(Platform platform)
    : p(std::move(platform)),
      Toolbar1(MakeControlArray<7>("Toolbar1", ControlKind::kToolButton)),
      mnuMainSeparators(MakeControlArray<3>("mnuMainSeparator", ControlKind::kSeparator)),
      n(MakeControlArray<10>("n", ControlKind::kMenuItem)),
      mnuFastMes(MakeControlArray<13>("mnuFastMes", ControlKind::kMenuItem)) {
  Caption.SetText("Сетевое общение - Работа через сервер"_ansi);

  // The boxes enforce the limits themselves: the own name holds at most 20 characters and the
  // phrase box Text3 at most 400.
  Text1.SetMaxLength(20);
  Text1.SetText("VY Torvo");
  Combo1.AddItem("Всем"_ansi);
  Combo1.AddItem("Компьютеру"_ansi);
  // The recipient-computer box accepts typed entries but is hidden at start.
  Combo2.SetEditable(true);
  Combo2.SetVisible(false);
  Text3.SetMaxLength(400);
  SetUp(Command1, "Послать"_ansi, false);
  Label1.SetText("Введите своё имя--------------->"_ansi);
  Label2.SetText("Кому послать сообщение--->"_ansi);
  Label3.SetText("Напишите сюда вашу фразу:"_ansi);
  Label4.SetText("Это весь ваш разговор:"_ansi);
  Label5.SetText("И нажмите кнопку---------------->"_ansi);
  Frame1.SetText("Параметры:"_ansi);
  Frame2.SetText("Разговор:"_ansi);
  SBar.SetText("Главный компьютер должен быть включён. Необходимо соединение с ним."_ansi);

  // Send (here, Command1 and mnuSend) and Disconnect start disabled, which matches the
  // not-connected start. Connect, Settings and button 6 are usable at once.
  SetUp(Toolbar1[1], "   Послать   "_ansi, false);
  Toolbar1[1].SetPicture(1);
  SetUp(Toolbar1[2], "   Соединить   "_ansi);
  Toolbar1[2].SetPicture(2);
  SetUp(Toolbar1[3], "Отсоединить"_ansi, false);
  Toolbar1[3].SetPicture(4);
  SetUp(Toolbar1[4], "Настройки"_ansi);
  Toolbar1[4].SetPicture(3);
  // Slot 5 is replaced by a plain separator after being made as a button, so Toolbar1_ButtonClick
  // finds no case for index 5.
  Toolbar1[5] = Control("Toolbar1", ControlKind::kSeparator, 5);
  SetUp(Toolbar1[6], "Свернуть"_ansi);
  Toolbar1[6].SetPicture(5);

  SetUp(mnuMain, "Главное меню"_ansi);
  SetUp(mnuInstant, "Режим быстрых сообщений"_ansi, true, "Ctrl+F");
  SetUp(mnuSend, "Послать сообщение"_ansi, false, "Ctrl+S");
  SetUp(mnuConnect, "Присоединиться к серверу"_ansi, true, "Ctrl+C");
  SetUp(mnuDisconnect, "Отсоединиться от сервера"_ansi, false, "Ctrl+D");
  SetUp(mnuExit, "Выйти из программы"_ansi, true, "Ctrl+Q");

  SetUp(MnuHided, "Приват"_ansi);
  for (int k = 1; k <= 9; ++k) {
    SetUp(n[k], std::string("Человек №"_ansi) + std::to_string(k), true, "F" + std::to_string(k));
  }
  SetUp(nComp, "Послать сообщение компьютеру"_ansi, true, "F11");
  SetUp(nAll, "Послать сообщения всем"_ansi, true, "F12");

  SetUp(mnuFastMesAll, "Быстрые сообщения"_ansi);
  // All twelve slots are set up first, so the separator assignment below must come after this
  // loop. It overwrites that slot, discarding its text and its Ctrl+F shortcut.
  for (int k = 1; k <= 12; ++k) {
    SetUp(mnuFastMes[k], std::string("Сообщение №"_ansi) + std::to_string(k), true,
          "Ctrl+F" + std::to_string(k));
  }
  mnuFastMes[kFastSeparatorSlot] = Control("mnuFastMes", ControlKind::kSeparator, kFastSeparatorSlot);

  SetUp(mnuAdvanced, "Дополнительно"_ansi);
  SetUp(mnuTextClear, "Очистить текст разговора"_ansi);
  SetUp(mnuGetAllText, "Получить полный текст разговора"_ansi, false);

  p.wsk.SetListener(this);
  p.UDPWsk.SetListener(this);
  p.tray.SetListener(this);
  p.window.SetListener(this);
  const std::pair<Timer*, int> timers[] = {{&p.Timer1, kTimer1Interval},
                                           {&p.Timer2, kTimer2Interval},
                                           {&p.Timer3, kTimer3Interval},
                                           {&p.AppendTimer, kAppendTimerInterval}};
  // Timer2, Timer3 and AppendTimer receive their intervals but stay off. The notice and discovery
  // timers are not touched here at all.
  for (auto [timer, interval] : timers) {
    timer->SetListener(this);
    timer->SetInterval(interval);
    timer->SetEnabled(timer == &p.Timer1);  // the reconnect timer runs from creation
  }
}

// Items appear in vector order. The private menu lists the nine people, its separator, then the
// computer and everybody items. The fast menu keeps the separator slot in its place among the
// phrases.
std::vector<MenuLayout> Form1::Menus() {
  MenuLayout main{&mnuMain,
                  {&mnuInstant, &mnuMainSeparators[0], &mnuSend, &mnuMainSeparators[1], &mnuConnect,
                   &mnuDisconnect, &mnuMainSeparators[2], &mnuExit}};
  MenuLayout hided{&MnuHided, {}};
  for (int k = 1; k <= 9; ++k) hided.items.push_back(&n[k]);
  hided.items.insert(hided.items.end(), {&MnuHidedSeparator, &nComp, &nAll});
  MenuLayout fast{&mnuFastMesAll, {}};
  for (int k = 1; k <= 12; ++k) fast.items.push_back(&mnuFastMes[k]);
  MenuLayout advanced{&mnuAdvanced, {&mnuTextClear, &mnuGetAllText}};
  return {main, hided, fast, advanced};
}

// Toolbar1[0] is skipped because it is never set up. Menu headers, items and separators all come
// from Menus, so the list covers every menu entry. The pointers stay valid only while the form
// lives.
std::vector<Control*> Form1::AllControls() {
  std::vector<Control*> all = {&Caption, &Text1,  &Combo1, &Combo2, &Text3,  &Command1,
                               &Label1,  &Label2, &Label3, &Label4, &Label5, &Frame1,
                               &Frame2,  &Line1,  &Line2,  &SBar,   &ProBar};
  for (std::size_t i = 1; i < Toolbar1.size(); ++i) all.push_back(&Toolbar1[i]);
  for (MenuLayout& m : Menus()) {
    all.push_back(m.menu);
    all.insert(all.end(), m.items.begin(), m.items.end());
  }
  return all;
}

// Only records the request. The revision rises on every call, so asking twice for the same control
// still differs from the previous request for anyone comparing revisions.
void Form1::SetFocusTo(const Control& control) {
  focus_request_ = &control;
  ++focus_revision_;
}

// The name is resolved against the program directory held in the platform, through
// ProgramFilePath.
std::string Form1::ProgramFile(std::string_view name) const {
  return ProgramFilePath(p.program_directory, name);
}

bool Form1::OnCloseRequest() { return CloseSequence(*this, CloseSource::kRequest); }

void Form1::OnResize() { ResizeRule(*this); }

void Form1::OnTrayClick() { RestoreFromTray(*this); }

// Only the four timers the constructor registers have cases; any other id does nothing.
void Form1::OnTimer(TimerId id) {
  switch (id) {
    case TimerId::kTimer1:
      ReconnectTick(*this);
      break;
    case TimerId::kTimer2:
      TypingSpeedTick(*this);
      break;
    case TimerId::kTimer3:
      TypingMeterTick(*this);
      break;
    case TimerId::kAppendTimer:
      AppendTimerTick(*this);
      break;
  }
}

void Form1::OnUdpDataArrival() { ReceiveDirectDatagram(*this); }

void Form1::OnTcpConnect() { OnServerConnected(*this); }

void Form1::OnTcpClose() { OnServerClosed(*this); }

void Form1::OnTcpError() { OnServerError(*this); }

void Form1::OnTcpDataArrival() { ReceiveServerData(*this); }

void Form1::OnTcpSendProgress(std::int32_t sent, std::int32_t remaining) {
  OnSendProgress(*this, sent, remaining);
}

void Form1::OnTcpSendComplete() { OnSendComplete(*this); }

void Form1::OnUdpSendResult(bool sent) { DirectSendFinished(*this, sent); }

// The indices follow the constructor's layout: 1 send, 2 connect, 3 disconnect, 4 settings, 6
// window close request. Index 5 holds the separator and 0 is unused, so both fall to default.
void Form1::Toolbar1_ButtonClick(int index) {
  switch (index) {
    case 1:
      SendTypedLine(*this);
      break;
    case 2:
      ConnectToServer(*this);
      break;
    case 3:
      DisconnectFromServer(*this);
      break;
    case 4:
      OpenSettingsDialog(*this);
      break;
    case 6:
      p.window.RequestClose();
      break;
    default:
      break;
  }
}

// People and fast phrases are matched by control name and pass their own index, so one branch
// serves every slot of n and of mnuFastMes. Other items are matched by address against the table,
// and an item found in neither does nothing.
void Form1::Menu_Click(const Control& item) {
  if (item.Name() == "n") {
    n_Click(item.Index());
  } else if (item.Name() == "mnuFastMes") {
    mnuFastMes_Click(item.Index());
  } else {
    const std::pair<const Control*, void (Form1::*)()> handlers[] = {
        {&mnuInstant, &Form1::mnuInstant_Click},   {&mnuSend, &Form1::mnuSend_Click},
        {&mnuConnect, &Form1::mnuConnect_Click},   {&mnuDisconnect, &Form1::mnuDisconnect_Click},
        {&mnuExit, &Form1::mnuExit_Click},         {&nComp, &Form1::nComp_Click},
        {&nAll, &Form1::nAll_Click},               {&mnuTextClear, &Form1::mnuTextClear_Click},
        {&mnuGetAllText, &Form1::mnuGetAllText_Click},
    };
    for (auto [control, handler] : handlers) {
      if (control == &item) (this->*handler)();
    }
  }
}

void Form1::mnuExit_Click() { p.window.RequestClose(); }

void Form1::mnuSend_Click() { SendTypedLine(*this); }

void Form1::mnuInstant_Click() { ToggleMode(*this); }

void Form1::mnuConnect_Click() { ConnectToServer(*this); }

void Form1::mnuDisconnect_Click() { DisconnectFromServer(*this); }

void Form1::mnuGetAllText_Click() { RequestFullText(*this); }

void Form1::n_Click(int k) { SelectParticipant(*this, k); }

void Form1::nComp_Click() { SelectServerComputer(*this); }

void Form1::nAll_Click() { SelectEverybody(*this); }

void Form1::mnuFastMes_Click(int slot) { ChooseFastPhrase(*this, slot); }

void Form1::Text1_KeyPress(int key) { OwnNameKeyPress(*this, key); }

void Form1::Text1_LostFocus() { AnnounceOwnName(*this); }

void Form1::Combo1_GotFocus() { RecipientBoxGotFocus(*this); }

void Form1::Combo1_KeyPress() { RecipientBoxKeyPress(*this); }

void Form1::Combo1_LostFocus() { RecipientBoxLostFocus(*this); }

void Form1::Combo2_LostFocus() { RememberRecipientComputer(*this); }

void Form1::frmAbout_Check_Click(int number) { SettingsCheckClicked(*this, number); }

void Form1::frmAbout_Command1_Click() { AddBlackListEntry(*this); }

void Form1::frmAbout_Command2_Click() { RemoveBlackListEntry(*this); }

void Form1::frmAbout_cmdOK_Click() { ApplySettingsDialog(*this); }

void Form1::frmAbout_Close() { UnloadSettingsDialog(*this); }

void Form1::frmAbout_picIcon_DblClick() { ShowNetworkDiagnostics(*this); }

void Form1::frmAbout_Text1_DblClick() { ShowAuthorship(*this); }

// The recipient label doubles as the mode switch: a beep, then the same toggle as mnuInstant.
void Form1::Label2_Click() {
  p.sound.Beep();
  ToggleMode(*this);
}

void Form1::mnuTextClear_Click() { ClearConversation(*this); }

void Form1::Command1_Click() { SendTypedLine(*this); }

// The box stores the text before the handlers run, so MessageBoxChanged and SanitizeOwnName see
// the edit; any other box only keeps the text.
void Form1::OnTextEdited(Control& box, std::string_view text) {
  box.SetText(text);
  if (&box == &Text3) MessageBoxChanged(*this);
  if (&box == &Text1) SanitizeOwnName(*this);
}

void Form1::Text3_KeyPress(int key) { MessageBoxKeyPress(*this, key); }

void Form1::Text3_GotFocus() { MessageBoxGotFocus(*this); }

void Form1::Text4_GotFocus() { ConversationGotFocus(*this); }

}  // namespace vel
