#pragma once
// velserver: the relay chat server of server mode, for a school or office LAN, running all day on
// one computer. Headless, one thread, one Asio event loop.
//
// What it does for the clients (frames as in server/frame_protocol.h):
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
//   once.
// - A public line (any frame that is not a command) is relayed verbatim to every connection, the
//   sender included, and becomes part of the conversation. A "public line" that the clients
//   would read as something else - a full text ("UnSend:AllText..."), a participant list
//   ("UnSend:Names...") or a private line (":...") - is dropped, since it could only be a forgery
//   that wipes or fakes everybody's view.
// - "Send:PriVate" + number + CR LF + line: ":" + line goes to that participant and, when the
//   sender is someone else, the same bytes back to the sender. An unknown number is dropped
//   quietly (its owner may just have left); a private line without a number is dropped.
// - "Send:ToComp" + text: printed for the operator with the time; never relayed.
// - "Send:GiveAll": answered with "UnSend:AllText" + CR LF + the conversation (the last
//   kConversationBytes of public lines, joined by CR LF). A connection asking again while its
//   previous answer is still unsent is not answered twice.
// - "Send:" + anything else (a non-blank after the colon) is an unknown command: dropped and
//   logged once per connection. "Send:" followed by a blank is a public line: that is what a
//   participant named "Send" writes.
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
// What no client may do (each ends that one connection, logged):
// - a frame longer than kMaxFrame;
// - unsent output past kMaxUnsent (a reader that stopped reading or cannot keep up; the one
//   pending full text does not count);
// - more than kMaxAnnouncements name announcements within kAnnouncementWindow (each costs a list
//   to everybody).
// Connections beyond kMaxConnections are closed at once, logged (once a second at most). Text
// from clients that reaches the log goes through ConsoleText; "Send:ToComp" lines are printed
// at most kToCompBurst at a time per connection, refilled one per kToCompRefill.
//
// Memory is bounded: per connection at most kMaxFrame of an unfinished frame, kMaxUnsent of
// queued output plus one full text; the conversation holds kConversationBytes.
//
// Not done (a finished product would want): per-address connection limits, authentication of
// names (the protocol has none: a client can put any name in its lines), an operator console to
// kick participants, log rotation, and running as a service (systemd unit, dropping root).

#include <asio.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console_log.h"
#include "history.h"
#include "server/frame_protocol.h"

namespace vel::relay {

inline constexpr std::size_t kMaxFrame = 64 * 1024;
inline constexpr std::size_t kMaxUnsent = 384 * 1024;
inline constexpr std::size_t kMaxNameBytes = 64;
inline constexpr std::size_t kConversationBytes = 1024 * 1024;
inline constexpr std::size_t kReadBudget = 256 * 1024;
inline constexpr std::size_t kMaxConnections = 4000;
inline constexpr std::chrono::milliseconds kListInterval{100};
inline constexpr int kMaxAnnouncements = 20;
inline constexpr std::chrono::seconds kAnnouncementWindow{10};
inline constexpr int kToCompBurst = 20;
inline constexpr std::chrono::milliseconds kToCompRefill{500};

// A name as it may stand in the participant list.
std::string SafeName(std::string_view announced);

class RelayServer {
 public:
  RelayServer(asio::io_context& io, ConsoleLog& log, History& history,
              std::size_t max_connections);
  ~RelayServer();
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  // Listens on address:port. False, with the reason in `error`, when that fails.
  bool Listen(const std::string& address, std::uint16_t port, std::string& error);
  asio::ip::tcp::endpoint local_endpoint() const;

  // Stops accepting, closes every connection and writes out the history.
  void Stop();

 private:
  struct Connection;
  using ConnectionPtr = std::shared_ptr<Connection>;

  void WaitForAccept();
  void AcceptReady();
  void StartConnection(asio::ip::tcp::socket socket);
  void WaitForRead(const ConnectionPtr& c);
  void ReadReady(const ConnectionPtr& c);
  void HandleFrame(Connection& c, std::string_view body);
  void HandlePublicLine(Connection& c, std::string_view body);
  void HandleName(Connection& c, std::string_view announced);
  void HandlePrivateLine(Connection& c, std::int16_t number, std::string_view line);
  void HandleToComp(Connection& c, std::string_view text);
  void HandleFullTextRequest(Connection& c);
  void NoteIgnored(Connection& c, std::string_view what, std::string_view body);

  void Queue(Connection& c, const std::shared_ptr<const std::string>& bytes, bool full_text);
  void SealBroadcast();
  void QueueToAll(const std::shared_ptr<const std::string>& bytes);
  void ScheduleEndOfPass();
  void EndOfPass();
  void SendListIfDue();
  std::shared_ptr<const std::string> CurrentList();
  void WriteOut(const ConnectionPtr& c);
  void WaitForWrite(const ConnectionPtr& c);

  void Cut(Connection& c, std::string_view reason);
  void Close(Connection& c, std::string_view why);
  void ReapClosed();
  std::string Who(const Connection& c) const;
  std::string& StampNow();

  asio::io_context& io_;
  ConsoleLog& log_;
  History& history_;
  std::size_t max_connections_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer accept_retry_;
  asio::steady_timer list_timer_;
  bool stopped_ = false;

  std::vector<ConnectionPtr> connections_;             // open ones and those closed this pass
  std::size_t open_count_ = 0;
  std::vector<Connection*> by_number_;                 // 65536 slots, by number + 32768
  std::map<std::uint64_t, Connection*> participants_;  // by join order
  std::uint64_t next_join_ = 0;
  std::int16_t next_number_ = 1;
  bool reap_needed_ = false;

  std::vector<char> read_buffer_;
  std::string broadcast_;                  // public lines of this pass, not yet queued
  std::vector<ConnectionPtr> to_write_;    // connections with new output this pass
  bool pass_scheduled_ = false;

  bool list_dirty_ = false;
  bool list_timer_armed_ = false;
  std::chrono::steady_clock::time_point last_list_{};
  std::shared_ptr<const std::string> list_frame_;

  std::time_t stamp_second_ = -1;
  std::string stamp_;
  bool history_failing_ = false;
  std::chrono::steady_clock::time_point last_refusal_log_{};
  std::size_t refused_unlogged_ = 0;
};

}  // namespace vel::relay
