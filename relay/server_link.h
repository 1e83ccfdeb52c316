#pragma once
// What RelayServer keeps per connection, a desktop client's TCP socket or a browser's WebSocket:
// shared by its own source files only.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "relay_server.h"
#include "web_messages.h"

namespace vel::relay {

// The kernel's own buffer per connection: a fixed size instead of one that grows to megabytes,
// so the output cap, not the kernel, decides how far a reader may fall behind.
inline void SetSendBuffer(int fd) {
  const int bytes = 128 * 1024;  // the kernel doubles it for its bookkeeping
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

inline void SetKeepAlive(int fd) {
  const int on = 1, idle = 60, interval = 10, count = 6;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

// Opens `acceptor` on address:port, listening (the address may be taken again at once after a
// restart). When it cannot, `error` says why; `what` follows the address in it (" для
// веб-страницы"), so the log tells which of the server's ports it was.
inline bool ListenOn(net::ip::tcp::acceptor& acceptor, const std::string& address,
                     std::uint16_t port, std::string_view what, std::string& error) {
  boost::system::error_code ec;
  const auto ip = net::ip::make_address(address, ec);
  if (ec) {
    error = "адрес «" + address + "» не понят: " + ec.message();
    return false;
  }
  const net::ip::tcp::endpoint endpoint(ip, port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(net::ip::tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    error = "не удаётся слушать " + address + ":" + std::to_string(port) + std::string(what) + ": " +
            ec.message();
    acceptor.close(ec);
    return false;
  }
  return true;
}

// On the bare socket: the HTTP request before the upgrade is read with a time limit of its own,
// the WebSocket keeps its own timeouts, and a write goes straight to the socket without the
// timer and rate bookkeeping of beast::tcp_stream (a write per pass and browser, so it counts).
using WebSocket = boost::beast::websocket::stream<net::ip::tcp::socket>;

struct RelayServer::Link {
  Link(net::ip::tcp::socket s, ConnectionId i) : socket(std::move(s)), id(i) {}
  net::ip::tcp::socket socket;  // a desktop client's; closed and unused for a browser
  ConnectionId id;
  bool open = true;
  bool waiting_writable = false;
  bool held_back = false;  // the core said not to read it for now

  // A browser's connection: one message read at a time, the room's frames taken from the core
  // only while nothing is being written, so that a browser that does not read is left behind
  // with its output in the core and cut there like any slow reader.
  std::unique_ptr<WebSocket> ws;
  boost::beast::flat_buffer in;
  bool reading = false;
  bool writing = false;
  bool finishing = false;  // ended by the room: writing out to_send, then closing
  // Converted, not yet written: the parts of the next message (JSON objects, each followed by
  // LF), mostly shared with every other browser given the same frames.
  std::vector<BrowserMessages::Part> to_send;
  std::vector<net::const_buffer> message;  // to_send's parts, while they are being written
  FrameSplitter out_frames{kMaxUnsent};
};

}  // namespace vel::relay
