#pragma once
// velserver: the relay chat server of server mode, for a school or office LAN, running all day on
// one computer. Headless, one thread, one Boost.Asio event loop.
//
// The room itself (what it does for the clients, its bounds, its memory, the operator) is
// RelayCore, relay_core.h. This class is its driver on Asio: it accepts, reads into one shared
// buffer within the core's allowance, hands the bytes to the core and writes out each
// connection's shared output queue with one gathered write per pass. SIGINT and SIGTERM stop the
// server with the history written out.
// - Every socket is non-blocking with TCP_NODELAY (sparse lines would otherwise wait ~40 ms),
//   TCP keep-alive (a computer switched off without a goodbye leaves the list within ~2 min) and
//   a fixed kernel send buffer (256 KiB), so that the kernel does not hold megabytes for a reader
//   that has stopped.
// - A ready socket is read until it is empty (up to kReadBudget per turn, for fairness) into one
//   buffer shared by all connections; frames are cut without copying.
//
// The operator's control socket (ListenControl): a Unix domain socket, mode 0600, served by the
// same event loop with bounds of its own: at most kMaxControlSessions at once, a command line of
// at most kMaxControlLine bytes within kControlTimeout, an answer of at most kMaxControlOutput.
// One command per connection: the client sends the command line (the command and its arguments
// separated by TABs, see RelayCore::Command) ended by LF; the server answers "ok" or "error", LF,
// the text in UTF-8, and closes. "velserver ctl" (control_client.h) is its client.
//
// Browsers (ListenWeb, web_listener.cpp): the same event loop serves the web page ("/", with a
// strict Content-Security-Policy) and a WebSocket ("/ws", only from the page's own origin). A
// browser's WebSocket is a connection of the room like a desktop client's: RelayCore opens it
// (per-address bound, bans), reads it within its flood allowance (one message at a time, each
// turned into the one frame a desktop client would send, see web_messages.h), and its output is
// taken from the core only while nothing is being written to it, so that a browser that does not
// read is cut by the same output bound. What was taken goes out as one message (the frames'
// objects, each converted once for all browsers: BrowserMessages). At most kMaxWebRequests HTTP requests and handshakes are
// served at once, each within kWebRequestTimeout.
//
// Not done (a finished product would want): names that outlive a connection (a password), log
// rotation, bans that survive a restart.

#include <boost/asio.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console_log.h"
#include "history.h"
#include "operator.h"
#include "relay_core.h"
#include "web_messages.h"

namespace vel::relay {

namespace net = boost::asio;

inline constexpr std::size_t kMaxControlSessions = 8;
inline constexpr std::size_t kMaxControlLine = 4096;
inline constexpr std::size_t kMaxControlOutput = 1024 * 1024;
inline constexpr std::chrono::seconds kControlTimeout{10};
// The web page: HTTP requests being read or answered at once (a WebSocket, once upgraded, is a
// connection of the room and counts as such), and how long one may take.
inline constexpr std::uint16_t kDefaultWebPort = 3080;
inline constexpr std::size_t kMaxWebRequests = 64;
// Of those, from one address: one computer cannot keep the page from the others.
inline constexpr std::size_t kMaxWebRequestsPerAddress = 8;
inline constexpr std::chrono::seconds kWebRequestTimeout{15};
// The longest WebSocket message a browser may send: a frame of kMaxFrame written as JSON with
// every character escaped, and the message around it. What the bridge makes of it is bound by
// kMaxFrame as any frame is.
inline constexpr std::size_t kMaxWebMessage = 6 * kMaxFrame + 1024;
// A browser the room has ended gets what was taken for it (a kicked one his last word) within
// this long, then its connection is closed regardless.
inline constexpr std::chrono::seconds kWebFinishGrace{5};

class RelayServer : private RelayHost {
 public:
  RelayServer(net::io_context& io, ConsoleLog& log, History& history, const RelayLimits& limits);
  ~RelayServer() override;
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  // Listens on address:port. False, with the reason in `error`, when that fails.
  bool Listen(const std::string& address, std::uint16_t port, std::string& error);
  net::ip::tcp::endpoint local_endpoint() const;

  // Serves the operator's commands on a Unix domain socket at `path` (mode 0600), in the same
  // event loop as the room. A stale socket file left there is replaced; a live one (another
  // server) or any other file is not. False, with the reason in `error`, when that fails.
  bool ListenControl(const std::string& path, std::string& error);

  // Serves the web page and its WebSocket (web_listener.cpp) on address:port, in the same event
  // loop. False, with the reason in `error`, when that fails.
  bool ListenWeb(const std::string& address, std::uint16_t port, std::string& error);
  net::ip::tcp::endpoint web_endpoint() const;

  // Stops accepting, closes every connection and writes out the history.
  void Stop();

 private:
  struct Link;
  using LinkPtr = std::shared_ptr<Link>;
  struct ControlSession;
  using ControlPtr = std::shared_ptr<ControlSession>;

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
  void WaitForRead(const LinkPtr& link);
  void ReadReady(const LinkPtr& link);
  void WaitForWrite(const LinkPtr& link);
  void Lost(Link& link, std::string_view why);

  void CloseSocket(Link& link);

  struct WebRequest;
  using WebRequestPtr = std::shared_ptr<WebRequest>;
  void WaitForWeb();
  void ReadRequest(const WebRequestPtr& request);
  void Answer(const WebRequestPtr& request);
  void Upgrade(const WebRequestPtr& request);
  void EndRequest(const WebRequestPtr& request);
  void StartWeb(const LinkPtr& link);
  void ReadWeb(const LinkPtr& link);
  void WriteWeb(const LinkPtr& link);
  void FinishWeb(const LinkPtr& link);
  void WriteWebMessage(const LinkPtr& link);
  void StopWeb();

  void WaitForControl();
  void ReadControl(const ControlPtr& session);
  void AnswerControl(const ControlPtr& session, bool ok, std::string text);
  void EndControl(const ControlPtr& session);

  net::io_context& io_;
  ConsoleLog& log_;
  History& history_;
  RelayCore core_;
  Operator operator_{core_};
  net::ip::tcp::acceptor acceptor_;
  net::steady_timer accept_retry_;
  net::steady_timer wake_timer_;
  bool stopped_ = false;
  std::vector<LinkPtr> links_;  // by connection id
  std::vector<char> read_buffer_;

  net::local::stream_protocol::acceptor control_acceptor_;
  std::string control_path_;  // the socket file this server made, removed at Stop
  std::vector<ControlPtr> control_sessions_;

  net::ip::tcp::acceptor web_acceptor_;
  net::steady_timer web_retry_;
  std::vector<WebRequestPtr> web_requests_;
  std::size_t web_handshakes_ = 0;  // WebSocket handshakes under way, counted with the requests
  BrowserMessages browser_messages_;  // the room's output as the browsers get it
};

}  // namespace vel::relay
