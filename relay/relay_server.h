#pragma once
// velserver: the relay chat server of server mode, for a school or office LAN, running all day on
// one computer. Headless, one thread, one Boost.Asio event loop.
//
// The room itself (what it does for the clients, its bounds, its memory) is RelayCore,
// relay_core.h, run by the Operator (operator.h). This class is its driver on Asio: it accepts
// desktop clients, keeps every connection's Link (link.h: tcp_link.h, web_link.h) by id and
// passes on what the core asks of them, and starts the control socket (control_listener.h) and
// the web page (web_listener.h). SIGINT and SIGTERM stop the server with the history written out.
// - Every socket is non-blocking with TCP_NODELAY (sparse lines would otherwise wait ~40 ms),
//   TCP keep-alive (a computer switched off without a goodbye leaves the list within ~2 min) and
//   a fixed kernel send buffer (256 KiB), so that the kernel does not hold megabytes for a reader
//   that has stopped.
// - A ready socket is read within the core's allowance until it is empty (up to kReadBudget per
//   turn, for fairness) into one buffer shared by all connections; frames are cut without copying.
//
// Not done (a finished product would want): names that outlive a connection (a password), log
// rotation, bans that survive a restart.

#include <boost/asio.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "console_log.h"
#include "control_listener.h"
#include "history.h"
#include "link.h"
#include "operator.h"
#include "relay_core.h"
#include "teacher_commands.h"
#include "teacher_console.h"
#include "web_listener.h"

namespace vel::relay {

namespace net = boost::asio;

class RelayServer : private RelayHost {
 public:
  RelayServer(net::io_context& io, ConsoleLog& log, History& history, const RelayLimits& limits);
  ~RelayServer() override;
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  // Listens on address:port. False, with the reason in `error`, when that fails.
  bool Listen(const std::string& address, std::uint16_t port, std::string& error);
  net::ip::tcp::endpoint local_endpoint() const;

  // Serves the operator's commands on a Unix domain socket at `path` (control_listener.h).
  bool ListenControl(const std::string& path, std::string& error) {
    return control_.Listen(path, error);
  }
  // Serves the web page and its WebSocket (web_listener.h) on address:port, answering requests
  // that name this computer or one of `more_hosts`.
  bool ListenWeb(const std::string& address, std::uint16_t port,
                 const std::vector<std::string>& more_hosts, std::string& error) {
    return web_.Listen(address, port, more_hosts, error);
  }
  net::ip::tcp::endpoint web_endpoint() const { return web_.endpoint(); }
  // The web port over TLS only (tls.h); before ListenWeb.
  void SetWebTls(std::unique_ptr<TlsContext> tls) { web_.SetTls(std::move(tls)); }
  const std::string& web_scheme() const { return web_.scheme(); }
  // The page answers to `host` too (the name the room's announcement gives browsers).
  void AddOwnWebHost(std::string host) { web_.AddOwnHost(std::move(host)); }
  // The teacher's console at /teacher with its key in `key_path` (made when missing); before
  // ListenWeb. False, with the reason, when the key file cannot be used.
  bool EnableTeacher(const std::string& key_path, std::string& error);

  // Stops accepting, closes every connection and writes out the history.
  void Stop();

 private:
  // RelayHost
  void Log(std::string_view line) override;
  std::time_t WallTime() override;
  void Write(ConnectionId id) override;
  void Drop(ConnectionId id) override;
  void PassNeeded() override;
  void WakeAt(Clock::time_point when) override;
  void ResumeReading(ConnectionId id) override;

  void WaitForAccept();
  void AcceptReady();
  void StartConnection(net::ip::tcp::socket socket);

  net::io_context& io_;
  ConsoleLog& log_;
  History& history_;
  RelayCore core_;
  Operator operator_{core_};
  LinkContext links_{io_, core_};
  net::ip::tcp::acceptor acceptor_;
  net::steady_timer accept_retry_;
  net::steady_timer wake_timer_;
  Clock::time_point next_give_back_{};  // platform::GiveBackFreeMemory at most once a second
  std::unique_ptr<TeacherConsole> teacher_;
  TeacherCommands commands_{operator_, web_};
  ControlListener control_{io_, commands_};
  WebListener web_{links_};
};

}  // namespace vel::relay
