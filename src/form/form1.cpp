/*
 * Builds Form1's controls in their starting state (captions, enabled flags, shortcuts, toolbar
 * pictures) and sets the timer intervals, leaving only Timer1 running. Menus gives the menu bar's
 * order, and AllControls flattens it together with the other controls for the toolkit. SetFocusTo
 * records a focus request along with a revision the toolkit can compare. The control arrays
 * Toolbar1, n and mnuFastMes are read from index 1, so slot 0 stays as MakeControlArray made it.
 */
#include "form/form1.h"

#include <utility>

#include "store/file_io.h"
#include "text/ansi.h"

namespace vel {

ArrivalFeed::~ArrivalFeed() {
  // The field is emptied before the listener is told, so the feed no longer points at it during
  // ArrivalsGone.
  if (ArrivalListener* l = std::exchange(listener, nullptr)) l->ArrivalsGone(*this);
}

namespace {

// An omitted shortcut passes an empty view to SetShortcut.
void SetUp(Control& c, std::string_view text, bool enabled = true, std::string_view shortcut = {}) {
  c.SetText(text);
  c.SetEnabled(enabled);
  c.SetShortcut(shortcut);
}

}  // namespace

Form1::Form1(Platform platform)
    : p(std::move(platform)),
      Toolbar1(MakeControlArray<7>("Toolbar1", ControlKind::kToolButton)),
      mnuMainSeparators(MakeControlArray<3>("mnuMainSeparator", ControlKind::kSeparator)),
      n(MakeControlArray<10>("n", ControlKind::kMenuItem)),
      mnuFastMes(MakeControlArray<13>("mnuFastMes", ControlKind::kMenuItem)) {
  Caption.SetText("Сетевое общение - Работа через сервер"_ansi);

  // Text1 takes at most 20 characters, and Text3 at most 400.
  Text1.SetMaxLength(20);
  Text1.SetText("VY Torvo");
  Combo1.AddItem("Всем"_ansi);
  Combo1.AddItem("Компьютеру"_ansi);
  Combo2.SetEditable(true);
  Combo2.SetVisible(false);
  Text3.SetMaxLength(400);
  // Command1 starts disabled, as do the other two send controls, Toolbar1[kSendButton] and
  // mnuSend.
  SetUp(Command1, "Послать"_ansi, false);
  Label1.SetText("Введите своё имя--------------->"_ansi);
  Label2.SetText("Кому послать сообщение--->"_ansi);
  Label3.SetText("Напишите сюда вашу фразу:"_ansi);
  Label4.SetText("Это весь ваш разговор:"_ansi);
  Label5.SetText("И нажмите кнопку---------------->"_ansi);
  Frame1.SetText("Параметры:"_ansi);
  Frame2.SetText("Разговор:"_ansi);
  SBar.SetText("Главный компьютер должен быть включён. Необходимо соединение с ним."_ansi);

  SetUp(Toolbar1[kSendButton], "   Послать   "_ansi, false);
  Toolbar1[kSendButton].SetPicture(kSendPicture);
  SetUp(Toolbar1[kConnectButton], "   Соединить   "_ansi);
  Toolbar1[kConnectButton].SetPicture(kConnectPicture);
  SetUp(Toolbar1[kDisconnectButton], "Отсоединить"_ansi, false);
  Toolbar1[kDisconnectButton].SetPicture(kDisconnectPicture);
  SetUp(Toolbar1[kSettingsButton], "Настройки"_ansi, true, "Ctrl+O");
  Toolbar1[kSettingsButton].SetPicture(kSettingsPicture);
  // Assigning a whole Control replaces the button in this slot with a separator that keeps the
  // array's name and this index.
  Toolbar1[kToolbarSeparator] = Control("Toolbar1", ControlKind::kSeparator, kToolbarSeparator);
  SetUp(Toolbar1[kCloseButton], "Свернуть"_ansi, true, "Ctrl+M");
  Toolbar1[kCloseButton].SetPicture(kMinimisePicture);

  SetUp(mnuMain, "Главное меню"_ansi);
  SetUp(mnuInstant, "Режим быстрых сообщений"_ansi, true, "Ctrl+F");
  SetUp(mnuSend, "Послать сообщение"_ansi, false, "Ctrl+S");
  SetUp(mnuConnect, "Присоединиться к серверу"_ansi, true, "Ctrl+C");
  SetUp(mnuDisconnect, "Отсоединиться от сервера"_ansi, false, "Ctrl+D");
  SetUp(mnuExit, "Выйти из программы"_ansi, true, "Ctrl+Q");

  SetUp(MnuHided, "Приват"_ansi);
  // Fills n[1]..n[9] with shortcuts F1..F9; k = 3 gives caption "Человек №3" and shortcut "F3".
  for (int k = 1; k <= 9; ++k) {
    SetUp(n[k], "Человек №"_ansi_string + std::to_string(k), true, "F" + std::to_string(k));
  }
  SetUp(nComp, "Послать сообщение компьютеру"_ansi, true, "F11");
  SetUp(nAll, "Послать сообщения всем"_ansi, true, "F12");

  SetUp(mnuFastMesAll, "Быстрые сообщения"_ansi);
  for (int k = 1; k <= 12; ++k) {
    SetUp(mnuFastMes[k], "Сообщение №"_ansi_string + std::to_string(k), true,
          "Ctrl+F" + std::to_string(k));
  }
  mnuFastMes[kFastSeparatorSlot] = Control("mnuFastMes", ControlKind::kSeparator, kFastSeparatorSlot);

  SetUp(mnuAdvanced, "Дополнительно"_ansi);
  SetUp(mnuTextClear, "Очистить текст разговора"_ansi);
  SetUp(mnuGetAllText, "Получить полный текст разговора"_ansi, false);
  SetUp(mnuHistory, "История разговоров..."_ansi);

  // Timer1, Timer2, Timer3, AppendTimer, NoticeTimer and DiscoveryTimer each get their interval
  // here.
  const std::pair<Timer*, int> timers[] = {{&p.Timer1, kTimer1Interval},
                                           {&p.Timer2, kTimer2Interval},
                                           {&p.Timer3, kTimer3Interval},
                                           {&p.AppendTimer, kAppendTimerInterval},
                                           {&p.NoticeTimer, kNoticeTimerInterval},
                                           {&p.DiscoveryTimer, kDiscoveryTimerInterval}};
  for (auto [timer, interval] : timers) {
    timer->SetInterval(interval);
    // The comparison is by address, so only p.Timer1 is enabled and every other timer is
    // explicitly stopped.
    timer->SetEnabled(timer == &p.Timer1);  // the reconnect timer runs from creation
  }
}

// Rebuilt on each call from pointers into this form, so the result stays valid only as long as the
// form does.
std::vector<MenuLayout> Form1::Menus() {
  MenuLayout main{&mnuMain,
                  {&mnuInstant, &mnuMainSeparators[0], &mnuSend, &mnuMainSeparators[1], &mnuConnect,
                   &mnuDisconnect, &mnuMainSeparators[2], &mnuExit}};
  MenuLayout hided{&MnuHided, {}};
  // Items 1..9 go first, then MnuHidedSeparator, nComp and nAll; n[0] never appears.
  for (int k = 1; k <= 9; ++k) hided.items.push_back(&n[k]);
  hided.items.insert(hided.items.end(), {&MnuHidedSeparator, &nComp, &nAll});
  MenuLayout fast{&mnuFastMesAll, {}};
  // Runs over 1..12, so the separator in mnuFastMes takes its place among the items.
  for (int k = 1; k <= 12; ++k) fast.items.push_back(&mnuFastMes[k]);
  MenuLayout advanced{&mnuAdvanced, {&mnuTextClear, &mnuGetAllText, &mnuHistory}};
  return {main, hided, fast, advanced};
}

std::vector<Control*> Form1::AllControls() {
  // Text4 is a ConversationView, not a Control, so it is not listed; frmAbout is listed by its own
  // AllControls instead.
  std::vector<Control*> all = {&Caption, &Text1,  &Combo1, &Combo2, &Text3,  &Command1,
                               &Label1,  &Label2, &Label3, &Label4, &Label5, &Frame1,
                               &Frame2,  &Line1,  &Line2,  &SBar,   &ProBar};
  // Starts at 1, skipping the unused Toolbar1[0].
  for (std::size_t i = 1; i < Toolbar1.size(); ++i) all.push_back(&Toolbar1[i]);
  // The separators come in through Menus, so each appears once, beside its menu's items.
  for (MenuLayout& m : Menus()) {
    all.push_back(m.menu);
    all.insert(all.end(), m.items.begin(), m.items.end());
  }
  return all;
}

void Form1::SetFocusTo(const Control& control) {
  // The revision rises even when the same control is asked for again, so a repeated request is
  // still seen as new.
  focus_request_ = &control;
  ++focus_revision_;
}

void Form1::SetSendControlsEnabled(bool enabled) {
  // The three controls that send the typed line are always switched together.
  for (Control* c : {&Command1, &mnuSend, &Toolbar1[kSendButton]}) c->SetEnabled(enabled);
}

std::string Form1::ProgramFile(std::string_view name) const {
  return ProgramFilePath(p.program_directory, name);
}

}  // namespace vel
