#pragma once
// The operator's commands, and the room's policy they set (bans, mutes), over RelayCore's few
// calls for it: the operator never touches the room's own state.
//
// The operator runs the room (Command, from the control socket, control_listener.h):
// - "who": every connection with its number, name, address, time connected, lines sent, mute;
// - "kick": the person gets the private line ":Сервер: вы отключены от сервера" (with the reason),
//   then his connection is closed once that is sent (or after kKickGrace); what he sends meanwhile
//   goes nowhere;
// - "ban": every connection from an address is kicked, and new ones from it are closed at once
//   for the minutes given (or until the server stops; bans live in memory only);
// - "mute": the person's public and private lines are refused, with the private line
//   ":Сервер: вам запрещено писать ещё N мин." at once and then at most once per
//   kRefusalLogInterval while he keeps writing; he still gets everything. The mute is his
//   computer's (his address): every connection from it, TCP or browser, under any name, is muted
//   for the minutes too;
// - "say": a public line "Сервер: " + text, kept in the history; nobody else may take the name
//   "Сервер" (refused as a name already held);
// - "history": the last lines of the conversation;
// - "tell": the private line ":Сервер: " + text to one person (an answer to a line he sent to the
//   computer);
// - "inbox": the last lines sent "Компьютеру", which the operator keeps (inbox.h).
// Every command and its effect are logged.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <utility>
#include <vector>

#include "inbox.h"
#include "relay_core.h"
#include "token_bucket.h"

namespace vel::relay {

// The longest ban or mute the operator may give, in minutes (a year).
inline constexpr std::uint32_t kMaxOperatorMinutes = 525600;
// Lines of the conversation "history" shows when not told, and the most it shows.
inline constexpr std::size_t kHistoryDefaultLines = 20;
inline constexpr std::size_t kHistoryMaxLines = 10000;
// Lines "inbox" shows when not told.
inline constexpr std::size_t kInboxDefaultLines = 20;

// The answer to an operator's command: UTF-8 text for his terminal, and whether it succeeded.
struct OperatorResult {
  bool ok = true;
  std::string text;
};

// A line sent to the computer as the inbox keeps it (UTF-8).
InboxLine InboxLineOf(const ConnectionInfo& from, std::string_view ansi_text, std::time_t wall);

class Operator final : public RoomPolicy, public RoomWatcher {
 public:
  // Becomes the room's policy, and one of its watchers, for as long as it lives.
  explicit Operator(RelayCore& room);
  ~Operator() override;
  Operator(const Operator&) = delete;
  Operator& operator=(const Operator&) = delete;

  // A person is "#N" (a participant number) or a name, compared as names are (NameKey); the
  // operator's text is UTF-8. Every command and its effect are logged.
  //
  // One command line as the control socket takes it: the command, then its arguments separated
  // by TABs, or, in a line without TABs, by blanks (the last argument of "say" and "kick" then
  // takes the rest of the line).
  // `source`: who sent it when not the control socket, for the log ("консоль учителя, ADDRESS").
  OperatorResult Command(std::string_view line, Clock::time_point now,
                         std::string_view source = {});
  // One line per connection, in the order they came: number, name, address, connected since,
  // lines sent, muted.
  OperatorResult Who(Clock::time_point now);
  // The person gets the private line ":Сервер: вы отключены от сервера" (with the reason), then
  // his connection is closed.
  OperatorResult Kick(std::string_view person, std::string_view reason, Clock::time_point now);
  // `target` is an address or a person. Every connection from that address is kicked and new
  // ones are refused for `minutes` (0: until the server stops).
  OperatorResult Ban(std::string_view target, std::uint32_t minutes, Clock::time_point now);
  OperatorResult Unban(std::string_view address);
  OperatorResult Bans(Clock::time_point now);
  // The person's public and private lines are refused for `minutes`, and those of every
  // connection from his address; he is told so.
  OperatorResult Mute(std::string_view person, std::uint32_t minutes, Clock::time_point now);
  OperatorResult Unmute(std::string_view person, Clock::time_point now);
  // "Сервер: " + text as a public line to everybody, kept in the history.
  OperatorResult Say(std::string_view text);
  // The last `lines` public lines of the conversation.
  OperatorResult HistoryLines(std::size_t lines) const;
  // The private line ":Сервер: " + text to the person alone.
  OperatorResult Tell(std::string_view person, std::string_view text);
  // The last `lines` lines sent to the computer.
  OperatorResult InboxLines(std::size_t lines) const;
  // A line for the log, as the operator's commands write it.
  void Log(std::string_view line) { room_.Log(line); }

  // For the console: until when the address may not write (nothing: it may), the bans with their
  // ends (Clock::time_point::max(): until the server stops), the lines sent to the computer.
  std::optional<Clock::time_point> MutedUntil(std::string_view address, Clock::time_point now) const;
  std::vector<std::pair<std::string, Clock::time_point>> BanList(Clock::time_point now) const;
  const Inbox& inbox() const { return inbox_; }

  // RoomWatcher
  void ToComputer(const ConnectionInfo& from, std::string_view ansi_text, std::time_t wall) override;

  // RoomPolicy
  std::string Refusal(std::string_view address, Clock::time_point now) override;
  bool Silenced(const ConnectionInfo& c, Clock::time_point now) override;

 private:
  struct Muted {
    Clock::time_point until;
    TokenBucket notice{1, kRefusalLogInterval, 1};  // "you may not write" told again
  };

  std::optional<ConnectionInfo> FindPerson(std::string_view person, std::string& error) const;
  void KickConnection(const ConnectionInfo& c, std::string_view reason, Clock::time_point now);
  Muted* MuteOf(const ConnectionInfo& c, Clock::time_point now);
  void TellMuted(const ConnectionInfo& c, Muted& m, Clock::time_point now);
  void ForgetClosed();
  void ForgetMute(std::string address);

  RelayCore& room_;
  // banned addresses, until when (Clock::time_point::max(): until the server stops)
  std::map<std::string, Clock::time_point> bans_;
  // muted addresses, until when: every connection of that computer, under any name
  std::map<std::string, Clock::time_point> mutes_;
  // the muted connections' own reminders, by serial
  std::map<std::uint64_t, Muted> muted_;
  Inbox inbox_;
};

}  // namespace vel::relay
