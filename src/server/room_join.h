#pragma once
// Joining a room found on the network when no server name is typed: the look for rooms before the
// first attempt, the target of each attempt, and what the status line says about the rooms. With
// a typed server name none of this changes anything.

#include <optional>
#include <string>

#include "form/form1.h"

namespace vel {

// The discovery timer is over: the one room there is (or the remembered one) is joined; rooms
// that wait for the user's choice are named in the status line; with none, the first attempt
// comes with Timer1 as it always did.
void DiscoveryTimerTick(Form1& form);

// The found rooms changed: while not connected and with no server name, a verdict that waits for
// the user is shown. Never connects by itself: the next attempt does.
void RoomsChanged(Form1& form);

// The user chose the remembered room: joined at once when not connected; a connection already
// made is left alone (the choice holds from the next connection).
void JoinChosenRoom(Form1& form);

// The room the next attempt goes to: the chosen found room when no server name is typed and one
// may be joined without asking, none otherwise.
std::optional<FoundRoom> RoomTarget(const Form1& form);

// True when no server name is typed and an attempt could only go nowhere while the network may
// still bring the room: the rooms found wait for the user to choose one, or the room joined
// before is not found now (the discovery service answering).
bool RoomsAwaitChoice(const Form1& form);

// The status line while RoomsAwaitChoice (Windows-1251).
std::string AwaitedRoomText(const Form1& form);

}  // namespace vel
