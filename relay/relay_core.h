#pragma once
// The room of velserver without sockets: frames in, frames out, decisions logged. The Asio
// driver (relay_server.h) feeds it from its links; the fuzz target and the tests drive it directly.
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
//   case (Windows-1251), the blanks around them and in runs, and Latin letters that look like
//   Cyrillic ones (NameKey), so «Сервер» and everybody's name cannot be spelt again with a Latin
//   C or e. A name holding a character nobody sees (InvisibleInName) is refused with a private
//   line from the server saying so; the connection keeps what it had. A name held by a live connection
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
//   file is read back at start.
//
// Flood control (RelayLimits): each connection may send flood_lines frames a second with a burst
// of three seconds' worth, and flood_bytes bytes a second with a burst of two; all connections of
// one remote address together (TCP and browsers alike) kAddressShare times that, so a computer
// with 60 connections floods no more than one with two. A connection is read while both it and
// its address have budget left; when the address has none, all its connections wait and are let
// go again in the order they were held back, so none is starved. Full texts: kFullTextBurst per
// address, then one per kFullTextInterval; more are refused (logged as other refusals). A connection over
// either is simply not read until it has earned enough again: its frames wait in its socket (the
// kernel, then TCP), never in the server's memory beyond the one read that ran over, and nothing
// it sent is dropped or reordered. The others are read as before, so one sender cannot make the
// room's readers fall behind: a reader that takes 200 KB/s keeps up with any one sender.
//
// What no client may do (each ends that one connection, logged):
// - a frame longer than kMaxFrame;
// - unsent output past kMaxUnsent or kMaxQueuedPieces, full text included, for longer than
//   kMaxLag, or past kMaxUnsentAtAll, or lines for it alone past kMaxUnsent (a reader that
//   stopped reading or cannot keep up with the room);
// - name announcements past kMaxAnnouncements at once, earned back at that many per
//   kAnnouncementWindow (each costs a list to everybody);
// - no name announced within name_deadline (60 s), when its address holds more than
//   kUnnamedPerAddress connections without a name, the server is near its total
//   (kNearFullTenths), or it is in the middle of a frame: a connection that only holds a place.
//   Other unnamed ones read on (a pupil reads before he types his name) until the server nears
//   its total, when the oldest of them makes room. Each is told why with a line from the server
//   first (":Сервер: ...") and closed once that is out.
// Connections past per_address from one remote address are closed at once; when the server is
// full (kMaxConnections, or the descriptors it may have), a newcomer from an address holding
// fewer connections than another gets in by closing one of the address holding the most (its
// oldest without a name first, else its oldest); otherwise the oldest connection that is not in
// the list makes room, and only when there is none is the newcomer refused. Refusals
// are logged once a second at most. Text from clients that reaches the log goes through
// ConsoleText; "Send:ToComp" lines are printed at most kToCompBurst at a time per connection,
// refilled one per kToCompRefill.
//
// Memory is bounded: per connection at most kMaxFrame of an unfinished frame (plus what one read
// took past its flood allowance) and kMaxQueuedPieces references to shared output; the bytes
// behind them are shared (a pass's public lines, a list, a full text's blocks) except private
// lines; the conversation holds kConversationBytes.
//
// Output is shared, never copied per recipient: the public lines of a pass are gathered and
// encoded once, a private line, a list or a full text once too, and every recipient's queue holds
// a reference. Public lines and lists are laid one after another in shared blocks, so that what a
// reader has not taken yet is mostly one piece however many passes it spans; a full text is made
// of the conversation's own blocks. Every connection sees the frames in the order they were
// handled.
//
// The operator (operator.h) runs the room through a few calls below (find a person, tell him,
// remove him, say a line to all) and decides, as its RoomPolicy, who may come in and who may
// write.
//
// The driver tells the core what happens:
//   Open(address, port, now) a connection was accepted; its id, or nothing when refused
//   ReadAllowance(id, now)   how much the driver may read from it now (0: not at all, until the
//                            core says ResumeReading)
//   Receive(id, bytes, now)  bytes arrived on it, in any split
//   Count(id, n)             n bytes were read that reach Receive later, once a transport has
//                            put them together (a browser's message)
//   Closed(id, why)          the peer went (or the socket failed)
//   Writable(id)             a socket that was full can take more
//   Wake(now)                the time asked for with RelayHost::WakeAt has come
//   EndOfPass(now)           once per pass of the event loop, after RelayHost::PassNeeded
// and the core answers through RelayHost: log lines, "write out connection N" (the driver takes
// Output(id) and reports what it sent with Sent(id, n)), "drop connection N" (the core cut it).
// Time is passed in: the steady `now` with each call, the wall clock (the history's stamps,
// "who") from RelayHost::WallTime; the core reads no clock.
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
#include <queue>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "history.h"
#include "memory_budget.h"
#include "protocol/frame_protocol.h"
#include "token_bucket.h"

namespace vel::relay {

inline constexpr std::size_t kMaxFrame = 64 * 1024;
inline constexpr std::size_t kMaxNameBytes = 64;
inline constexpr std::size_t kConversationBytes = 1024 * 1024;
// Output a connection may have waiting, everything counted: a whole full text and half a
// megabyte more. A reader may stay past that, or past kMaxQueuedPieces pieces, for kMaxLag at a
// time: the room's output is shared (a burst costs little memory per reader), and one that keeps
// up with the room's rate has caught up well within it; one still behind then cannot keep up and
// is cut. Past kMaxUnsentAtAll (or kMaxQueuedPiecesAtAll), or with more than kMaxUnsent of lines
// for it alone (private lines, the server's words), it is cut at once.
inline constexpr std::size_t kMaxUnsent = kConversationBytes + 512 * 1024;
inline constexpr std::size_t kMaxQueuedPieces = 1024;
inline constexpr std::chrono::seconds kMaxLag{15};
inline constexpr std::size_t kMaxUnsentAtAll = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxQueuedPiecesAtAll = 16 * kMaxQueuedPieces;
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
// One remote address (a computer) may make the room relay this many times what one connection
// may, lines and bytes alike, however many connections it holds.
inline constexpr std::uint32_t kAddressShare = 2;
// Full texts one address may ask for: kFullTextBurst at once, then one per kFullTextInterval (a
// full text is up to a megabyte out for a few bytes in).
inline constexpr std::chrono::seconds kFullTextInterval{5};
inline constexpr int kFullTextBurst = 2;
// What one address makes the server log is held to this many bytes a second, twice that at once
// (a line counts up to kMaxLogLine, where ConsoleLog cuts it).
inline constexpr std::uint32_t kLogBytesPerAddress = 10 * 1024;
// Addresses without connections are kept (with what they have spent) until they have earned all
// back; they are looked over once this many have gathered.
inline constexpr std::size_t kIdleAddressSweep = 1024;
// Connections without a name that one address keeps past the name deadline: pupils reading the
// room before they type a name. More than this, or a server this near its total (in tenths),
// and those past the deadline are told why and closed.
inline constexpr std::size_t kUnnamedPerAddress = 4;
inline constexpr std::size_t kNearFullTenths = 9;
// A participant removed by the operator gets his last line this long before his connection is
// closed regardless.
inline constexpr std::chrono::seconds kKickGrace{5};

// What one connection may take of the room, and the room of the computer. Each bound is off at 0.
struct RelayLimits {
  std::size_t max_connections = kMaxConnections;
  // Open connections from one remote address: a classroom behind one address fits. At 0 every
  // bound of an address is off: its connections, its share of lines and bytes (kAddressShare) and
  // its full texts (a trusted room, or a benchmark whose clients all come from one address).
  std::size_t per_address = 64;
  // Frames a connection may send per second, with a burst of three seconds' worth, and bytes per
  // second, with a burst of two seconds' worth (at least one frame of kMaxFrame). A connection
  // over either is not read until it is back within both: what it sends waits in its own socket.
  std::uint32_t flood_lines = 10;
  std::uint32_t flood_bytes = 64 * 1024;
  // A connection that has announced no name by then is closed.
  std::chrono::seconds name_deadline{60};
  // What the room may hold in memory, all connections together (MemoryInUse); past it those
  // holding the most are cut, readers that keep up last.
  std::size_t memory_limit = kDefaultMemoryLimit;
};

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
  // The wall clock, for the history's stamps and "who": the core reads no clock of its own.
  virtual std::time_t WallTime() = 0;
  // Call EndOfPass once the current handlers are done. Asked at most once per pass.
  virtual void PassNeeded() = 0;
  // Call Wake at `when` (or soon after). A later call replaces the earlier one.
  virtual void WakeAt(Clock::time_point when) = 0;
  // Connection `id`, which ReadAllowance held back, may be read again.
  virtual void ResumeReading(ConnectionId id) = 0;
};

// A connection as the operator sees it; the views point into the core and hold until the room
// next changes.
struct ConnectionInfo {
  ConnectionId id = 0;
  std::uint64_t serial = 0;  // unique for the server's life, in order of opening
  std::int16_t number = 0;
  bool listed = false;
  std::string_view name;      // as the list shows it
  std::string_view name_key;  // NameKey(name)
  std::string_view address;
  std::string_view peer;  // address:port
  std::time_t since = 0;  // when it came, by the wall clock
  std::size_t lines_sent = 0;
  bool removing = false;  // told he is removed, closed once that is sent
  bool browser = false;   // came through the web page
};

// What the room asks of the one who runs it: who may come in, and who may write.
class RoomPolicy {
 public:
  virtual ~RoomPolicy() = default;
  // Why a new connection from `address` is refused now; empty when it may come in.
  virtual std::string Refusal(std::string_view address, Clock::time_point now) = 0;
  // Whether c's lines are refused now (the policy tells him so itself, through Notice).
  virtual bool Silenced(const ConnectionInfo& c, Clock::time_point now) = 0;
};

// Who follows the room as it goes (the teacher's console, the operator's inbox): told of each
// public line, each line sent to the computer, and that the connections changed. Called from
// within the core's handlers: a watcher takes note and returns, never calling back into the room.
class RoomWatcher {
 public:
  virtual ~RoomWatcher() = default;
  // A public line as relayed (Windows-1251), `wall` its time.
  virtual void PublicLine(std::string_view /*ansi_line*/, std::time_t /*wall*/) {}
  // "Send:ToComp" + text from `from` (Windows-1251), once its allowance let it through.
  virtual void ToComputer(const ConnectionInfo& /*from*/, std::string_view /*ansi_text*/,
                          std::time_t /*wall*/) {}
  // A connection came, went, or took a name.
  virtual void RoomChanged() {}
};

class RelayCore {
 public:
  // A piece of a connection's output: `bytes` lie within `*owner`, shared with every other
  // connection given the same frames.
  struct Pending {
    std::shared_ptr<const std::string> owner;
    std::string_view bytes;
    bool full_text = false;
    bool own = false;  // for this connection alone (a private line, the server's word)
  };

  RelayCore(RelayHost& host, History& history, const RelayLimits& limits);
  ~RelayCore();
  RelayCore(const RelayCore&) = delete;
  RelayCore& operator=(const RelayCore&) = delete;

  // A connection from `address` (as text, the key of the per-address bound) and `port`.
  std::optional<ConnectionId> Open(std::string_view address, std::uint16_t port,
                                   Clock::time_point now, bool browser = false);
  // How many bytes the driver may read from `id` now. At 0 it stops reading that connection
  // until RelayHost::ResumeReading.
  std::size_t ReadAllowance(ConnectionId id, Clock::time_point now);
  // `bytes` need only live for the call. `counted`: their cost was taken with Count as they
  // arrived (a transport that puts a frame together from what it reads, a browser's message).
  void Receive(ConnectionId id, std::string_view bytes, Clock::time_point now,
               bool counted = false);
  // Bytes read from `id` that reach the core later, counted against its allowance now.
  void Count(ConnectionId id, std::size_t bytes);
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
  // Bytes read from `id` that have not been handled yet: those that wait until it has earned the
  // lines to send them, those of the frames being handled at the moment, and an unfinished frame.
  std::size_t HeldBytes(ConnectionId id) const;
  std::size_t open_count() const { return open_count_; }

  // ---- The room's memory (memory_budget.h) ----
  // What `id`'s transport holds for it beyond Output (a browser's message on its way, a full text
  // being put together, the transport's own state): counted as its output and in the room's account.
  void Holding(ConnectionId id, std::size_t bytes);
  // The room's account: every connection's own share, and the shared output blocks once.
  std::size_t MemoryInUse() const;
  // Whether connections were cut for memory since the last call: the driver may give the
  // allocator's freed pages back to the system.
  bool TakeMemoryLetGo();

  // ---- For the operator (operator.h) ----
  void SetPolicy(RoomPolicy* policy) { policy_ = policy; }
  void AddWatcher(RoomWatcher* watcher) { watchers_.push_back(watcher); }
  void RemoveWatcher(RoomWatcher* watcher) { std::erase(watchers_, watcher); }
  std::optional<ConnectionInfo> Info(ConnectionId id) const;
  // The open connections in the order they came.
  std::vector<ConnectionInfo> Connections() const;
  std::optional<ConnectionId> ByNumber(std::int16_t number) const;
  // By the name as the list shows it, compared as names are (NameKey); Windows-1251.
  std::optional<ConnectionId> ByName(std::string_view name) const;
  // "#number address:port «name»", as the log names a connection.
  std::string Label(ConnectionId id) const;
  void Log(std::string_view line) { host_.Log(line); }
  // The private line ":" + text (Windows-1251) from the server to `id`.
  void Notice(ConnectionId id, std::string_view text);
  // `id` gets the notice `text`, then is closed once that is sent (or after kKickGrace); what it
  // sends meanwhile goes nowhere.
  void Remove(ConnectionId id, std::string_view text, Clock::time_point now,
              std::string_view why = "отключён оператором");
  // A public line to everybody (Windows-1251), kept in the history.
  void SayToAll(std::string_view line);
  const History& history() const { return history_; }

 private:
  struct Connection;
  struct Address;
  struct Paused {
    Clock::time_point until;
    std::uint64_t order;  // among those due at once, the one held back first goes first
    ConnectionId id;
    std::uint64_t serial;
    bool operator>(const Paused& o) const {
      return until != o.until ? until > o.until : order > o.order;
    }
  };

  Connection* Live(ConnectionId id) const;
  ConnectionInfo InfoOf(const Connection& c) const;
  void CloseKicked(Clock::time_point now);
  void QueueNotice(Connection& c, std::string_view ansi_text);
  Connection* Find(ConnectionId id, std::uint64_t serial) const;
  bool MakeRoom(std::string_view address);
  void HandleFrames(Connection& c, Clock::time_point now);
  void HandleFrame(Connection& c, std::string_view body, Clock::time_point now);
  bool MayWrite(Connection& c, bool is_public, std::string_view line, std::string_view body,
                Clock::time_point now);
  void HandlePublicLine(Connection& c, std::string_view body, Clock::time_point now);
  void HandleName(Connection& c, std::string_view announced, Clock::time_point now);
  void HandlePrivateLine(Connection& c, std::int16_t number, std::string_view line,
                         std::string_view body, Clock::time_point now);
  void HandleToComp(Connection& c, std::string_view text, Clock::time_point now);
  void HandleFullTextRequest(Connection& c, std::string_view body, Clock::time_point now);
  bool SharesAddress() const { return limits_.per_address > 0; }
  void SweepIdleAddresses(Clock::time_point now);
  void LogAbout(Connection& c, std::string_view line);
  void NoteRefused(Connection& c, std::string_view what, std::string_view body,
                   Clock::time_point now, std::string_view verdict = "пропущена");

  void Pause(Connection& c, Clock::time_point until);
  std::size_t FloodAllowance(ConnectionId id, Clock::time_point now);
  void ResumeDue(Clock::time_point now);
  void EnforceNameDeadline(Clock::time_point now);
  bool NearFull() const;
  void Named(Connection& c);
  void DismissUnnamed(Connection& c, std::string_view told, std::string_view logged,
                      Clock::time_point now);
  void AskWake(Clock::time_point when);

  SharedText Stream(std::string_view bytes);
  void Queue(Connection& c, const SharedText& piece, bool full_text, bool own = false);
  void Queue(Connection& c, const std::shared_ptr<const std::string>& bytes, bool full_text,
             bool own = false);
  void CheckBehind(Connection& c, Clock::time_point now);
  void CutTheLongBehind(Clock::time_point now);
  void SealBroadcast();
  void QueueToAll(const SharedText& piece);
  void SchedulePass();
  void SendListIfDue(Clock::time_point now);
  const SharedText& CurrentList();

  void Cut(Connection& c, std::string_view reason);
  void Close(Connection& c, std::string_view why);
  void ReapClosed();
  std::string Label(const Connection& c) const;
  std::string& StampNow();
  // A public line into the history, and to the watchers.
  void Record(std::string_view line);
  void TellChanged();

  RelayHost& host_;
  History& history_;
  RelayLimits limits_;
  RoomPolicy* policy_ = nullptr;
  std::vector<RoomWatcher*> watchers_;

  std::vector<std::unique_ptr<Connection>> slots_;  // by id; null: free
  std::vector<ConnectionId> free_ids_;
  std::vector<Connection*> live_;                   // open ones and those closed this pass
  std::size_t open_count_ = 0;
  std::uint64_t next_serial_ = 1;
  std::vector<Connection*> by_number_;              // 65536 slots, by number + 32768
  std::map<std::uint64_t, Connection*> participants_;  // by join order
  std::unordered_map<std::string, Connection*> names_;  // by NameKey, the holder of each name
  // by remote address: its open connections and what they have spent together
  std::unordered_map<std::string, std::unique_ptr<Address>> addresses_;
  std::vector<std::string> idle_addresses_;  // of those, ones whose connections all went
  std::size_t idle_kept_ = 0;                // idle ones the last sweep had to keep
  std::uint64_t next_pause_ = 0;
  Clock::time_point now_{};  // the latest time the driver gave, for what is logged in between
  std::map<std::uint64_t, Connection*> unannounced_;  // by serial (open order): no name yet
  std::map<std::uint64_t, Connection*> unlisted_;     // by serial: not in the list
  std::map<std::uint64_t, Connection*> readers_;      // by serial: unnamed past the deadline
  std::map<std::uint64_t, Connection*> behind_;       // by serial: past kMaxUnsent, since when
  std::priority_queue<Paused, std::vector<Paused>, std::greater<>> paused_;
  std::uint64_t next_join_ = 0;
  std::int16_t next_number_ = 1;
  bool reap_needed_ = false;

  std::string broadcast_;                // public lines of this pass, not yet queued
  std::shared_ptr<std::string> stream_;  // where shared frames are laid one after another
  std::vector<Connection*> to_write_;    // connections with new output this pass
  bool pass_scheduled_ = false;

  bool list_dirty_ = false;
  bool wake_asked_ = false;
  Clock::time_point wake_at_{};
  Clock::time_point last_list_{};
  std::optional<SharedText> list_frame_;

  std::time_t stamp_second_ = -1;
  std::string stamp_;
  bool history_failing_ = false;
  TokenBucket refusal_log_{1, std::chrono::seconds(1), 1};  // connections refused
  std::size_t refused_unlogged_ = 0;

  struct Kicked {
    ConnectionId id;
    std::uint64_t serial;
    Clock::time_point deadline;
    std::string why;  // logged when it is closed
  };
  std::vector<Kicked> kicked_;  // told they are removed, closed once that is sent

  // The room's memory: the sum of every connection's Charge, and the shared blocks.
  void Charge(Connection& c);
  static std::size_t Queued(const Connection& c);
  // The account less what connections told to go still hold (let go once they are closed).
  std::size_t MemoryKept() const;
  bool MemoryFull() const;
  void CutTheHoarders(Clock::time_point now);
  bool memory_let_go_ = false;
  void DropQueued(Connection& c, bool reading);
  void LetGoOfIdleBuffers(Connection& c);
  std::size_t charged_ = 0;
  std::size_t leaving_ = 0;  // of charged_, what the connections told to go hold
  SharedBlocks blocks_;

  // Addresses whose log summary ("и ещё N таких строк") is still owed.
  void LogSummary(Address& a, std::string_view address);
  void LogOwedSummaries(Clock::time_point now);
  std::vector<std::string> log_owed_;
};

// The form under which names are compared (Windows-1251): letter case, the blanks around a name
// and how many blanks stand together in it make no difference, and a Latin letter or digit that
// looks like a Cyrillic letter is that letter (Latin e is е, 0 is о, i, l and 1 are і), as is ё е.
std::string NameKey(std::string_view name);

// The first byte that no one can see in a name, and so makes it a disguise: a control character,
// a no-break space (0xA0), a soft hyphen (0xAD) or the unassigned 0x98. Such a name is refused.
std::optional<unsigned char> InvisibleInName(std::string_view announced);

}  // namespace vel::relay
