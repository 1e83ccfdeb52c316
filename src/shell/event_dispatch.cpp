/*
 * Routes each platform event and each user action on the form to the core function that owns what
 * it changes, always passing the shared Form1. Construction makes the dispatcher the listener of
 * both sockets, the tray, the window, the discovery service and six timers, and builds the table
 * of menu controls and handlers that Menu_Click searches. Socket, tray, timer and discovery
 * callbacks run inside Deliver, so the after_event hook follows each one. Window close and resize
 * callbacks and the control handlers call the core directly, without the hook.
 */
#include "shell/event_dispatch.h"

#include <utility>

#include "compose/mode_switch.h"
#include "compose/recipients.h"
#include "compose/send.h"
#include "conversation/commands.h"
#include "dialog/settings_dialog.h"
#include "dialog/stored_settings.h"
#include "direct/direct_mode.h"
#include "discovery/discovery_state.h"
#include "notify/arrival_notifier.h"
#include "notify/window_raise.h"
#include "server/participant_list.h"
#include "server/room_join.h"
#include "server/server_reception.h"
#include "server/server_session.h"
#include "shell/window_rules.h"

namespace vel {

EventDispatcher::EventDispatcher(Form1& form, std::function<void()> after_event)
    : form_(form), after_event_(std::move(after_event)) {
  // Replaces the listener each platform part holds, including the ones the form registers for
  // itself when it is made, so from here on events reach the core through this object.
  Listen(this);

  // Binds a parameterless member handler to this dispatcher, so the fixed items and the indexed
  // items below share one closure type in the table.
  const auto on = [this](void (EventDispatcher::*handler)()) {
    return [this, handler] { (this->*handler)(); };
  };
  // Entries are matched by address, so each key must be a member of the form the dispatcher refers
  // to, and that form must outlive the dispatcher.
  menu_handlers_ = {
      {&form_.mnuInstant, on(&EventDispatcher::mnuInstant_Click)},
      {&form_.mnuSend, on(&EventDispatcher::mnuSend_Click)},
      {&form_.mnuConnect, on(&EventDispatcher::mnuConnect_Click)},
      {&form_.mnuDisconnect, on(&EventDispatcher::mnuDisconnect_Click)},
      {&form_.mnuExit, on(&EventDispatcher::mnuExit_Click)},
      {&form_.nComp, on(&EventDispatcher::nComp_Click)},
      {&form_.nAll, on(&EventDispatcher::nAll_Click)},
      {&form_.mnuTextClear, on(&EventDispatcher::mnuTextClear_Click)},
      {&form_.mnuGetAllText, on(&EventDispatcher::mnuGetAllText_Click)},
      {&form_.mnuHistory, on(&EventDispatcher::mnuHistory_Click)},
  };
  // Only n[1] to n[9] get entries, each passing its own number; n[0] has no handler.
  for (int k = 1; k <= 9; ++k) menu_handlers_.emplace_back(&form_.n[k], [this, k] { n_Click(k); });
  for (int slot = 1; slot <= 12; ++slot) {
    // The slot that holds the fast-phrase separator gets no entry, so choosing it finds no match;
    // every other slot from 1 to 12 passes its number.
    if (slot == kFastSeparatorSlot) continue;
    menu_handlers_.emplace_back(&form_.mnuFastMes[slot], [this, slot] { mnuFastMes_Click(slot); });
  }
}

// The parts are left with no listener at all, not with the form's earlier registrations.
EventDispatcher::~EventDispatcher() { Listen(nullptr); }

void EventDispatcher::Listen(EventDispatcher* listener) {
  Platform& p = form_.p;
  p.wsk.SetListener(listener);
  p.UDPWsk.SetListener(listener);
  p.tray.SetListener(listener);
  p.window.SetListener(listener);
  p.mdns.SetListener(listener);
  for (Timer* timer : {&p.Timer1, &p.Timer2, &p.Timer3, &p.AppendTimer, &p.NoticeTimer, &p.DiscoveryTimer}) {
    timer->SetListener(listener);
  }
}

// The window shows its own changes, so close and resize skip Deliver. The close is accepted only
// when CloseSequence returns true.
bool EventDispatcher::OnCloseRequest() { return CloseSequence(form_, CloseSource::kRequest); }

void EventDispatcher::OnResize() { ResizeRule(form_); }

void EventDispatcher::OnTrayClick() {
  Deliver([&] { RestoreFromTray(form_); });
}

void EventDispatcher::OnTimer(TimerId id) {
  Deliver([&] { TimerTick(id); });
}

void EventDispatcher::TimerTick(TimerId id) {
  switch (id) {
    case TimerId::kTimer1:
      ReconnectTick(form_);
      break;
    case TimerId::kTimer2:
      TypingSpeedTick(form_);
      break;
    case TimerId::kTimer3:
      TypingMeterTick(form_);
      break;
    case TimerId::kAppendTimer:
      AppendTimerTick(form_);
      break;
    case TimerId::kNoticeTimer:
      ReleaseHeldNotice(form_);
      break;
    case TimerId::kDiscoveryTimer:
      DiscoveryTimerTick(form_);
      break;
  }
}

void EventDispatcher::OnUdpDataArrival() {
  Deliver([&] { ReceiveDirectDatagram(form_); });
}

void EventDispatcher::OnTcpConnect() {
  Deliver([&] { OnServerConnected(form_); });
}

void EventDispatcher::OnTcpClose() {
  Deliver([&] { OnServerClosed(form_); });
}

void EventDispatcher::OnTcpError() {
  Deliver([&] { OnServerError(form_); });
}

void EventDispatcher::OnTcpDataArrival() {
  Deliver([&] { ReceiveServerData(form_); });
}

void EventDispatcher::OnTcpSendProgress(std::int32_t sent, std::int32_t remaining) {
  Deliver([&] { OnSendProgress(form_, sent, remaining); });
}

void EventDispatcher::OnTcpSendComplete() {
  Deliver([&] { OnSendComplete(form_); });
}

void EventDispatcher::OnUdpSendResult(bool sent) {
  Deliver([&] { DirectSendFinished(form_, sent); });
}

void EventDispatcher::OnUdpNameLookedUp(const std::string& name) {
  Deliver([&] { DirectNameLookedUp(form_, name); });
}

// The service is stored before the views refresh, so they read the updated lists. A room refreshes
// both room views; any other kind refreshes only the classmates view.
void EventDispatcher::OnServiceFound(ServiceKind kind, const FoundService& service) {
  Deliver([&] {
    TakeFoundService(form_, kind, service);
    if (kind == ServiceKind::kRoom) {
      RoomsChanged(form_);
      RoomsFoundChanged(form_);
    } else {
      RefreshClassmates(form_);
    }
  });
}

// Works like OnServiceFound: the service named by key and interface is dropped, then the same
// views are refreshed.
void EventDispatcher::OnServiceGone(ServiceKind kind, const std::string& key, std::int32_t iface) {
  Deliver([&] {
    TakeGoneService(form_, kind, key, iface);
    if (kind == ServiceKind::kRoom) {
      RoomsChanged(form_);
      RoomsFoundChanged(form_);
    } else {
      RefreshClassmates(form_);
    }
  });
}

void EventDispatcher::OnDiscoveryAvailable(bool available) {
  Deliver([&] {
    SetDiscoveryAvailable(form_, available);
    RoomsFoundChanged(form_);
    RefreshClassmates(form_);
  });
}

// Toolbar clicks do not go through Deliver, so after_event does not run. An index without a named
// button is ignored.
void EventDispatcher::Toolbar1_ButtonClick(int index) {
  switch (index) {
    case kSendButton:
      SendTypedLine(form_);
      break;
    case kConnectButton:
      ConnectToServer(form_);
      break;
    case kDisconnectButton:
      DisconnectFromServer(form_);
      break;
    case kSettingsButton:
      OpenSettingsDialog(form_);
      break;
    case kCloseButton:
      form_.p.window.RequestClose();
      break;
    default:
      break;
  }
}

// Scans the whole table without stopping. Each control was entered once, so at most one handler
// runs, and an item with no entry does nothing.
void EventDispatcher::Menu_Click(const Control& item) {
  for (const auto& [control, handler] : menu_handlers_) {
    if (control == &item) handler();
  }
}
void EventDispatcher::mnuExit_Click() { form_.p.window.RequestClose(); }

void EventDispatcher::mnuSend_Click() { SendTypedLine(form_); }

void EventDispatcher::mnuInstant_Click() { ToggleMode(form_); }

void EventDispatcher::mnuConnect_Click() { ConnectToServer(form_); }

void EventDispatcher::mnuDisconnect_Click() { DisconnectFromServer(form_); }

void EventDispatcher::mnuGetAllText_Click() { RequestFullText(form_); }

void EventDispatcher::mnuHistory_Click() { ShowHistoryFiles(form_); }

void EventDispatcher::n_Click(int k) { SelectParticipant(form_, k); }

void EventDispatcher::nComp_Click() { SelectServerComputer(form_); }

void EventDispatcher::nAll_Click() { SelectEverybody(form_); }

void EventDispatcher::mnuFastMes_Click(int slot) { ChooseFastPhrase(form_, slot); }

void EventDispatcher::Text1_KeyPress(int key) { OwnNameKeyPress(form_, key); }

// The name is announced first, and UpdateOwnAnnouncement runs after it on the same name.
void EventDispatcher::Text1_LostFocus() {
  AnnounceOwnName(form_);
  UpdateOwnAnnouncement(form_);
}

void EventDispatcher::Combo1_GotFocus() { RecipientBoxGotFocus(form_); }

void EventDispatcher::Combo1_KeyPress() { RecipientBoxKeyPress(form_); }

void EventDispatcher::Combo1_LostFocus() { RecipientBoxLostFocus(form_); }

void EventDispatcher::Combo2_LostFocus() { RememberRecipientComputer(form_); }

void EventDispatcher::frmAbout_Check_Click(int number) { SettingsCheckClicked(form_, number); }

void EventDispatcher::frmAbout_Command1_Click() { AddBlackListEntry(form_); }

void EventDispatcher::frmAbout_Command2_Click() { RemoveBlackListEntry(form_); }

void EventDispatcher::frmAbout_CommandFind_Click() { FindRooms(form_); }

void EventDispatcher::frmAbout_cmdOK_Click() { ApplySettingsDialog(form_); }

void EventDispatcher::frmAbout_Close() { UnloadSettingsDialog(form_); }

void EventDispatcher::frmAbout_picIcon_DblClick() { ShowNetworkDiagnostics(form_); }

void EventDispatcher::frmAbout_Text1_DblClick() { ShowAuthorship(form_); }

// Clicking the recipient label beeps, then switches working mode exactly as mnuInstant does.
void EventDispatcher::Label2_Click() {
  form_.p.sound.Beep();
  ToggleMode(form_);
}

void EventDispatcher::mnuTextClear_Click() { ClearConversation(form_); }

void EventDispatcher::Command1_Click() { SendTypedLine(form_); }

// The box takes the new text before any handler runs, so MessageBoxChanged and SanitizeOwnName
// read the edited value.
void EventDispatcher::OnTextEdited(Control& box, std::string_view text) {
  box.SetText(text);
  if (&box == &form_.Text3) MessageBoxChanged(form_);
  if (&box == &form_.Text1) SanitizeOwnName(form_);
}

// The room list and the recipient-computer box hand the index to their handlers instead of storing
// it here. Every other box records the choice itself, with -1 meaning none.
void EventDispatcher::OnListIndexChosen(Control& box, int index) {
  if (&box == &form_.frmAbout.ListRooms) {
    RoomRowChosen(form_, index);
  } else if (&box == &form_.Combo2) {
    ChooseRecipientEntry(form_, index);
  } else {
    box.SetListIndex(index);
  }
}

// Only the state is stored here; the meaning of the tick is handled by the click event that
// follows.
void EventDispatcher::OnCheckBoxToggled(Control& box, bool checked) { box.SetChecked(checked); }

void EventDispatcher::frmAbout_Listen_Click(const Control& path_box) { ListenToSoundFile(form_, path_box); }

void EventDispatcher::Text3_KeyPress(int key) { MessageBoxKeyPress(form_, key); }

void EventDispatcher::Text3_GotFocus() { MessageBoxGotFocus(form_); }

void EventDispatcher::Text4_KeyPress() { ConversationKeyPress(form_); }

}  // namespace vel
