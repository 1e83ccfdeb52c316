#pragma once
// What RelayServer keeps per connection, a desktop client's TCP socket or a browser's WebSocket:
// shared by its own source files only.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <memory>
#include <string>

#include "relay_server.h"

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

using WebSocket = boost::beast::websocket::stream<boost::beast::tcp_stream>;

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
  std::deque<std::string> to_send;  // messages converted, not yet written
  FrameSplitter out_frames{kMaxUnsent};
};

}  // namespace vel::relay
