#pragma once
// velserver: the relay chat server of server mode, for a school or office LAN, running all day on
// one computer. Headless, one thread, one Boost.Asio event loop.
//
// What it does for the clients (frames as in protocol/frame_protocol.h):
// - Every connection gets a participant number, a 16-bit signed integer unique among the open
//   connections. Numbers are handed out in turn (1, 2, ... 32767, -32768, ... 0) skipping those
//   in use, so a number that just left is not reused soon and a late private line to it goes
//   nowhere rather than to a newcomer.
// - "Send:MyName" + name puts the connection into the participant list, or renames it. The list
//   is in join order (the order of first announcements); a rename keeps the place. A connection
//   that never announces a name gets every public line but is not in the list. Only the first
//   999 participants are listed, since no client reads more; a later one moves up as others
//   leave.
// - Names are made safe for the list: CR, LF and every other control character become blanks,
//   and a name is cut to kMaxNameBytes. An announcement that repeats the current name changes
//   nothing.
// - The full list goes to every connection when it has changed (join, rename, leave of a named
//   connection): at most once per pass of the event loop and at most once per kListInterval, so
//   a join wave of 999 costs a few lists, not one per join. A new connection gets the list at
//   once when it has anyone in it (an empty one would leave the first client's recipient box
//   blank for good; the list after its own announcement follows as for everyone).
// - A public line (any frame that is not a command) is relayed to every connection, the sender
//   included, and becomes part of the conversation.
// - "Send:PriVate" + number + CR LF + line: ":" + line goes to that participant and, when the
//   sender is someone else, the same bytes back to the sender. An unknown number is dropped
//   quietly (its owner may just have left); a private line without a number is dropped.
// - No connection may make the others' clients show what it is not. Refused (the frame dropped,
//   the connection kept, the refusal logged):
//   - a public line the clients would read as a frame of the server's: one beginning with ":"
//     (a private line) or with "UnSend:" (a full text, a participant list, or whatever server
//     frame a client may know), since it could only be a forgery that wipes or fakes everybody's
//     view; a participant named "UnSend" therefore cannot write publicly;
//   - a public or private line from a connection that has announced no name;
//   - a public or private line that does not begin with the connection's own name exactly as it
//     last announced it, followed by ": " (the client writes every line so). A rename applies to
//     the lines after it in the same stream;
//   - every line from a connection whose name no client would announce (see NameCanWrite: empty,
//     with a control character or ":", or longer than kMaxNameBytes): it is listed under its safe
//     name but cannot write.
// - A name is one person's while his connection lives. Names compare without regard to letter
//   case (Windows-1251) and the blanks around them (NameKey). A name held by a live connection
//   from the same remote address passes to the newcomer and the old connection is closed (a
//   client that reconnected before its old connection was noticed gone); from another address
//   the announcement is refused: the connection keeps what it had (no name, or its old one),
//   gets the private line ":Сервер: имя «X» уже занято, выберите другое", and may try another.
// - CR and LF inside a public or private line go out, and into the history, as blanks (as the
//   client itself sends its public lines), so that no line can start a line of its sender's
//   choosing on the clients; other control bytes pass as they came.
// - "Send:ToComp" + text: printed for the operator with the time; never relayed.
// - "Send:GiveAll": answered with "UnSend:AllText" + CR LF + the conversation (the last
//   kConversationBytes of public lines, joined by CR LF). A connection asking again while its
//   previous answer is still unsent is not answered twice. The answer is made of the
//   conversation's own memory blocks, shared by every answer that holds them.
// - "Send:" + anything else (a non-blank after the colon) is an unknown command: dropped and
//   logged. "Send:" followed by a blank is a public line: that is what a participant named
//   "Send" writes.
// - Every dropped frame (a refused line, an unknown command, a private line without a number, a
//   line to the server over its allowance) is logged at most once per kRefusalLogInterval per
//   connection, with the count of those left out since; the count of all of them is logged when
//   the connection ends. A flood of forgeries cannot flood the log.
// - Public lines are appended to the history file (see history.h) once per pass; the end of the
//   file is read back at start. SIGINT and SIGTERM stop the server with the file written out.
//
// Keeping a full room going:
// - Every socket is non-blocking with TCP_NODELAY (sparse lines would otherwise wait ~40 ms),
//   TCP keep-alive (a computer switched off without a goodbye leaves the list within ~2 min) and
//   a fixed kernel send buffer (256 KiB), so that the kernel does not hold megabytes for a reader
//   that has stopped.
// - A ready socket is read until it is empty (up to kReadBudget per turn, for fairness) into one
//   buffer shared by all connections; frames are cut without copying.
// - Public lines of one pass are gathered into one buffer, encoded once, and shared by every
//   connection's output queue; a private line, a list or a full text is encoded once too and
//   shared by its recipients. Each connection's queue is sent with one gathered write per pass.
//   Every connection sees the frames in the order the server handled them.
//
// Flood control (RelayLimits): each connection may send flood_lines frames a second with a burst
// of three seconds' worth, and flood_bytes bytes a second with a burst of two. A connection over
// either is simply not read until it has earned enough again: its frames wait in its socket (the
// kernel, then TCP), never in the server's memory beyond the one read that ran over, and nothing
// it sent is dropped or reordered. The others are read as before, so one sender cannot make the
// room's readers fall behind: a reader that takes 200 KB/s keeps up with any one sender.
//
// What no client may do (each ends that one connection, logged):
// - a frame longer than kMaxFrame;
// - unsent output past kMaxUnsent or kMaxQueuedPieces, full text included (a reader that stopped
//   reading or cannot keep up with the room);
// - more than kMaxAnnouncements name announcements within kAnnouncementWindow (each costs a list
//   to everybody);
// - no name announced within name_deadline (60 s): a connection that only holds a place.
// Connections past per_address from one remote address are closed at once; when the server is
// full (kMaxConnections, or the descriptors it may have), the oldest connection that is not in
// the list is closed to make room, and only when there is none is the newcomer refused. Refusals
// are logged once a second at most. Text from clients that reaches the log goes through
// ConsoleText; "Send:ToComp" lines are printed at most kToCompBurst at a time per connection,
// refilled one per kToCompRefill.
//
// Memory is bounded: per connection at most kMaxFrame of an unfinished frame (plus what one read
// took past its flood allowance) and kMaxQueuedPieces references to shared output; the bytes
// behind them are shared (a pass's public lines, a list, a full text's blocks) except private
// lines; the conversation holds kConversationBytes.
//
// The per-connection logic (everything above but the sockets) is RelayCore (relay_core.h); this
// class is its driver on Asio: it accepts, reads into one shared buffer, hands the bytes to the
// core and writes out each connection's shared output queue with gathered writes.
//
// The operator runs the room (RelayCore::Command, from the control socket below):
// - "who": every connection with its number, name, address, time connected, lines sent, mute;
// - "kick": the person gets the private line ":Сервер: вы отключены от сервера" (with the reason),
//   then his connection is closed once that is sent (or after kKickGrace); what he sends meanwhile
//   goes nowhere;
// - "ban": every connection from an address is kicked, and new ones from it are closed at once
//   for the minutes given (or until the server stops; bans live in memory only);
// - "mute": the person's public and private lines are refused, with the private line
//   ":Сервер: вам запрещено писать ещё N мин." at once and then at most once per
//   kRefusalLogInterval while he keeps writing; he still gets everything. His client reconnecting
//   from the same address under the same name stays muted;
// - "say": a public line "Сервер: " + text, kept in the history; nobody else may take the name
//   "Сервер" (refused as a name already held);
// - "history": the last lines of the conversation.
// Every command and its effect are logged.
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
