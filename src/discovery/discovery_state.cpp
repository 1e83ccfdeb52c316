/*
 * Takes what the discovery service reports into the form's room and classmate lists, and announces
 * or withdraws this client. Each found service passes GatedEntry, which checks its name, host,
 * address and port. Take then merges it by key and keeps the set of interfaces it was seen on.
 * Lose removes one interface and drops the entry only when none is left. A remembered room is kept
 * whole or cleared, so a half-known room never drives the choice of room.
 */
#include "discovery/discovery_state.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "discovery/found_text.h"
#include "text/ansi.h"

namespace vel {

namespace {

// The fields both kinds share, once they passed the gate; nothing when any fails it.
template <typename Entry>
std::optional<Entry> GatedEntry(const FoundService& service, std::string_view name_utf8, std::size_t max_name) {
  const auto name = ShownName(name_utf8, max_name);
  // The port must lie in 1-65535; any failing field drops the whole service rather than listing
  // part of it.
  if (!name || !PlainHostName(service.host) || !DottedIPv4(service.address) || service.port <= 0 ||
      service.port > 65535) {
    return std::nullopt;
  }
  Entry entry;
  entry.key = service.key;
  entry.name = *name;
  entry.computer = service.host;
  entry.address = service.address;
  entry.port = service.port;
  return entry;
}

template <typename Entry>
void Take(std::vector<Entry>& list, std::size_t most, Entry entry, std::int32_t iface) {
  const auto same = std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.key == entry.key; });
  if (same == list.end()) {
    // A new key past the bound is dropped, but a known key is still updated below, so services
    // already listed keep refreshing while the list is full.
    if (list.size() >= most) return;
    entry.interfaces = {iface};
    list.push_back(std::move(entry));
    return;
  }
  // The fresh entry replaces the old one in place, keeping its position and adding to its
  // interfaces: seen on 1 and now on 2, it ends with {1, 2}.
  entry.interfaces = std::move(same->interfaces);
  entry.interfaces.insert(iface);
  *same = std::move(entry);
}

template <typename Entry>
void Lose(std::vector<Entry>& list, const std::string& key, std::int32_t iface) {
  const auto same = std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.key == key; });
  if (same == list.end()) return;
  same->interfaces.erase(iface);
  // An entry seen on interfaces 1 and 2 and gone from 1 stays listed until 2 loses it as well.
  if (same->interfaces.empty()) list.erase(same);
}

}  // namespace

void TakeFoundService(Form1& form, ServiceKind kind, const FoundService& service) {
  if (service.own) return;
  if (kind == ServiceKind::kRoom) {
    auto room = GatedEntry<FoundRoom>(service, service.instance, kMaxRoomNameBytes);
    if (!room) return;
    // A missing or malformed web port is stored as 0.
    room->web_port = TxtPort(service.txt, "web").value_or(0);
    Take(form.discovery.rooms, kMaxRooms, std::move(*room), service.iface);
    return;
  }
  // A classmate's instance names its computer; the name it chose is in the TXT record
  const auto name = TxtValue(service.txt, "name");
  // A classmate with no name entry in its TXT record is not listed.
  if (!name) return;
  auto classmate = GatedEntry<Classmate>(service, *name, kMaxClassmateNameBytes);
  if (!classmate) return;
  Take(form.discovery.classmates, kMaxClassmates, std::move(*classmate), service.iface);
}

void TakeGoneService(Form1& form, ServiceKind kind, const std::string& key, std::int32_t iface) {
  if (kind == ServiceKind::kRoom) {
    Lose(form.discovery.rooms, key, iface);
  } else {
    Lose(form.discovery.classmates, key, iface);
  }
}

void SetDiscoveryAvailable(Form1& form, bool available) {
  form.discovery.available = available;
  if (available) return;
  form.discovery.rooms.clear();
  form.discovery.classmates.clear();
}

void StartDiscovery(Form1& form) {
  form.p.mdns.Browse();
  UpdateOwnAnnouncement(form);
}

void UpdateOwnAnnouncement(Form1& form) {
  Platform& p = form.p;
  const std::string& name = form.Text1.Text();
  // Checked on each call: the announcement is withdrawn while the UDP port is busy, while the user
  // hides this client, or while no own name is typed.
  if (form.UdpPortBusy || !form.extras.ShowToNeighbours || name.empty()) {
    p.mdns.Withdraw();
    return;
  }
  // two copies on one computer answer on different ports and so need different instances
  std::string instance = p.UDPWsk.LocalHostName();
  // On the default port the instance is the bare host name; on any other port it is "host:port".
  if (form.settings.UDPPort != kDefaultUdpPort) instance += ":" + std::to_string(form.settings.UDPPort);
  p.mdns.Announce(instance, form.settings.UDPPort, AnsiToUtf8(name));
}

void AdoptRememberedRoom(Form1& form, RoomIdentity remembered) {
  // A room needs both its name and its computer; with either empty, the whole identity is cleared.
  if (remembered.name.empty() || remembered.computer.empty()) remembered = {};
  form.discovery.remembered = std::move(remembered);
}

void RememberRoom(Form1& form, const FoundRoom& room) { form.discovery.remembered = {room.name, room.computer}; }

}  // namespace vel
