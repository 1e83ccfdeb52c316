#pragma once
// The room announced on the network by DNS-SD over multicast DNS, through the computer's Avahi
// daemon: `_velserver._tcp` on the room's port (TXT "web=PORT" when the page is served) and
// `_http._tcp` for the page, so that clients and browsers find the room without its address
// typed. Clients that do not look still join by name and address as before.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console_log.h"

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

// Keeps the room announced while the server runs: one implementation per system
// (platform/announce_avahi.cpp talks to the Avahi daemon from a thread of its own, which only
// posts to the event loop; platform/announce_none.cpp, for builds without Avahi, logs that the
// room is not announced). No daemon: one log line, and the room is announced once one comes;
// a daemon that restarts gets the room again.
class RoomAnnouncer {
 public:
  // `on_host_name`: called on `io` with this computer's multicast-DNS name ("host-a.local") once
  // the daemon tells it, so the page answers to the name browsers are sent to.
  RoomAnnouncer(boost::asio::io_context& io, ConsoleLog& log,
                std::function<void(std::string host)> on_host_name);
  ~RoomAnnouncer();
  RoomAnnouncer(const RoomAnnouncer&) = delete;
  RoomAnnouncer& operator=(const RoomAnnouncer&) = delete;

  // Announces the room `name` (UTF-8) listening on `listen`:`room_port`, and the page on
  // `web_port` when it is served. A specific address is announced on its interface only.
  void Start(std::string name, const boost::asio::ip::address& listen, std::uint16_t room_port,
             std::optional<std::uint16_t> web_port);
  // Withdraws the announcement (the daemon says goodbye on the network); nothing comes after.
  void Stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vel::relay
