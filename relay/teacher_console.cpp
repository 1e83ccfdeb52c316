/*
 * Runs the teacher's browser consoles. It keeps the open TeacherLinks oldest first, checks each
 * action's session before passing its line to Operator::Command, and pushes room updates as a
 * RoomWatcher registered with the core. One steady timer serves both the periodic refresh and the
 * coalesced participant lists. timer_armed_ and timer_at_ mirror its pending deadline so that
 * RoomChanged can tell whether an earlier wake is already due. The destructor runs Stop before
 * removing the watcher.
 */
#include "teacher_console.h"

#include <algorithm>
#include <ctime>

#include "platform/platform.h"
#include "text/ansi.h"

namespace vel::relay {

TeacherConsole::TeacherConsole(net::io_context& io, RelayCore& core, Operator& op,
                               std::string key_path)
    : core_(core),
      operator_(op),
      key_file_(std::move(key_path)),
      sessions_(platform::SecureRandom),
      timer_(io) {
  core_.AddWatcher(this);
}

TeacherConsole::~TeacherConsole() {
  Stop();
  core_.RemoveWatcher(this);
}

bool TeacherConsole::Load(std::string& error) {
  std::string log_line;
  // log_line is set only when a key was created or the file had been open to others; either goes
  // to the core's log.
  if (!key_file_.LoadOrCreate(log_line, error)) return false;
  if (!log_line.empty()) core_.Log(log_line);
  return true;
}

void TeacherConsole::Log(const std::string& line) {
  // Each line takes one token. A refused line only bumps log_skipped_, and the next line that gets
  // through reports that count and resets it. A burst of 30 failures at once logs 20, then a later
  // line carries "пропущено ... 10".
  if (!log_.TryTake(1, Clock::now())) {
    ++log_skipped_;
    return;
  }
  core_.Log("консоль учителя: " + line +
            (log_skipped_ > 0 ? " (пропущено записей о входе: " + std::to_string(log_skipped_) + ")"
                              : std::string()));
  log_skipped_ = 0;
}

SignIn TeacherConsole::TrySignIn(std::string_view address, std::string_view typed_key,
                                 std::string& token) {
  const SignIn result =
      sessions_.TrySignIn(address, typed_key, key_file_.key(), Clock::now(), token);
  switch (result) {
    case SignIn::kOk:
      Log("вход с " + std::string(address));
      break;
    case SignIn::kWrongKey:
      Log("неверный ключ с " + std::string(address));
      break;
    case SignIn::kLockedOut:
      Log("вход с " + std::string(address) + " закрыт до конца минуты: " +
          std::to_string(kTeacherLockoutFailures) + " неверных ключей");
      break;
    case SignIn::kFull:
      Log("вход с " + std::string(address) + " не принят: слишком много адресов ошибаются ключом");
      break;
    case SignIn::kFailed:
      Log("вход с " + std::string(address) + " не открыт: система не дала случайных байт");
      break;
  }
  return result;
}

bool TeacherConsole::Valid(std::string_view token) const {
  return sessions_.Valid(token, Clock::now());
}

std::chrono::seconds TeacherConsole::LockedFor(std::string_view address) const {
  const auto left = sessions_.LockedUntil(address) - Clock::now();
  // Rounded up and at least one second. 2.3 s left gives 3; a lockout that has just run out still
  // gives 1, so Retry-After is never zero.
  return std::max(std::chrono::seconds(1), std::chrono::ceil<std::chrono::seconds>(left));
}

void TeacherConsole::SignOut(std::string_view token, std::string_view address) {
  // An unknown or expired token does nothing, not even a log line.
  if (!sessions_.Valid(token, Clock::now())) return;
  sessions_.End(token);
  // Walks a copy because matches are erased from links_ inside the loop; every console of that
  // session is ended, not just one.
  for (const auto& link : std::vector(links_)) {
    if (link->token() == token) {
      link->End("выход");
      std::erase(links_, link);
    }
  }
  Log("выход с " + std::string(address));
}

void TeacherConsole::Open(ConsoleStream ws, std::string token,
                          std::string address) {
  if (stopped_) return;
  // With kMaxConsoles open, the ninth console ends the front one, which is the oldest.
  if (links_.size() >= kMaxConsoles) {
    links_.front()->End("открыта новая консоль");
    links_.erase(links_.begin());
  }
  auto link = std::make_shared<TeacherLink>(*this, std::move(ws), std::move(token), std::move(address));
  links_.push_back(link);
  const Clock::time_point now = Clock::now();
  // A new console gets the whole state first; after that the timer keeps it current, armed here
  // only if it is not already pending.
  link->Start(State(now));
  if (!timer_armed_) Schedule(now + kConsoleRefresh);
}

bool TeacherConsole::NewKey(std::string& error, std::size_t& closed) {
  // The key file is replaced first; if that fails, sessions and consoles stay as they were.
  if (!key_file_.Replace(error)) return false;
  sessions_.EndAll();
  closed = links_.size();
  // Ended from a copy, then cleared at once; closed counts them before.
  for (const auto& link : std::vector(links_)) link->End("ключ учителя заменён");
  links_.clear();
  core_.Log("ключ учителя заменён, сессии консоли закрыты (открытых консолей: " +
            std::to_string(closed) + ")");
  return true;
}

void TeacherConsole::Action(TeacherLink& link, std::string_view message) {
  const Clock::time_point now = Clock::now();
  const auto self = std::find_if(links_.begin(), links_.end(),
                                 [&](const auto& l) { return l.get() == &link; });
  // A message from a link no longer in links_ is ignored.
  if (self == links_.end()) return;
  if (!sessions_.Valid(link.token(), now)) {
    const auto keep = *self;  // lives until it has said why
    links_.erase(self);
    keep->End("сессия закончилась");
    return;
  }
  const ConsoleAction action = ParseConsoleMessage(message);
  // An empty line means the message could not be parsed; the parse error is sent back under its
  // id.
  if (action.line.empty()) {
    link.Send(AnswerMessage(action.id, false, action.error));
    return;
  }
  const OperatorResult r = operator_.Command(action.line, now, "консоль учителя, " + link.address());
  link.Send(AnswerMessage(action.id, r.ok, r.text));
  // Only a successful command sends the participants and bans at once, since it may have muted,
  // banned or removed someone.
  if (r.ok) SendRoom();
}

void TeacherConsole::Gone(TeacherLink& link, std::string_view why) {
  // May find nothing when the console was already erased by SignOut, NewKey, Open or the timer.
  std::erase_if(links_, [&](const auto& l) { return l.get() == &link; });
  if (!why.empty()) core_.Log("консоль учителя с " + link.address() + " закрыта: " + std::string(why));
}

void TeacherConsole::Stop() {
  // Runs once; uses Close, not End, for each link.
  if (stopped_) return;
  stopped_ = true;
  timer_.cancel();
  for (const auto& link : links_) link->Close();
  links_.clear();
}

// ---- What the consoles are sent ----

void TeacherConsole::SendAll(const std::string& message) {
  // Iterates a copy so that links_ may change during a Send without breaking the loop.
  for (const auto& link : std::vector(links_)) link->Send(message);
}

std::time_t TeacherConsole::WallOf(Clock::time_point when, Clock::time_point now) const {
  // Turns a steady-clock moment into wall time by adding the rounded-up seconds left to the
  // current time: a mute ending 90.2 s from now gives now + 91.
  return std::time(nullptr) +
         static_cast<std::time_t>(std::chrono::ceil<std::chrono::seconds>(when - now).count());
}

std::vector<ConsoleParticipant> TeacherConsole::Participants(Clock::time_point now) const {
  std::vector<ConsoleParticipant> out;
  for (const ConnectionInfo& c : core_.Connections()) {
    ConsoleParticipant p;
    p.number = c.number;
    // Names are sent only for listed connections; the others keep an empty name.
    if (c.listed) p.name = AnsiToUtf8(c.name);
    p.address = std::string(c.address);
    p.since = c.since;
    p.lines = c.lines_sent;
    p.browser = c.browser;
    if (const auto until = operator_.MutedUntil(c.address, now)) p.muted_until = WallOf(*until, now);
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<ConsoleBan> TeacherConsole::Bans(Clock::time_point now) const {
  std::vector<ConsoleBan> out;
  for (const auto& [address, until] : operator_.BanList(now)) {
    out.push_back({address, until == Clock::time_point::max() ? std::nullopt
                                                             : std::optional(WallOf(until, now))});
  }
  return out;
}

std::string TeacherConsole::State(Clock::time_point now) const {
  std::vector<ConsoleLine> conversation;
  for (const std::string& l : core_.history().LastLines(kConsoleConversationLines)) {
    // History lines carry no wall time.
    conversation.push_back({AnsiToUtf8(l), std::nullopt});
  }
  return StateMessage(Participants(now), Bans(now), operator_.inbox().Last(kInboxLines),
                      conversation);
}

void TeacherConsole::SendRoom() {
  if (links_.empty()) return;
  const Clock::time_point now = Clock::now();
  SendAll(ParticipantsMessage(Participants(now)));
  SendAll(BansMessage(Bans(now)));
  // RoomChanged counts kConsoleListInterval from this moment.
  last_sent_ = now;
}

void TeacherConsole::Schedule(Clock::time_point when) {
  timer_armed_ = true;
  timer_at_ = when;
  // Setting a new expiry cancels a pending wait; its handler then returns on the error, and
  // timer_armed_ stays true from this call.
  timer_.expires_at(when);
  timer_.async_wait([this](const boost::system::error_code& ec) {
    if (ec || stopped_) return;
    timer_armed_ = false;
    const Clock::time_point now = Clock::now();
    for (const auto& link : std::vector(links_)) {
      // Expired sessions are found only here and in Action, so a console past its session lasts at
      // most one refresh.
      if (!sessions_.Valid(link->token(), now)) {
        std::erase(links_, link);
        link->End("сессия закончилась");
      }
    }
    // With no consoles the timer is left unarmed; only Open arms it again, since RoomChanged does
    // nothing without links.
    if (links_.empty()) return;
    SendRoom();
    Schedule(Clock::now() + kConsoleRefresh);
  });
}

void TeacherConsole::PublicLine(std::string_view ansi_line, std::time_t wall) {
  // With no console open, the line is not even converted.
  if (!links_.empty()) SendAll(LineMessage({AnsiToUtf8(ansi_line), wall}));
}

void TeacherConsole::ToComputer(const ConnectionInfo& from, std::string_view ansi_text,
                                std::time_t wall) {
  if (!links_.empty()) SendAll(InboxMessage(InboxLineOf(from, ansi_text, wall)));
}

// Coalesced: a wave of joins costs one list a second.
void TeacherConsole::RoomChanged() {
  if (links_.empty() || stopped_) return;
  // Example: a list sent at 10.0 and a change at 10.3 give due 11.0. A refresh pending at 15.0 is
  // moved to 11.0, and a second change at 10.5 finds 11.0 ≤ 11.0 and adds nothing.
  const Clock::time_point due = std::max(Clock::now(), last_sent_ + kConsoleListInterval);
  if (timer_armed_ && timer_at_ <= due) return;
  Schedule(due);
}

}  // namespace vel::relay
