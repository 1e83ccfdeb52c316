#include "server/room_join.h"

#include <string>

#include "discovery/room_choice.h"
#include "notify/status_line.h"
#include "server/server_session.h"
#include "text/ansi.h"

namespace vel {

namespace {

bool Connected(const Form1& form) { return form.p.wsk.State() == TcpSocket::kConnected; }

bool WaitsForUser(RoomVerdict verdict) {
  return verdict == RoomVerdict::kSeveral || verdict == RoomVerdict::kMovedRoom ||
         verdict == RoomVerdict::kRememberedMissing;
}

}  // namespace

std::optional<FoundRoom> RoomTarget(const Form1& form) {
  if (!form.settings.RemNetName.empty()) return std::nullopt;
  const RoomChoice choice = ChooseRoom(form.discovery.rooms, form.discovery.remembered);
  if (choice.verdict != RoomVerdict::kJoin) return std::nullopt;
  return *choice.room;
}

bool RoomsAwaitChoice(const Form1& form) {
  if (!form.settings.RemNetName.empty()) return false;
  const RoomVerdict verdict = ChooseRoom(form.discovery.rooms, form.discovery.remembered).verdict;
  // a room that stopped is announced again when it starts: the next attempt after that joins it
  const bool remembered_away =
      verdict == RoomVerdict::kNone && form.discovery.available && !form.discovery.remembered.empty();
  return WaitsForUser(verdict) || remembered_away;
}

std::string AwaitedRoomText(const Form1& form) {
  const DiscoveryState& d = form.discovery;
  const RoomChoice choice = ChooseRoom(d.rooms, d.remembered);
  if (choice.verdict != RoomVerdict::kNone) return RoomStatusText(choice, d.remembered);
  return std::string("Запомненная комната «"_ansi) + d.remembered.name + std::string("» на "_ansi) +
         d.remembered.computer + std::string(" не найдена; жду, когда она появится в сети."_ansi);
}

void DiscoveryTimerTick(Form1& form) {
  form.p.DiscoveryTimer.SetEnabled(false);
  if (!form.settings.RemNetName.empty() || Connected(form)) return;
  const RoomChoice choice = ChooseRoom(form.discovery.rooms, form.discovery.remembered);
  if (choice.verdict == RoomVerdict::kNone) return;
  ShowStatus(form, RoomStatusText(choice, form.discovery.remembered));
  if (choice.verdict == RoomVerdict::kJoin) ConnectToServer(form);
}

void JoinChosenRoom(Form1& form) {
  // the chosen room is listed, so found: the guard only keeps an attempt from going to no name
  const std::optional<FoundRoom> target = RoomTarget(form);
  if (!target) return;
  if (Connected(form)) {
    const std::optional<FoundRoom>& now = form.server.attempt_room;
    if (now && now->address == target->address && now->port == target->port) return;
    // chosen while in another room: the user asked for this one, so the client moves now rather
    // than staying where it is without a word until the connection next drops
    DisconnectFromServer(form);
  }
  ConnectToServer(form);
}

void RoomsChanged(Form1& form) {
  // before the look for rooms is over, its end tells what was found
  if (form.p.DiscoveryTimer.Enabled()) return;
  if (!form.settings.RemNetName.empty() || Connected(form)) return;
  const RoomChoice choice = ChooseRoom(form.discovery.rooms, form.discovery.remembered);
  if (WaitsForUser(choice.verdict)) ShowStatus(form, RoomStatusText(choice, form.discovery.remembered));
}

}  // namespace vel
