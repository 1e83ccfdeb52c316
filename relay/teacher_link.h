#pragma once
// One open teacher's console: its WebSocket, which is not a connection of the room (not listed,
// no room budget) but has bounds of its own: messages of at most kMaxConsoleMessage, actions at
// kConsoleActionsPerSecond (kConsoleActionBurst at once; more are answered "too fast"), and
// output waiting at most kMaxConsoleQueued, past which it is closed (the page reconnects and gets
// a fresh state). Its session is checked again with every message, so a new key ends it at once.

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <variant>

#include "tls.h"
#include "token_bucket.h"

namespace vel::relay {

namespace net = boost::asio;

inline constexpr std::size_t kMaxConsoleMessage = 16 * 1024;
inline constexpr std::uint64_t kConsoleActionsPerSecond = 10;
inline constexpr std::uint64_t kConsoleActionBurst = 20;
inline constexpr std::size_t kMaxConsoleQueued = 4 * 1024 * 1024;

using ConsoleSocket = boost::beast::websocket::stream<boost::beast::tcp_stream>;
// The console's WebSocket: on the bare socket, or over TLS when the web port speaks only TLS.
using ConsoleStream = std::variant<std::unique_ptr<ConsoleSocket>, std::unique_ptr<WebTlsSocket>>;

class TeacherConsole;

class TeacherLink : public std::enable_shared_from_this<TeacherLink> {
 public:
  TeacherLink(TeacherConsole& console, ConsoleStream ws, std::string token,
              std::string address)
      : console_(&console), ws_(std::move(ws)), token_(std::move(token)), address_(std::move(address)) {}

  // Sends `state` first, then reads the console's actions.
  void Start(std::string state);
  // Queues one message; past kMaxConsoleQueued the console is closed instead.
  void Send(std::string message);
  // Tells the console why its session ended, then closes.
  void End(std::string_view why);
  // Closes at once; the console is forgotten (Stop: the server goes).
  void Close();

  const std::string& token() const { return token_; }
  const std::string& address() const { return address_; }
  bool open() const { return open_; }

 private:
  void Read();
  void WriteNext();
  // Calls f with the WebSocket, whichever stream it is on.
  template <class F>
  void WithSocket(F&& f) {
    std::visit([&](auto& ws) { f(*ws); }, ws_);
  }

  TeacherConsole* console_;  // null once closed
  ConsoleStream ws_;
  std::string token_;
  std::string address_;
  boost::beast::flat_buffer in_;
  std::deque<std::string> out_;
  std::size_t queued_ = 0;
  bool writing_ = false;
  bool open_ = true;
  bool ending_ = false;  // closed once out_ is written
  TokenBucket actions_{kConsoleActionsPerSecond, std::chrono::seconds(1), kConsoleActionBurst};
};

}  // namespace vel::relay
