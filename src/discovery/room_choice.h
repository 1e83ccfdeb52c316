#pragma once
// Which found room, if any, a client with no server name joins by itself, and what the status
// line says about it. A room is joined without the user's choice only when it is the remembered
// one (its name on its computer), or, with nothing remembered, the only room there is: a room of
// the remembered name on another computer, or a new room while the remembered one is missing,
// waits for the user.

#include <cstddef>
#include <string>
#include <vector>

#include "form/found_services.h"

namespace vel {

enum class RoomVerdict { kNone, kJoin, kSeveral, kMovedRoom, kRememberedMissing };

struct RoomChoice {
  RoomVerdict verdict = RoomVerdict::kNone;
  const FoundRoom* room = nullptr;  // kJoin: the one to join; kMovedRoom: the room of that name
  std::size_t count = 0;            // rooms found
};

RoomChoice ChooseRoom(const std::vector<FoundRoom>& rooms, const RoomIdentity& remembered);

// The status line for a choice (Windows-1251); empty for kNone.
std::string RoomStatusText(const RoomChoice& choice, const RoomIdentity& remembered);

}  // namespace vel
