#pragma once
// The operator's control socket: a Unix domain socket, mode 0600 (on Windows a named pipe open to
// the server's user and Administrators: platform/platform.h), served by the room's event loop
// with bounds of its own: at most kMaxControlSessions at once, a command line of at most
// kMaxControlLine bytes within kControlTimeout, an answer of at most kMaxControlOutput. One
// command per connection: the client sends the command line (the command and its arguments
// separated by TABs, see Operator::Command) ended by LF; the server answers "ok" or "error", LF,
// the text in UTF-8, and closes. "velserver ctl" (control_client.h) is its client.

#include <boost/asio.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "operator.h"
#include "platform/platform.h"

namespace vel::relay {

namespace net = boost::asio;

inline constexpr std::size_t kMaxControlSessions = 8;
inline constexpr std::size_t kMaxControlLine = 4096;
inline constexpr std::size_t kMaxControlOutput = 1024 * 1024;
inline constexpr std::chrono::seconds kControlTimeout{10};

// What answers a command line of the control socket.
class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  virtual OperatorResult Command(std::string_view line, Clock::time_point now) = 0;
};

class ControlListener {
 public:
  ControlListener(net::io_context& io, CommandHandler& handler);
  ~ControlListener();
  ControlListener(const ControlListener&) = delete;
  ControlListener& operator=(const ControlListener&) = delete;

  // Serves the operator's commands on a socket at `path`. A stale socket file left there is
  // replaced; a live one (another server) or any other file is not. False, with the reason in
  // `error`, when that fails.
  bool Listen(const std::string& path, std::string& error);
  // Ends every session and removes the socket file this listener made.
  void Stop();

 private:
  struct Session;
  using SessionPtr = std::shared_ptr<Session>;

  void WaitForSession();
  void Read(const SessionPtr& session);
  void Answer(const SessionPtr& session, bool ok, std::string text);
  void End(const SessionPtr& session);

  net::io_context& io_;
  CommandHandler& handler_;
  platform::ControlAcceptor acceptor_;
  std::vector<SessionPtr> sessions_;
  bool stopped_ = false;
};

}  // namespace vel::relay
