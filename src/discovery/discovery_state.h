#pragma once
// What the network announces, taken into the form's list of rooms and classmates. Each service is
// one entry however many interfaces it is seen on, and goes when the last of them loses it; a
// service whose name, host, address or port fails the gate of found_text.h is never listed. The
// lists are bounded, so a flood of announcements cannot grow memory.

#include <cstddef>
#include <cstdint>
#include <string>

#include "form/form1.h"
#include "platform/discovery.h"

namespace vel {

inline constexpr std::size_t kMaxRooms = 32;
inline constexpr std::size_t kMaxClassmates = 256;

// A service resolved on one interface: listed, or updated in place when already listed. The
// client's own announcement, a service failing the gate and a new one past the bound are ignored.
void TakeFoundService(Form1& form, ServiceKind kind, const FoundService& service);

void TakeGoneService(Form1& form, ServiceKind kind, const std::string& key, std::int32_t iface);

// The discovery service gone takes what it found with it: it will tell it again when it returns.
void SetDiscoveryAvailable(Form1& form, bool available);

// Looks for rooms and classmates and announces this client; again when the service comes back.
void StartDiscovery(Form1& form);

// This client as a classmate on the network: announced under its own name while it receives
// direct lines and the user lets it be shown, withdrawn otherwise.
void UpdateOwnAnnouncement(Form1& form);

// The room remembered from an earlier run (Windows-1251 name, its computer); half of one is none.
void AdoptRememberedRoom(Form1& form, RoomIdentity remembered);
// A room joined without a typed server name is the one preferred from now on.
void RememberRoom(Form1& form, const FoundRoom& room);

}  // namespace vel
