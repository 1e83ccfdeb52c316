#pragma once
// The room announced on the network by DNS-SD over multicast DNS, through the computer's Avahi
// daemon: `_velserver._tcp` on the room's port (TXT "web=PORT" when the page is served) and
// `_http._tcp` for the page, so that clients and browsers find the room without its address
// typed. Clients that do not look still join by name and address as before.

#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <string>
#include <string_view>

namespace vel::relay {

// A DNS-SD instance name is one DNS label: at most this many bytes of UTF-8.
inline constexpr std::size_t kMaxRoomName = 63;
// The room port clients try when none is typed: a room on another port says its port in its name.
inline constexpr std::uint16_t kUsualRoomPort = 3018;

// "Комната на HOST" (", порт P" when P is not the usual port), the host cut on a UTF-8 boundary
// so that the whole fits kMaxRoomName; "Комната" alone when the computer has no name.
std::string DefaultRoomName(std::string_view host, std::uint16_t port);

// Why `name` (UTF-8, from the command line) cannot name the room: empty when it can. Refused:
// empty, more than kMaxRoomName bytes, bytes that are not UTF-8, control characters.
std::string RoomNameProblem(std::string_view name);

// Whether a room listening on `listen` is worth announcing: not on loopback, which nobody else
// could join.
bool AnnouncedListen(const boost::asio::ip::address& listen);

}  // namespace vel::relay
