#pragma once
// The relay's per-connection logic without sockets: frames in, frames out, decisions logged.
// RelayServer (relay_server.h) drives it from the Asio event loop; the fuzz target and the tests
// drive it directly. What it does for the clients is described in relay_server.h.
//
// The driver tells the core what happens:
//   Open(peer, now)          a connection was accepted; its id, or nothing when refused
//   Receive(id, bytes, now)  bytes arrived on it, in any split
//   Closed(id, why)          the peer went (or the socket failed)
//   Writable(id)             a socket that was full can take more
//   Wake(now)                the time asked for with RelayHost::WakeAt has come
//   EndOfPass(now)           once per pass of the event loop, after RelayHost::PassNeeded
// and the core answers through RelayHost: log lines, "write out connection N" (the driver takes
// Output(id) and reports what it sent with Sent(id, n)), "drop connection N" (the core cut it).
//
// Output is shared, never copied per recipient: a frame (or a pass's worth of public lines) is
// encoded once into a string that every recipient's queue holds a reference to.
//
// An id stays valid from Open until the driver is told to drop it or calls Closed; it may be
// given to a new connection after the next EndOfPass.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
// A connection's refused frames are logged at most once per this interval, with a count of the
// ones left out since its previous record.
inline constexpr std::chrono::seconds kRefusalLogInterval{5};

using Clock = std::chrono::steady_clock;
using ConnectionId = std::uint32_t;

// A name as it may stand in the participant list.
std::string SafeName(std::string_view announced);

// Whether lines may be written under this announced name: not empty, and one that SafeName
// leaves as it is and that holds no ":" (the client turns ":" into "|" and CR into a blank, and
// cuts its name to 20 characters). A connection with any other name is listed under its safe
// name but every line it sends is refused.
bool NameCanWrite(std::string_view announced);

class RelayHost {
 public:
  virtual ~RelayHost() = default;
  // One line for the operator's log (UTF-8, without time).
  virtual void Log(std::string_view line) = 0;
  // Connection `id` has output: send what Output(id) holds, as far as the socket takes it, and
  // report it with Sent. Called from EndOfPass only.
  virtual void Write(ConnectionId id) = 0;
  // The core has ended connection `id` (a limit broken, or CloseAll): close its socket. The id is
  // dead from now on; the core takes no more calls for it.
  virtual void Drop(ConnectionId id) = 0;
  // Call EndOfPass once the current handlers are done. Asked at most once per pass.
  virtual void PassNeeded() = 0;
  // Call Wake at `when` (or soon after). Asked at most once until Wake is called.
  virtual void WakeAt(Clock::time_point when) = 0;
};

class RelayCore {
 public:
  struct Pending {
    std::shared_ptr<const std::string> bytes;
    bool full_text = false;
  };

  RelayCore(RelayHost& host, History& history, std::size_t max_connections);
  ~RelayCore();
  RelayCore(const RelayCore&) = delete;
  RelayCore& operator=(const RelayCore&) = delete;

  // `peer` names the other end in the log ("address:port").
  std::optional<ConnectionId> Open(std::string peer, Clock::time_point now);
  // `bytes` need only live for the call.
  void Receive(ConnectionId id, std::string_view bytes, Clock::time_point now);
  // The peer went; `why` is logged after the connection's name (nothing when empty).
  void Closed(ConnectionId id, std::string_view why);
  void Writable(ConnectionId id);
  void Wake(Clock::time_point now);
  void EndOfPass(Clock::time_point now);
  // Ends every connection (without a log line each); how many were open.
  std::size_t CloseAll();

  // What connection `id` has not sent yet: out[0] from byte `offset` on, then the rest.
  std::span<const Pending> Output(ConnectionId id, std::size_t& offset) const;
  void Sent(ConnectionId id, std::size_t bytes);

  bool IsOpen(ConnectionId id) const;
  std::int16_t Number(ConnectionId id) const;
  // Bytes queued for `id`, and of those the bytes of the pending full text.
  std::size_t Unsent(ConnectionId id) const;
  std::size_t FullTextUnsent(ConnectionId id) const;
  std::size_t open_count() const { return open_count_; }

 private:
  struct Connection;

  Connection* Live(ConnectionId id) const;
  void HandleFrame(Connection& c, std::string_view body, Clock::time_point now);
  bool MayWrite(Connection& c, bool is_public, std::string_view line, std::string_view body,
                Clock::time_point now);
  void HandlePublicLine(Connection& c, std::string_view body, Clock::time_point now);
  void HandleName(Connection& c, std::string_view announced, Clock::time_point now);
  void HandlePrivateLine(Connection& c, std::int16_t number, std::string_view line,
                         std::string_view body, Clock::time_point now);
  void HandleToComp(Connection& c, std::string_view text, Clock::time_point now);
  void HandleFullTextRequest(Connection& c);
  void NoteRefused(Connection& c, std::string_view what, std::string_view body,
                   Clock::time_point now);

  void Queue(Connection& c, const std::shared_ptr<const std::string>& bytes, bool full_text);
  void SealBroadcast();
  void QueueToAll(const std::shared_ptr<const std::string>& bytes);
  void SchedulePass();
  void SendListIfDue(Clock::time_point now);
  std::shared_ptr<const std::string> CurrentList();

  void Cut(Connection& c, std::string_view reason);
  void Close(Connection& c, std::string_view why);
  void ReapClosed();
  std::string Who(const Connection& c) const;
  std::string& StampNow();

  RelayHost& host_;
  History& history_;
  std::size_t max_connections_;

  std::vector<std::unique_ptr<Connection>> slots_;  // by id; null: free
  std::vector<ConnectionId> free_ids_;
  std::vector<Connection*> live_;                   // open ones and those closed this pass
  std::size_t open_count_ = 0;
  std::vector<Connection*> by_number_;              // 65536 slots, by number + 32768
  std::map<std::uint64_t, Connection*> participants_;  // by join order
  std::uint64_t next_join_ = 0;
  std::int16_t next_number_ = 1;
  bool reap_needed_ = false;

  std::string broadcast_;                // public lines of this pass, not yet queued
  std::vector<Connection*> to_write_;    // connections with new output this pass
  bool pass_scheduled_ = false;

  bool list_dirty_ = false;
  bool wake_asked_ = false;
  Clock::time_point last_list_{};
  std::shared_ptr<const std::string> list_frame_;

  std::time_t stamp_second_ = -1;
  std::string stamp_;
  bool history_failing_ = false;
  Clock::time_point last_refusal_log_{};
  bool refusal_logged_ = false;
  std::size_t refused_unlogged_ = 0;
};

}  // namespace vel::relay
