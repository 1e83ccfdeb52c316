#include "server/server_session.h"

#include <limits>
#include <string>

#include "discovery/discovery_state.h"
#include "discovery/room_choice.h"
#include "notify/arrival_notifier.h"
#include "notify/status_line.h"
#include "protocol/frame_protocol.h"
#include "server/room_join.h"
#include "text/ansi.h"
#include "text/numbers.h"

namespace vel {

namespace {

constexpr std::string_view kClosedText = "Связь с сервером разорвана. Нужно заново присоединиться."_ansi;
constexpr std::string_view kErrorText = "Ошибка. Связь с сервером разорвана. Нужно заново присоединиться."_ansi;
constexpr std::string_view kDisconnectedText =
    "Связь с сервером разорвана. Нужно заново присоединиться к серверу."_ansi;

bool Connected(const Form1& form) { return form.p.wsk.State() == TcpSocket::kConnected; }

void PrepareAttempt(Form1& form) {
  TcpSocket& wsk = form.p.wsk;
  wsk.Close();
  wsk.PrepareClient();
  // a found room is connected to at its resolved address: its .local name may not resolve here
  form.server.attempt_room = RoomTarget(form);
  if (form.server.attempt_room) {
    wsk.SetRemoteHost(form.server.attempt_room->address);
    wsk.SetRemotePort(form.server.attempt_room->port);
  } else {
    wsk.SetRemoteHost(form.settings.RemNetName);
    wsk.SetRemotePort(form.settings.RemNetPort);
  }
  form.server.ServerStream = FrameSplitter(kServerStreamLimit);  // a new connection, a new stream
}

void StartAttempt(Form1& form) {
  if (!form.p.wsk.Connect()) {
    form.p.dialogs.MessageBox(
        "Ошибка. Не удаётся соединиться с указанным сервером. Скорее всего неправильно "
                    "указан IP адрес сервера, или такого сервера не существует."_ansi,
        "Не удаётся найти сервер"_ansi, MessageIcon::kCritical, MessageButtons::kOk);
  }
}

void ConnectionLost(Form1& form, std::string_view status) {
  form.p.wsk.Close();
  form.server.ServerStream = FrameSplitter(kServerStreamLimit);
  ShowDisconnectedState(form, status);
}

// Hands `frames` (each with its terminator) to the socket with SendInProgress set; false when the
// socket refuses them, in which case SendInProgress is clear again (nothing is on its way).
bool SendFrames(Form1& form, const std::string& frames) {
  form.server.SendInProgress = true;
  if (form.p.wsk.SendText(frames)) return true;
  form.server.SendInProgress = false;
  return false;
}

void AnnounceName(Form1& form, const std::string& name) {
  if (SendFrames(form, WithTerminator(NameAnnouncementBody(name)))) form.server.LastAnnouncedName = name;
}

// While a line is on its way nothing else is sent and the name stays as announced.
void SetLineInFlight(Form1& form, bool in_flight) {
  form.SetSendControlsEnabled(!in_flight);
  form.Text1.SetEnabled(!in_flight);
}

}  // namespace

bool BeginLineSend(Form1& form) {
  form.server.SendInProgress = true;
  if (Connected(form)) return true;
  ReconnectTick(form);
  return false;
}

bool SendLine(Form1& form, const std::string& name, std::string line_body) {
  // A name not yet announced on this connection (edited while the box kept the focus, or left
  // while an earlier send was under way) goes ahead of the line in the same write: the server
  // takes lines only under the name their connection announced.
  const bool announce = name != form.server.LastAnnouncedName;
  std::string frames = WithTerminator(std::move(line_body));
  if (announce) frames = WithTerminator(NameAnnouncementBody(name)) + frames;
  if (!SendFrames(form, frames)) {
    // Nothing is on its way, so nothing would ever re-enable the controls; the connection counts
    // as broken.
    SetLineInFlight(form, false);
    OnServerError(form);
    return false;
  }
  if (announce) form.server.LastAnnouncedName = name;
  ShowStatus(form, "Отправка сообщения..."_ansi);
  SetLineInFlight(form, true);
  return true;
}

void ConnectToServer(Form1& form) {
  PrepareAttempt(form);
  StartAttempt(form);
}

void ReconnectTick(Form1& form) {
  // no server name and no room to join without the user: an attempt to no name would only fail
  if (RoomsAwaitChoice(form)) {
    ShowStatus(form, AwaitedRoomText(form));
    return;
  }
  PrepareAttempt(form);
  if (form.server.attempt_room) {
    ShowStatus(form, RoomStatusText(ChooseRoom(form.discovery.rooms, form.discovery.remembered),
                                    form.discovery.remembered));
  } else {
    ShowStatus(form, "Вы не подключены к серверу. Пытаюсь соединиться..."_ansi);
  }
  StartAttempt(form);
  form.p.Timer1.SetEnabled(false);
}

void DisconnectFromServer(Form1& form) { ConnectionLost(form, kDisconnectedText); }

void OnServerConnected(Form1& form) {
  if (!Connected(form)) return;
  ShowConnectedState(form);
  if (form.server.attempt_room) {
    const FoundRoom& room = *form.server.attempt_room;
    RememberRoom(form, room);
    ShowStatus(form, std::string("Связь с сервером установлена: комната «"_ansi) + room.name +
                         std::string("» на "_ansi) + room.computer +
                         std::string(". Можете обмениваться сообщениями."_ansi));
  }
  if (!form.Text1.Text().empty()) AnnounceName(form, form.Text1.Text());
  NotifyConnected(form);
}

void OnServerClosed(Form1& form) { ConnectionLost(form, kClosedText); }

void OnServerError(Form1& form) { ConnectionLost(form, kErrorText); }

void OnSendProgress(Form1& form, std::int32_t sent, std::int32_t remaining) {
  const double total = static_cast<double>(sent) + static_cast<double>(remaining);
  if (total == 0) return;
  if (auto value = RoundHalfEven(sent / total * 100, std::numeric_limits<int>::min(),
                                 std::numeric_limits<int>::max())) {
    form.ProBar.SetValue(static_cast<int>(*value));
  }
}

void OnSendComplete(Form1& form) {
  form.server.SendInProgress = false;
  SetLineInFlight(form, false);
  ShowStatus(form, "Отправка сообщения завершена."_ansi);
  form.p.Timer2.SetEnabled(true);
}

void AnnounceOwnName(Form1& form) {
  if (!Connected(form) || form.server.SendInProgress) return;
  const std::string& name = form.Text1.Text();
  if (name.empty() || name == form.server.LastAnnouncedName) return;
  AnnounceName(form, name);
}

void RequestFullText(Form1& form) {
  const MessageAnswer answer = form.p.dialogs.MessageBox(
      "ВНИМАНИЕ, все приватные сообщения будут удалены. Вы уверены, что хотите получить "
                  "полный текст разговора?"_ansi,
      "Получение полного текста разговора"_ansi, MessageIcon::kQuestion,
      MessageButtons::kYesNo);
  if (answer != MessageAnswer::kYes || !Connected(form)) return;
  if (form.server.SendInProgress) {
    form.p.dialogs.MessageBox(
        "В данный момент программа отправляет информацию. Попытайтесь получить полный "
                    "текст разговора заново."_ansi,
        "Сетевой канал занят, попытайтесь заново"_ansi, MessageIcon::kExclamation,
        MessageButtons::kOk);
    return;
  }
  SendFrames(form, WithTerminator(FullTextRequestBody()));
}

void ShowConnectedState(Form1& form) {
  form.Toolbar1[kConnectButton].SetEnabled(false);
  form.mnuConnect.SetEnabled(false);
  form.SetSendControlsEnabled(true);
  form.Toolbar1[kDisconnectButton].SetEnabled(true);
  form.mnuDisconnect.SetEnabled(true);
  form.mnuGetAllText.SetEnabled(true);
  form.p.Timer1.SetEnabled(false);
  ShowStatus(form, "Связь с сервером установлена. Можете обмениваться сообщениями."_ansi);
}

void ShowDisconnectedState(Form1& form, std::string_view status) {
  form.Toolbar1[kConnectButton].SetEnabled(true);
  form.mnuConnect.SetEnabled(true);
  if (!IsOn(form.settings.InstantMode)) form.SetSendControlsEnabled(false);
  form.Toolbar1[kDisconnectButton].SetEnabled(false);
  form.mnuDisconnect.SetEnabled(false);
  form.mnuGetAllText.SetEnabled(false);
  form.p.Timer1.SetEnabled(true);
  ShowStatus(form, status);
}

}  // namespace vel
