/*
 * Carries out the operator's text commands against a RelayCore room and keeps the operator's own
 * state: bans by address with an end time, mutes by address, a reminder per muted connection and
 * an inbox of messages sent to the server. Command splits a line into fields, dispatches to one
 * method per command and returns an OperatorResult, logging every command and every failure
 * through the room. Participants are named by #number or by name through FindPerson, and addresses
 * are compared in the text form CanonicalAddress gives. Ended bans and mutes are dropped when next
 * looked at. The constructor registers the object with the room as policy and watcher, and the
 * destructor uses the room again, so it must not outlive the room.
 */
#include "operator.h"

#include <boost/asio/detail/socket_types.hpp>  // inet_pton and inet_ntop on every system

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>

#include "console_log.h"
#include "text/ansi.h"

namespace vel::relay {

namespace {

// Strips blanks, tabs and line ends at both ends; an empty or all-blank view gives an empty view.
std::string_view Trim(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// Operator text for the log and for error messages: UTF-8 as it came, control characters as "?".
std::string Shown(std::string_view utf8) {
  constexpr std::size_t kShown = 200;
  std::size_t cut = std::min(utf8.size(), kShown);
  // not inside a character
  while (cut < utf8.size() && cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  std::string out(utf8.substr(0, cut));
  for (char& ch : out) {
    // Tabs become blanks first, so the check below turns only the other control bytes and DEL into
    // "?".
    if (ch == '\t') ch = ' ';
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
  }
  if (cut < utf8.size()) out += "...";
  return out;
}

// Operator text as Windows-1251 for the clients: one line, control characters as blanks.
std::string ForClients(std::string_view utf8) {
  // The scan runs after conversion, on single-byte codes. Line ends and other control bytes become
  // blanks, which keeps the text on one line.
  std::string text = Utf8ToAnsi(utf8);
  for (char& ch : text) {
    if (static_cast<unsigned char>(ch) < 0x20) ch = ' ';
  }
  return text;
}

// The address in the form the server keys connections by, or nothing when `text` is none.
std::optional<std::string> CanonicalAddress(std::string_view text) {
  // A round trip through inet_pton and inet_ntop gives one spelling per address, e.g.
  // "2001:DB8:0:0::1" becomes "2001:db8::1". A ban typed in any spelling then matches the same
  // key.
  const std::string s(text);
  char buf[INET6_ADDRSTRLEN] = {};
  in_addr a4{};
  if (::inet_pton(AF_INET, s.c_str(), &a4) == 1) {
    return std::string(::inet_ntop(AF_INET, &a4, buf, sizeof buf));
  }
  in6_addr a6{};
  if (::inet_pton(AF_INET6, s.c_str(), &a6) == 1) {
    if (IN6_IS_ADDR_V4MAPPED(&a6)) {  // a computer is keyed by its IPv4 address either way
      std::memcpy(&a4, &a6.s6_addr[12], sizeof a4);
      return std::string(::inet_ntop(AF_INET, &a4, buf, sizeof buf));
    }
    return std::string(::inet_ntop(AF_INET6, &a6, buf, sizeof buf));
  }
  return std::nullopt;
}

// Whole minutes left until `until`, rounded up.
long long MinutesLeft(Clock::time_point now, Clock::time_point until) {
  const auto left = until - now;
  // Adding a minute less one nanosecond before truncating rounds up: 90 s left gives 150 s − 1 ns,
  // which is 2 minutes. An end already passed still shows 1.
  return std::max<long long>(
      1, std::chrono::duration_cast<std::chrono::minutes>(left + std::chrono::minutes(1) -
                                                          std::chrono::nanoseconds(1))
             .count());
}

std::optional<std::uint32_t> Minutes(std::string_view text) {
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The whole field must be digits. A sign, trailing text, overflow or a value above
  // kMaxOperatorMinutes gives nothing; zero passes and each caller decides what it means.
  if (ec != std::errc{} || end != text.data() + text.size() || n > kMaxOperatorMinutes) {
    return std::nullopt;
  }
  return n;
}

// Rejoins fields from `from` with single blanks; used for TAB-split lines, where inner blanks were
// never separators.
std::string Join(const std::vector<std::string_view>& parts, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < parts.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += parts[i];
  }
  return out;
}

OperatorResult Fail(std::string text) { return {false, std::move(text)}; }

// The command summary appended to the reply for an empty or unknown command.
constexpr std::string_view kCommands =
    "команды: who, kick УЧАСТНИК [ПРИЧИНА], ban АДРЕС|УЧАСТНИК [МИНУТ], unban АДРЕС, bans, "
    "mute УЧАСТНИК МИНУТ, unmute УЧАСТНИК, say ТЕКСТ, tell УЧАСТНИК ТЕКСТ, history [СТРОК], "
    "inbox [СТРОК]; участник — #номер или имя";

// "12:05:09" of a wall-clock time, as "who" shows it.
std::string ClockText(std::time_t wall) {
  // The hour is not zero-padded; localtime_r gives the local time without shared static state.
  std::tm t{};
  ::localtime_r(&wall, &t);
  char text[32];
  std::snprintf(text, sizeof text, "%d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

// A count argument from 1 to `most`; `fallback` when there is none.
std::optional<std::size_t> Count(const std::vector<std::string_view>& f, std::size_t fallback,
                                 std::size_t most) {
  // f[0] is the command. So more than one argument is refused, none gives the fallback, and a
  // given count must lie in 1..most.
  if (f.size() > 2) return std::nullopt;
  if (f.size() < 2) return fallback;
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(f[1].data(), f[1].data() + f[1].size(), n);
  if (ec != std::errc{} || end != f[1].data() + f[1].size() || n < 1 || n > most) return std::nullopt;
  return n;
}

}  // namespace

Operator::Operator(RelayCore& room) : room_(room) {
  room_.SetPolicy(this);
  room_.AddWatcher(this);
}

Operator::~Operator() {
  room_.RemoveWatcher(this);
  room_.SetPolicy(nullptr);
}

OperatorResult Operator::Command(std::string_view line, Clock::time_point now,
                                 std::string_view source) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  // Logged before parsing, so every attempted command, even a malformed one, shows in the log.
  room_.Log("команда оператора" + (source.empty() ? std::string() : " (" + std::string(source) + ")") +
            ": " + Shown(line));
  // The fields: split by TABs when there are any (what "velserver ctl" sends), else by blanks.
  std::vector<std::string_view> f;
  // A single TAB anywhere switches the whole line to TAB splitting, so fields may then hold
  // blanks, such as a name with spaces.
  const char sep = line.find('\t') != std::string_view::npos ? '\t' : ' ';
  // Scans from separator to separator; `at` may reach line.size() so the last field is read. Empty
  // fields from doubled separators are dropped: "kick  #3 loud" gives "kick", "#3", "loud".
  for (std::size_t at = 0; at <= line.size();) {
    const std::size_t end = std::min(line.find(sep, at), line.size());
    const std::string_view field = Trim(line.substr(at, end - at));
    if (!field.empty()) f.push_back(field);
    at = end + 1;
  }
  // in a line split by blanks, the text of "say" and the reason of "kick" are the rest of it
  const auto rest = [&](std::size_t from) {
    if (sep == '\t' || from >= f.size()) return Join(f, from);
    // The rest runs from the start of field `from` to the line's end, so inner runs of blanks
    // survive: "say a   b" says "a   b". This relies on every field viewing into `line`.
    return std::string(Trim(line.substr(static_cast<std::size_t>(f[from].data() - line.data()))));
  };
  const auto usage = [&](std::string_view form) {
    return Fail("нужно так: " + std::string(form));
  };

  OperatorResult r;
  const std::string_view command = f.empty() ? std::string_view{} : f[0];
  const std::size_t args = f.empty() ? 0 : f.size() - 1;
  if (command == "who") {
    r = args == 0 ? Who(now) : usage("who");
  } else if (command == "kick") {
    r = args >= 1 ? Kick(f[1], rest(2), now) : usage("kick УЧАСТНИК [ПРИЧИНА]");
  } else if (command == "ban") {
    // Without a minutes argument the value is 0, which Ban reads as until the server stops; an
    // explicit 0 is refused just below.
    const auto minutes = args == 2 ? Minutes(f[2]) : std::optional<std::uint32_t>(0);
    if (args < 1 || args > 2 || !minutes || (args == 2 && *minutes == 0)) {
      r = usage("ban АДРЕС|УЧАСТНИК [МИНУТ] (минут от 1 до " +
                std::to_string(kMaxOperatorMinutes) + "; без них — до остановки сервера)");
    } else {
      r = Ban(f[1], *minutes, now);
    }
  } else if (command == "unban") {
    r = args == 1 ? Unban(f[1]) : usage("unban АДРЕС");
  } else if (command == "bans") {
    r = args == 0 ? Bans(now) : usage("bans");
  } else if (command == "mute") {
    // Mute needs exactly two arguments. f[1] is read only when minutes is set, and that implies it
    // exists.
    const auto minutes = args == 2 ? Minutes(f[2]) : std::nullopt;
    r = minutes && *minutes > 0
            ? Mute(f[1], *minutes, now)
            : usage("mute УЧАСТНИК МИНУТ (минут от 1 до " + std::to_string(kMaxOperatorMinutes) + ")");
  } else if (command == "unmute") {
    r = args == 1 ? Unmute(f[1], now) : usage("unmute УЧАСТНИК");
  } else if (command == "say") {
    r = args >= 1 ? Say(rest(1)) : usage("say ТЕКСТ");
  } else if (command == "history") {
    // Count checks the whole field list, so extra arguments also fall into the usage reply.
    const auto n = Count(f, kHistoryDefaultLines, kHistoryMaxLines);
    r = n ? HistoryLines(*n)
             : usage("history [СТРОК] (от 1 до " + std::to_string(kHistoryMaxLines) +
                     ", по умолчанию " + std::to_string(kHistoryDefaultLines) + ")");
  } else if (command == "tell") {
    r = args >= 2 ? Tell(f[1], rest(2)) : usage("tell УЧАСТНИК ТЕКСТ");
  } else if (command == "inbox") {
    const auto n = Count(f, kInboxDefaultLines, kInboxLines);
    r = n ? InboxLines(*n)
          : usage("inbox [СТРОК] (от 1 до " + std::to_string(kInboxLines) + ", по умолчанию " +
                  std::to_string(kInboxDefaultLines) + ")");
  } else if (command.empty()) {
    r = Fail("пустая команда; " + std::string(kCommands));
  } else {
    r = Fail("неизвестная команда «" + Shown(command) + "»; " + std::string(kCommands));
  }
  // Logged after the dispatch, so the log holds both the command and why it failed.
  if (!r.ok) room_.Log("команда оператора не выполнена: " + r.text);
  return r;
}

std::optional<ConnectionInfo> Operator::FindPerson(std::string_view person,
                                                  std::string& error) const {
  person = Trim(person);
  if (person.empty()) {
    error = "не указан участник";
    return std::nullopt;
  }
  std::optional<ConnectionId> by_number;
  bool is_number = false;
  if (person.starts_with('#')) {
    int n = 0;
    const auto [end, ec] = std::from_chars(person.data() + 1, person.data() + person.size(), n);
    // The number must fill the rest of the field and fit int16_t; otherwise the field is looked up
    // only as a name. Leading zeros parse, so "#012" finds number 12 but no participant named
    // "#12".
    if (ec == std::errc{} && end == person.data() + person.size() && n >= -32768 && n <= 32767) {
      is_number = true;
      by_number = room_.ByNumber(static_cast<std::int16_t>(n));
    }
  }
  // The name is always looked up too, converted to the clients' encoding, since a name may look
  // like a number.
  const std::optional<ConnectionId> by_name = room_.ByName(Utf8ToAnsi(person));
  if (by_number && by_name && *by_number != *by_name) {
    // a participant may well call himself "#12"
    error = "«" + Shown(person) + "» подходит к двум соединениям: " + room_.Label(*by_number) +
            " и " + room_.Label(*by_name) + "; укажите нужное иначе (номер можно написать с нулём: #0" +
            std::to_string(room_.Info(*by_number)->number) + ")";
    return std::nullopt;
  }
  // When the number and the name lead to the same connection, this is no conflict and the number's
  // match is returned.
  if (by_number) return room_.Info(*by_number);
  if (by_name) return room_.Info(*by_name);
  // The error wording depends on whether the field parsed as a number.
  error = is_number ? "участника с номером " + Shown(person) + " нет"
                    : "участника с именем «" + Shown(person) + "» нет";
  return std::nullopt;
}

OperatorResult Operator::Who(Clock::time_point now) {
  const std::vector<ConnectionInfo> open = room_.Connections();
  // Each connection gives one line: number, name or "no name", peer, time of connecting, lines
  // sent and mute state, marked when it is already being removed.
  if (open.empty()) return {true, "соединений нет"};
  std::string text;
  for (const ConnectionInfo& c : open) {
    const std::string since = ClockText(c.since);
    if (!text.empty()) text += '\n';
    text += "#" + std::to_string(c.number) + "  ";
    text += c.listed ? "«" + ConsoleText(c.name) + "»" : std::string("(без имени)");
    text += "  " + std::string(c.peer) + "  с " + since + "  строк: " + std::to_string(c.lines_sent);
    // MuteOf may end an expired mute and drop its reminders as a side effect.
    const Muted* m = MuteOf(c, now);
    text += m != nullptr
                ? "  писать запрещено ещё " + std::to_string(MinutesLeft(now, m->until)) + " мин."
                : std::string("  может писать");
    if (c.removing) text += "  (отключается)";
  }
  return {true, std::move(text)};
}

void Operator::KickConnection(const ConnectionInfo& c, std::string_view reason,
                              Clock::time_point now) {
  // A connection already being removed is neither removed nor logged again.
  if (c.removing) return;
  std::string text("Сервер: вы отключены от сервера"_ansi);
  // The reason comes in UTF-8 from the operator and goes to the client converted.
  if (!reason.empty()) text += ": " + ForClients(reason);
  room_.Remove(c.id, text, now);
  room_.Log(room_.Label(c.id) + " отключается оператором" +
            (reason.empty() ? std::string() : ": " + Shown(reason)));
}

OperatorResult Operator::Kick(std::string_view person, std::string_view reason,
                              Clock::time_point now) {
  std::string error;
  const auto c = FindPerson(person, error);
  if (!c) return Fail(error);
  KickConnection(*c, Trim(reason), now);
  return {true, room_.Label(c->id) + " отключён"};
}

OperatorResult Operator::Ban(std::string_view target, std::uint32_t minutes,
                             Clock::time_point now) {
  target = Trim(target);
  std::string error;
  std::string address;
  if (const auto a = CanonicalAddress(target)) {
    address = *a;
    std::string ignored;
    // someone may have taken an address for his name
    if (const auto c = FindPerson(target, ignored); c && c->address != address) {
      return Fail("«" + Shown(target) + "» подходит и к адресу " + address + ", и к участнику " +
                  room_.Label(c->id) + "; укажите участника номером");
    }
  } else if (const auto c = FindPerson(target, error)) {
    address = c->address;
  } else {
    return Fail(error);
  }
  // 0 minutes means until the server stops, stored as the largest time point. A repeated ban
  // replaces the earlier end: 30 minutes set at `now` ends at now + 30 min.
  bans_[address] = minutes == 0 ? Clock::time_point::max() : now + std::chrono::minutes(minutes);
  const std::string span =
      minutes == 0 ? "до остановки сервера" : "на " + std::to_string(minutes) + " мин.";
  room_.Log("оператор запретил адрес " + address + " " + span);
  std::size_t kicked = 0;
  // Every open connection from the banned address that is not already leaving is kicked without a
  // reason and counted.
  for (const ConnectionInfo& c : room_.Connections()) {
    if (c.address == address && !c.removing) {
      KickConnection(c, {}, now);
      ++kicked;
    }
  }
  return {true, "адрес " + address + " запрещён " + span + ", отключено соединений: " +
                    std::to_string(kicked)};
}

OperatorResult Operator::Unban(std::string_view address) {
  // The address is canonicalized, so any spelling finds the ban; a failure shows the raw text.
  const auto a = CanonicalAddress(Trim(address));
  if (!a) return Fail("«" + Shown(address) + "» — не адрес");
  if (bans_.erase(*a) == 0) return Fail("адрес " + *a + " не запрещён");
  room_.Log("оператор снял запрет с адреса " + *a);
  return {true, "запрет с адреса " + *a + " снят"};
}

OperatorResult Operator::Bans(Clock::time_point now) {
  std::string text;
  for (auto it = bans_.begin(); it != bans_.end();) {
    // Ended bans are erased and logged while listing, so the reply shows only ones still in force.
    if (it->second <= now) {
      room_.Log("запрет адреса " + it->first + " истёк");
      it = bans_.erase(it);
      continue;
    }
    if (!text.empty()) text += '\n';
    text += it->first + "  " +
            (it->second == Clock::time_point::max()
                 ? std::string("до остановки сервера")
                 : "ещё " + std::to_string(MinutesLeft(now, it->second)) + " мин.");
    ++it;
  }
  return {true, text.empty() ? "запретов нет" : text};
}

// An empty result means the address may connect. The address is looked up as given, so it must
// already be in canonical form; a ban that has ended is logged and erased on this lookup.
std::string Operator::Refusal(std::string_view address, Clock::time_point now) {
  const auto ban = bans_.find(std::string(address));
  if (ban == bans_.end()) return {};
  if (now < ban->second) return "адрес " + std::string(address) + " запрещён оператором";
  room_.Log("запрет адреса " + ban->first + " истёк");
  bans_.erase(ban);
  return {};
}

// A connection is muted while its address is; its own reminder is kept beside.
Operator::Muted* Operator::MuteOf(const ConnectionInfo& c, Clock::time_point now) {
  // With no mutes at all this returns before building a key string.
  if (mutes_.empty()) return nullptr;
  const auto mute = mutes_.find(std::string(c.address));
  if (mute == mutes_.end()) return nullptr;
  // An ended mute is erased, together with the reminders of every open connection at that address.
  if (now >= mute->second) {
    ForgetMute(mute->first);
    return nullptr;
  }
  // Reminders are keyed by connection serial, so each connection from a muted address gets its
  // own. `until` is refreshed in case the mute was set again, and a new reminder triggers pruning
  // of closed ones.
  const auto [it, added] = muted_.try_emplace(c.serial, Muted{mute->second});
  it->second.until = mute->second;
  if (added) ForgetClosed();
  return &it->second;
}

// By value: the address may be the key of the mute it erases.
void Operator::ForgetMute(std::string address) {
  // Only reminders of connections open now are erased here; those of closed connections are left
  // to ForgetClosed.
  mutes_.erase(address);
  for (const ConnectionInfo& c : room_.Connections()) {
    if (c.address == address) muted_.erase(c.serial);
  }
}

void Operator::TellMuted(const ConnectionInfo& c, Muted& m, Clock::time_point now) {
  // When the reminder's notice budget refuses a token nothing is sent, so a muted participant is
  // not told on every line written.
  if (!m.notice.TryTake(1, now)) return;
  std::string notice("Сервер: вам запрещено писать ещё "_ansi);
  notice += std::to_string(MinutesLeft(now, m.until));
  notice += " мин."_ansi;
  room_.Notice(c.id, notice);
}

// True while the connection's address is muted; the connection is also told, subject to its
// reminder's budget.
bool Operator::Silenced(const ConnectionInfo& c, Clock::time_point now) {
  Muted* m = MuteOf(c, now);
  if (m == nullptr) return false;
  TellMuted(c, *m, now);
  return true;
}

// The reminders of connections that are gone: kept only while there are few.
void Operator::ForgetClosed() {
  // Prunes only when reminders outnumber open connections by more than 64, e.g. 75 reminders for
  // 10 open. It then keeps just those of open connections.
  if (muted_.size() <= room_.open_count() + 64) return;
  std::map<std::uint64_t, Muted> open;
  for (const ConnectionInfo& c : room_.Connections()) {
    if (const auto it = muted_.find(c.serial); it != muted_.end()) open.emplace(*it);
  }
  muted_ = std::move(open);
}

OperatorResult Operator::Mute(std::string_view person, std::uint32_t minutes,
                              Clock::time_point now) {
  std::string error;
  const auto c = FindPerson(person, error);
  if (!c) return Fail(error);
  const Clock::time_point until = now + std::chrono::minutes(minutes);
  // The mute covers the address, not one connection, and dropping old reminders first gives each
  // connection there a fresh reminder.
  ForgetMute(std::string(c->address));  // everyone of that address is told anew
  mutes_[std::string(c->address)] = until;
  if (Muted* m = MuteOf(*c, now)) TellMuted(*c, *m, now);  // he is told at once
  room_.Log(room_.Label(c->id) + ": оператор запретил писать на " + std::to_string(minutes) +
            " мин. (всем соединениям с адреса " + std::string(c->address) + ")");
  return {true, room_.Label(c->id) + ": писать запрещено на " + std::to_string(minutes) +
                    " мин. (всем соединениям с адреса " + std::string(c->address) + ")"};
}

OperatorResult Operator::Unmute(std::string_view person, Clock::time_point now) {
  std::string error;
  const auto c = FindPerson(person, error);
  if (!c) return Fail(error);
  // Read before forgetting, to choose the reply; a mute that has just ended counts as none.
  const bool was = MuteOf(*c, now) != nullptr;
  ForgetMute(std::string(c->address));
  if (!was) return {true, room_.Label(c->id) + " и так может писать"};
  room_.Notice(c->id, "Сервер: вам снова можно писать"_ansi);
  room_.Log(room_.Label(c->id) + ": оператор снова разрешил писать");
  return {true, room_.Label(c->id) + " снова может писать"};
}

OperatorResult Operator::Say(std::string_view text) {
  text = Trim(text);
  if (text.empty()) return Fail("нечего сказать: нужно так: say ТЕКСТ");
  // The prefix is already in the clients' encoding and the operator's text is converted to it; the
  // log and the reply show the line back through ConsoleText.
  const std::string line = std::string("Сервер: "_ansi) + ForClients(text);
  room_.SayToAll(line);
  room_.Log("оператор всем: " + ConsoleText(line));
  return {true, "сказано всем: " + ConsoleText(line)};
}

OperatorResult Operator::HistoryLines(std::size_t lines) const {
  const std::vector<std::string> last = room_.history().LastLines(lines);
  // Each of the last `lines` history lines goes through ConsoleText; an empty history gives a
  // fixed reply.
  if (last.empty()) return {true, "разговор пуст"};
  std::string text;
  for (const std::string& l : last) {
    if (!text.empty()) text += '\n';
    text += ConsoleText(l);
  }
  return {true, std::move(text)};
}

OperatorResult Operator::Tell(std::string_view person, std::string_view text) {
  std::string error;
  const auto c = FindPerson(person, error);
  if (!c) return Fail(error);
  text = Trim(text);
  // The participant is looked up before the text is checked, so an unknown participant is reported
  // first.
  if (text.empty()) return Fail("нечего сказать: нужно так: tell УЧАСТНИК ТЕКСТ");
  const std::string line = std::string("Сервер: "_ansi) + ForClients(text);
  room_.Notice(c->id, line);
  room_.Log("оператор лично " + room_.Label(c->id) + ": " + ConsoleText(line));
  return {true, "сказано лично " + room_.Label(c->id) + ": " + ConsoleText(line)};
}

InboxLine InboxLineOf(const ConnectionInfo& from, std::string_view ansi_text, std::time_t wall) {
  // Stored in UTF-8. An unlisted connection's name is left empty, which InboxLines shows as having
  // no name.
  return {wall, from.number, from.listed ? AnsiToUtf8(from.name) : std::string(),
          std::string(from.address), AnsiToUtf8(ansi_text)};
}

void Operator::ToComputer(const ConnectionInfo& from, std::string_view ansi_text,
                          std::time_t wall) {
  // Only recorded in the inbox; nothing is sent back to the connection.
  inbox_.Add(InboxLineOf(from, ansi_text, wall));
}

OperatorResult Operator::InboxLines(std::size_t lines) const {
  const std::vector<InboxLine> last = inbox_.Last(lines);
  if (last.empty()) return {true, "сообщений серверу нет"};
  std::string text;
  for (const InboxLine& l : last) {
    if (!text.empty()) text += '\n';
    // Each line shows the time, number, name, address and text, with name and text passed through
    // Shown.
    text += ClockText(l.wall) + "  #" + std::to_string(l.number) + " " +
            (l.name.empty() ? std::string("(без имени)") : "«" + Shown(l.name) + "»") + " " +
            l.address + ": " + Shown(l.text);
  }
  return {true, std::move(text)};
}

std::optional<Clock::time_point> Operator::MutedUntil(std::string_view address,
                                                      Clock::time_point now) const {
  const auto it = mutes_.find(std::string(address));
  // A const lookup: an ended mute counts as none but, unlike in MuteOf, is not erased.
  if (it == mutes_.end() || it->second <= now) return std::nullopt;
  return it->second;
}

std::vector<std::pair<std::string, Clock::time_point>> Operator::BanList(
    Clock::time_point now) const {
  std::vector<std::pair<std::string, Clock::time_point>> out;
  for (const auto& [address, until] : bans_) {
    // Ended bans are left out of the list but not erased, since this method is const.
    if (until > now) out.emplace_back(address, until);
  }
  return out;
}

}  // namespace vel::relay
