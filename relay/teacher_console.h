#pragma once
// The teacher's console at /teacher: the room as it goes and the operator's commands, in a
// browser, behind a key (teacher_key.h) and sessions (teacher_sessions.h). WebListener serves its
// routes and hands it the console's WebSockets (TeacherLink); every action goes through
// Operator::Command, the code path of "velserver ctl", and is answered with its text.
// - What a console is sent: the state at first (participants, bans, the lines sent to the
//   computer, the last kConsoleConversationLines of the conversation), then each public line and
//   each line to the computer as they come, the participants when they change (at most once per
//   kConsoleListInterval) and every kConsoleRefresh (lines sent and mutes run on), and the
//   participants and bans after every action.
// - At most kMaxConsoles are open at once; one more makes the oldest close.
// - Every sign-in, failure and lockout is logged, at most kConsoleLogBurst lines at once and
//   kConsoleLogPerSecond a second after that, with the count of those left out.

#include <boost/asio.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "operator.h"
#include "relay_core.h"
#include "teacher_key.h"
#include "teacher_link.h"
#include "teacher_messages.h"
#include "teacher_sessions.h"
#include "token_bucket.h"

namespace vel::relay {

inline constexpr std::size_t kMaxConsoles = 8;
inline constexpr std::size_t kConsoleConversationLines = 200;
inline constexpr std::chrono::seconds kConsoleListInterval{1};
inline constexpr std::chrono::seconds kConsoleRefresh{5};
inline constexpr std::uint64_t kConsoleLogPerSecond = 5;
inline constexpr std::uint64_t kConsoleLogBurst = 20;
// The console's cookie.
inline constexpr std::string_view kConsoleCookie = "velteacher";

class TeacherConsole final : public RoomWatcher {
 public:
  TeacherConsole(net::io_context& io, RelayCore& core, Operator& op, std::string key_path);
  ~TeacherConsole() override;
  TeacherConsole(const TeacherConsole&) = delete;
  TeacherConsole& operator=(const TeacherConsole&) = delete;

  // Reads or makes the key file; false with the reason when the server should not start.
  bool Load(std::string& error);

  // ---- The HTTP side (web_listener.h) ----
  // A sign-in from `address` with the key typed; on kOk `token` is the session's. Logged.
  SignIn TrySignIn(std::string_view address, std::string_view typed_key, std::string& token);
  bool Valid(std::string_view token) const;
  // How long `address` stays locked out (for Retry-After), at least a second.
  std::chrono::seconds LockedFor(std::string_view address) const;
  void SignOut(std::string_view token, std::string_view address);
  // An upgraded console WebSocket of session `token`.
  void Open(ConsoleStream ws, std::string token, std::string address);

  // ---- The operator's side (teacher_commands.h) ----
  // A new key: every session ends and every console is told and closed. How many were open.
  bool NewKey(std::string& error, std::size_t& closed);
  const std::string& key() const { return key_file_.key(); }
  const std::string& key_path() const { return key_file_.path(); }

  // ---- From the links ----
  void Action(TeacherLink& link, std::string_view message);
  // The link has gone; `why` logged when not empty.
  void Gone(TeacherLink& link, std::string_view why);

  // Closes every console (the server stops).
  void Stop();

  // RoomWatcher
  void PublicLine(std::string_view ansi_line, std::time_t wall) override;
  void ToComputer(const ConnectionInfo& from, std::string_view ansi_text, std::time_t wall) override;
  void RoomChanged() override;

 private:
  void Log(const std::string& line);
  void SendAll(const std::string& message);
  std::vector<ConsoleParticipant> Participants(Clock::time_point now) const;
  std::vector<ConsoleBan> Bans(Clock::time_point now) const;
  std::string State(Clock::time_point now) const;
  void SendRoom();
  void Schedule(Clock::time_point when);
  std::time_t WallOf(Clock::time_point when, Clock::time_point now) const;

  RelayCore& core_;
  Operator& operator_;
  TeacherKeyFile key_file_;
  TeacherSessions sessions_;
  std::vector<std::shared_ptr<TeacherLink>> links_;  // oldest first
  net::steady_timer timer_;
  bool timer_armed_ = false;
  Clock::time_point timer_at_{};
  Clock::time_point last_sent_{};
  bool stopped_ = false;
  TokenBucket log_{kConsoleLogPerSecond, std::chrono::seconds(1), kConsoleLogBurst};
  std::size_t log_skipped_ = 0;
};

}  // namespace vel::relay
