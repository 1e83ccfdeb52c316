#include "relay_core.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "console_log.h"
#include "relay_connection.h"
#include "text/ansi.h"

namespace vel::relay {

namespace {

constexpr std::size_t kLoggedTextBytes = 120;

std::string Kib(std::size_t bytes) { return std::to_string(bytes / 1024) + " КиБ"; }

// What the clients would take for a frame of the server's own: a full text, a participant list
// (both begin with "UnSend:", as any later server frame would) or a private line (":").
bool LooksLikeServerFrame(std::string_view body) {
  return body.starts_with(':') || body.starts_with("UnSend:");
}

constexpr std::size_t kStreamBlock = 64 * 1024;
// The least a held-back connection is given to read when it is let go again.
constexpr std::size_t kMinRead = 4 * 1024;
// A connection not read for the room's memory is looked at again this soon (the cut at the end
// of the pass has made room by then, or its turn comes again).
constexpr std::chrono::milliseconds kMemoryFullRetry{50};

// CR and LF inside a line would start a line of the sender's choosing on every client and in
// every history file: they go out as blanks, as the client itself sends them in direct mode.
std::string_view Unbroken(std::string_view line, std::string& scratch) {
  // two memchr scans: this runs for every line the room relays
  if (std::memchr(line.data(), '\r', line.size()) == nullptr &&
      std::memchr(line.data(), '\n', line.size()) == nullptr) {
    return line;
  }
  scratch.assign(line);
  std::replace(scratch.begin(), scratch.end(), '\r', ' ');
  std::replace(scratch.begin(), scratch.end(), '\n', ' ');
  return scratch;
}

// Latin letters and digits that look like Cyrillic letters (Windows-1251, lower case), and the
// Cyrillic letters that look like others: each compares as the one it is mistaken for.
constexpr std::array<unsigned char, 256> MakeLookalikes() {
  std::array<unsigned char, 256> to{};
  for (int i = 0; i < 256; ++i) to[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i);
  const struct {
    unsigned char from, as;
  } pairs[] = {
      {'a', 0xE0}, {'b', 0xE2}, {'c', 0xF1}, {'e', 0xE5}, {'h', 0xED}, {'k', 0xEA},
      {'m', 0xEC}, {'o', 0xEE}, {'p', 0xF0}, {'t', 0xF2}, {'x', 0xF5}, {'y', 0xF3},
      {'0', 0xEE}, {'3', 0xE7}, {0xB8, 0xE5},  // ё as е
      {'i', 0xB3}, {'l', 0xB3}, {'1', 0xB3},   // as Ukrainian і
      {'s', 0xBE}, {'j', 0xBC},                // as ѕ, ј
  };
  for (const auto& p : pairs) to[p.from] = p.as;
  return to;
}
constexpr std::array<unsigned char, 256> kLookalike = MakeLookalikes();

}  // namespace

std::string NameKey(std::string_view name) {
  std::string key;
  key.reserve(name.size());
  bool blank = false;
  for (const char ch : name) {
    if (ch == ' ' || (ch >= 0 && ch < ' ')) {
      blank = !key.empty();
      continue;
    }
    if (blank) key += ' ';
    blank = false;
    key += static_cast<char>(kLookalike[static_cast<unsigned char>(AnsiLower(ch))]);
  }
  return key;
}

std::optional<unsigned char> InvisibleInName(std::string_view announced) {
  for (const char ch : announced) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b == 0x7F || b == 0x98 || b == 0xA0 || b == 0xAD) return b;
  }
  return std::nullopt;
}

std::string SafeName(std::string_view announced) {
  std::string name(announced.substr(0, kMaxNameBytes));
  for (char& ch : name) {
    if (static_cast<unsigned char>(ch) < 0x20) ch = ' ';
  }
  return name;
}

bool NameCanWrite(std::string_view announced) {
  if (announced.empty() || announced.size() > kMaxNameBytes) return false;
  return std::none_of(announced.begin(), announced.end(), [](char ch) {
    return static_cast<unsigned char>(ch) < 0x20 || ch == ':';
  });
}

RelayCore::RelayCore(RelayHost& host, History& history, const RelayLimits& limits)
    : host_(host), history_(history), limits_(limits), by_number_(65536, nullptr) {}

RelayCore::~RelayCore() = default;

RelayCore::Connection* RelayCore::Live(ConnectionId id) const {
  if (id >= slots_.size()) return nullptr;
  Connection* c = slots_[id].get();
  return c != nullptr && c->open ? c : nullptr;
}

RelayCore::Connection* RelayCore::Find(ConnectionId id, std::uint64_t serial) const {
  Connection* c = Live(id);
  return c != nullptr && c->serial == serial ? c : nullptr;
}

bool RelayCore::IsOpen(ConnectionId id) const { return Live(id) != nullptr; }

std::int16_t RelayCore::Number(ConnectionId id) const {
  const Connection* c = Live(id);
  return c != nullptr ? c->number : 0;
}

std::size_t RelayCore::Unsent(ConnectionId id) const {
  const Connection* c = Live(id);
  return c != nullptr ? c->unsent : 0;
}

std::size_t RelayCore::FullTextUnsent(ConnectionId id) const {
  const Connection* c = Live(id);
  return c != nullptr ? c->full_text_left : 0;
}

std::size_t RelayCore::HeldBytes(ConnectionId id) const {
  const Connection* c = Live(id);
  return c != nullptr ? c->held.size() + c->splitter.unread() : 0;
}

// ---- Connections coming and going ----

std::optional<ConnectionId> RelayCore::Open(std::string_view address, std::uint16_t port,
                                            Clock::time_point now, bool browser) {
  now_ = std::max(now_, now);
  std::string peer = std::string(address) + ":" + std::to_string(port);
  const auto refuse = [&](std::string_view why) {
    ++refused_unlogged_;
    if (refusal_log_.TryTake(1, now)) {
      host_.Log(peer + ": соединение отклонено, " + std::string(why) +
                " (отклонено с прошлой записи: " + std::to_string(refused_unlogged_) + ")");
      refused_unlogged_ = 0;
    }
    return std::nullopt;
  };
  if (policy_ != nullptr) {
    if (const std::string why = policy_->Refusal(address, now); !why.empty()) return refuse(why);
  }
  auto known = addresses_.find(std::string(address));
  if (limits_.per_address > 0 && known != addresses_.end() &&
      known->second->connections >= limits_.per_address) {
    return refuse("с адреса " + std::string(address) + " их уже " +
                  std::to_string(known->second->connections));
  }
  if (open_count_ >= limits_.max_connections && !MakeRoom(address)) {
    return refuse("их уже " + std::to_string(open_count_));
  }
  ConnectionId id;
  if (!free_ids_.empty()) {
    id = free_ids_.back();
    free_ids_.pop_back();
  } else {
    id = static_cast<ConnectionId>(slots_.size());
    slots_.emplace_back();
  }
  slots_[id] = std::make_unique<Connection>(limits_);
  Connection& c = *slots_[id];
  c.id = id;
  c.serial = next_serial_++;
  c.address = std::string(address);
  c.browser = browser;
  if (known == addresses_.end()) {
    if (idle_addresses_.size() >= std::max(kIdleAddressSweep, 2 * idle_kept_)) {
      SweepIdleAddresses(now);
    }
    known = addresses_.emplace(c.address, std::make_unique<Address>(limits_)).first;
  }
  c.from = known->second.get();
  ++c.from->connections;
  ++c.from->unnamed;
  c.peer = std::move(peer);
  c.opened = now;
  c.last_taken = now;
  c.since = host_.WallTime();
  for (int tries = 0; tries < 65536; ++tries) {
    const std::int16_t n = next_number_;
    next_number_ = n == 32767 ? std::int16_t{-32768} : static_cast<std::int16_t>(n + 1);
    if (by_number_[static_cast<std::size_t>(n + 32768)] == nullptr) {
      c.number = n;
      break;
    }
  }
  by_number_[static_cast<std::size_t>(c.number + 32768)] = &c;
  live_.push_back(&c);
  ++open_count_;
  unannounced_.emplace(c.serial, &c);
  unlisted_.emplace(c.serial, &c);
  LogAbout(c, Label(c) + " подключился (соединений: " + std::to_string(open_count_) + ")");
  TellChanged();
  // an empty list would leave the newcomer's recipient box blank until the next one
  if (!participants_.empty()) Queue(c, CurrentList(), false);
  if (limits_.name_deadline.count() > 0 && unannounced_.size() == 1) {
    AskWake(now + limits_.name_deadline);
  }
  if (!readers_.empty() && NearFull()) {  // the oldest reader without a name makes room
    DismissUnnamed(*readers_.begin()->second,
                   "Сервер: соединение без имени закрыто: сервер почти полон, назовите себя и "
                   "подключитесь снова"_ansi,
                   "без имени, сервер почти полон", now);
  }
  return id;
}

// The server is full: the address holding the most connections, when it holds more than the
// newcomer's, gives one up (unnamed first), so that many computers' connections cannot shut a
// new computer out; else the oldest connection that has no place in the list makes room.
bool RelayCore::MakeRoom(std::string_view address) {
  const auto mine = addresses_.find(std::string(address));
  const std::size_t held = mine != addresses_.end() ? mine->second->connections : 0;
  const Address* most = nullptr;
  for (const auto& [key, a] : addresses_) {
    if (most == nullptr || a->connections > most->connections) most = a.get();
  }
  if (most != nullptr && most->connections > held + 1) {
    Connection* victim = nullptr;  // its oldest unnamed one, else its oldest (live_ is unordered)
    for (Connection* c : live_) {
      if (!c->open || c->from != most) continue;
      const auto rank = [](const Connection* x) { return std::pair(x->listed, x->serial); };
      if (victim == nullptr || rank(c) < rank(victim)) victim = c;
    }
    if (victim != nullptr) {
      Cut(*victim, "сервер полон, место отдано соединению с адреса, где их меньше");
      return true;
    }
  }
  if (unlisted_.empty()) return false;
  Connection& oldest = *unlisted_.begin()->second;
  Cut(oldest, "сервер полон, место отдано новому соединению (имени у этого нет)");
  return true;
}

void RelayCore::Closed(ConnectionId id, std::string_view why) {
  if (Connection* c = Live(id)) Close(*c, why);
}

void RelayCore::Cut(Connection& c, std::string_view reason) {
  Close(c, "отключён сервером: " + std::string(reason));
  host_.Drop(c.id);
}

void RelayCore::Close(Connection& c, std::string_view why) {
  if (!c.open) return;
  if (!why.empty()) {
    std::string line = Label(c) + " " + std::string(why);
    if (c.refused > 0) line += " (пропущено кадров: " + std::to_string(c.refused) + ")";
    LogAbout(c, line);
  }
  c.open = false;
  --open_count_;
  by_number_[static_cast<std::size_t>(c.number + 32768)] = nullptr;
  // an address whose connections all went keeps what it spent until it has earned it back, so
  // that reconnecting does not refill it
  if (--c.from->connections == 0 && !c.from->idle_listed) {
    c.from->idle_listed = true;
    idle_addresses_.push_back(c.address);
  }
  Named(c);
  unlisted_.erase(c.serial);
  if (c.listed) {
    participants_.erase(c.join);
    if (const auto it = names_.find(c.name_key); it != names_.end() && it->second == &c) {
      names_.erase(it);
    }
    c.listed = false;
    list_dirty_ = true;
    list_frame_.reset();
  }
  c.out = {};
  c.out_head = c.out_offset = c.unsent = c.full_text_left = c.own_unsent = 0;
  if (c.behind) behind_.erase(c.serial);
  c.behind = false;
  c.held = {};
  c.link_held = 0;
  Charge(c);
  reap_needed_ = true;
  SchedulePass();
  TellChanged();
}

void RelayCore::SweepIdleAddresses(Clock::time_point now) {
  std::vector<std::string> kept;
  for (std::string& address : idle_addresses_) {
    const auto it = addresses_.find(address);
    if (it == addresses_.end()) continue;
    Address& a = *it->second;
    if (a.connections > 0) {
      a.idle_listed = false;
    } else if (a.lines.Full(now) && a.bytes.Full(now) && a.full_texts.Full(now) &&
               a.log_bytes.Full(now) && a.log_unwritten == 0) {
      addresses_.erase(it);
    } else {
      kept.push_back(std::move(address));
    }
  }
  idle_addresses_ = std::move(kept);
  idle_kept_ = idle_addresses_.size();
}

// A line about connection `c`: its address may fill the log at kLogBytesPerAddress a second (and
// a burst of twice that); the lines past that are counted, and the count is logged before the
// address's next line that fits.
void RelayCore::LogAbout(Connection& c, std::string_view line) {
  if (!SharesAddress()) {
    host_.Log(line);
    return;
  }
  Address& a = *c.from;
  if (a.log_bytes.Tokens(now_) <= 0) {
    if (a.log_unwritten++ == 0) {  // its summary is owed even if it says nothing more
      log_owed_.push_back(c.address);
      AskWake(a.log_bytes.When(1, now_));
    }
    return;
  }
  LogSummary(a, c.address);
  a.log_bytes.Spend(static_cast<std::int64_t>(std::min(line.size(), kMaxLogLine)));
  host_.Log(line);
}

// The count of an address's lines left out of the log, once there is room for it.
void RelayCore::LogSummary(Address& a, std::string_view address) {
  if (a.log_unwritten == 0) return;
  std::string summary = "и ещё " + std::to_string(a.log_unwritten) + " таких строк с адреса " +
                        std::string(address);
  a.log_bytes.Spend(static_cast<std::int64_t>(summary.size()));
  host_.Log(summary);
  a.log_unwritten = 0;
}

// Addresses that went quiet after lines were left out of the log get their summary as soon as
// their allowance has room for it, not only before their next line.
void RelayCore::LogOwedSummaries(Clock::time_point now) {
  std::vector<std::string> owed;
  for (std::string& address : log_owed_) {
    const auto it = addresses_.find(address);
    if (it == addresses_.end() || it->second->log_unwritten == 0) continue;
    Address& a = *it->second;
    if (a.log_bytes.Tokens(now) > 0) {
      LogSummary(a, address);
    } else {
      AskWake(a.log_bytes.When(1, now));
      owed.push_back(std::move(address));
    }
  }
  log_owed_ = std::move(owed);
}

std::size_t RelayCore::CloseAll() {
  std::size_t closed = 0;
  for (Connection* c : live_) {
    if (!c->open) continue;
    Close(*c, {});
    host_.Drop(c->id);
    ++closed;
  }
  to_write_.clear();
  ReapClosed();
  return closed;
}

void RelayCore::ReapClosed() {
  reap_needed_ = false;
  for (std::size_t i = 0; i < live_.size();) {
    Connection* c = live_[i];
    if (c->open) {
      ++i;
      continue;
    }
    live_[i] = live_.back();
    live_.pop_back();
    free_ids_.push_back(c->id);
    slots_[c->id].reset();
  }
}

// ---- Flood control ----

// Within the flood allowance and the room's memory: a connection whose reading would take the
// account past the bound is not read until a cut at the end of the pass has made room, so what
// one pass takes in stays within the bound (but for the frame buffers' growth). What those told
// to go still hold is left out, as in the cut: it goes within kKickGrace, and counting it would
// leave everyone unread that long.
std::size_t RelayCore::ReadAllowance(ConnectionId id, Clock::time_point now) {
  const std::size_t allowed = FloodAllowance(id, now);
  if (allowed == 0 || limits_.memory_limit == 0) return allowed;
  if (MemoryFull()) {
    Pause(*Live(id), now + kMemoryFullRetry);
    SchedulePass();  // whose end cuts
    return 0;
  }
  return std::min(allowed, limits_.memory_limit - MemoryKept());
}

std::size_t RelayCore::FloodAllowance(ConnectionId id, Clock::time_point now) {
  Connection* c = Live(id);
  if (c == nullptr || c->paused) return 0;
  if (limits_.flood_lines == 0 && limits_.flood_bytes == 0) return kReadBudget;
  Address& from = *c->from;
  if (limits_.flood_lines > 0) {
    if (c->lines.Tokens(now) < 1) {
      Pause(*c, c->lines.When(1, now));
      return 0;
    }
    if (SharesAddress() && from.lines.Tokens(now) < 1) {
      Pause(*c, from.lines.When(1, now));
      return 0;
    }
  }
  if (limits_.flood_bytes == 0) return kReadBudget;
  const auto least = static_cast<std::int64_t>(
      std::min<std::uint64_t>(kMinRead, Connection::ByteBurst(limits_)));
  std::int64_t bytes = c->bytes.Tokens(now);
  if (bytes < least) {
    Pause(*c, c->bytes.When(least, now));
    return 0;
  }
  if (SharesAddress()) {
    const std::int64_t shared = from.bytes.Tokens(now);
    if (shared < least) {
      Pause(*c, from.bytes.When(least, now));
      return 0;
    }
    bytes = std::min(bytes, shared);
  }
  return std::min(kReadBudget, static_cast<std::size_t>(bytes));
}

void RelayCore::Pause(Connection& c, Clock::time_point until) {
  c.paused = true;
  if (c.wait_order == 0) c.wait_order = ++next_pause_;
  paused_.push({until, c.wait_order, c.id, c.serial});
  AskWake(until);
}

// Connections held back whose time has come: what they sent before is handled, and those back
// within their budget are read again.
void RelayCore::ResumeDue(Clock::time_point now) {
  while (!paused_.empty() && paused_.top().until <= now) {
    const Paused p = paused_.top();
    paused_.pop();
    Connection* c = Find(p.id, p.serial);
    if (c == nullptr || !c->paused) continue;
    c->paused = false;
    if (c->kicked) c->held.clear();  // sent before the kick, but handled after it: goes nowhere
    if (!c->held.empty()) {
      const std::string held = std::move(c->held);
      c->held.clear();
      c->splitter.Feed(held);
      HandleFrames(*c, now);  // leaves nothing in the splitter that points into `held`
      LetGoOfIdleBuffers(*c);
      Charge(*c);
      if (!c->open || c->paused) continue;
    }
    if (ReadAllowance(c->id, now) > 0) host_.ResumeReading(c->id);
  }
  if (!paused_.empty()) AskWake(paused_.top().until);
}

// Past the deadline an unnamed connection stays as a reader while there is room for it.
void RelayCore::EnforceNameDeadline(Clock::time_point now) {
  if (limits_.name_deadline.count() <= 0) return;
  const std::string seconds = std::to_string(limits_.name_deadline.count());
  while (!unannounced_.empty()) {
    Connection& c = *unannounced_.begin()->second;
    if (now < c.opened + limits_.name_deadline) {
      AskWake(c.opened + limits_.name_deadline);
      return;
    }
    unannounced_.erase(c.serial);
    const std::string late = "не назвал себя за " + seconds + " с";
    const auto told = [&](std::string_view because, const std::string& count = {}) {
      return std::string("Сервер: соединение без имени закрыто: за "_ansi) + seconds +
             std::string(" с не названо имя, а "_ansi) + std::string(because) + count;
    };
    if (c.splitter.unread() > 0) {
      DismissUnnamed(c, told("кадр не дослан"_ansi), late + " и не дослал кадр", now);
    } else if (SharesAddress() && c.from->unnamed > kUnnamedPerAddress) {
      const std::string count = std::to_string(c.from->unnamed);
      DismissUnnamed(c, told("соединений без имени с вашего адреса уже "_ansi, count),
                     late + ", а соединений без имени с адреса " + c.address + " уже " + count,
                     now);
    } else if (NearFull()) {
      DismissUnnamed(c, told("сервер почти полон"_ansi), late + ", а сервер почти полон", now);
    } else {
      readers_.emplace(c.serial, &c);
    }
  }
}

bool RelayCore::NearFull() const {
  return open_count_ * 10 >= limits_.max_connections * kNearFullTenths;
}

// c has a name now, or is gone: no longer one of its address's unnamed.
void RelayCore::Named(Connection& c) {
  unannounced_.erase(c.serial);
  readers_.erase(c.serial);
  if (!c.unnamed) return;
  c.unnamed = false;
  --c.from->unnamed;
}

void RelayCore::DismissUnnamed(Connection& c, std::string_view told, std::string_view logged,
                               Clock::time_point now) {
  Named(c);
  Remove(c.id, told, now, "отключён сервером: " + std::string(logged));
}

void RelayCore::AskWake(Clock::time_point when) {
  if (wake_asked_ && wake_at_ <= when) return;
  wake_asked_ = true;
  wake_at_ = when;
  host_.WakeAt(when);
}

// ---- Frames ----

void RelayCore::Count(ConnectionId id, std::size_t bytes) {
  Connection* c = Live(id);
  if (c == nullptr || limits_.flood_bytes == 0) return;
  c->bytes.Spend(static_cast<std::int64_t>(bytes));
  if (SharesAddress()) c->from->bytes.Spend(static_cast<std::int64_t>(bytes));
}

void RelayCore::Receive(ConnectionId id, std::string_view bytes, Clock::time_point now,
                        bool counted) {
  now_ = std::max(now_, now);
  Connection* c = Live(id);
  if (c == nullptr) return;
  if (c->kicked) return;  // it is being closed: what it says now goes nowhere
  if (!counted) Count(id, bytes.size());
  if (c->paused) {  // read past its allowance: kept with the rest it has not been let send yet
    c->held += bytes;
  } else {
    c->splitter.Feed(bytes);
    HandleFrames(*c, now);
    LetGoOfIdleBuffers(*c);
  }
  Charge(*c);
}

// A long frame is through: the buffers it grew go (not while a frame handed out may use them).
void RelayCore::LetGoOfIdleBuffers(Connection& c) {
  if (c.open && c.splitter.unread() == 0 && c.splitter.capacity() > kIdleSplitterBytes) {
    c.splitter.Release();
  }
}

// Handles the frames fed to the splitter while the connection has lines left to send. When it
// runs out, the bytes not yet looked at are kept and it is not read until it has earned more.
void RelayCore::HandleFrames(Connection& c, Clock::time_point now) {
  std::string_view frame;
  for (;;) {
    if (limits_.flood_lines > 0) {
      TokenBucket* empty = c.lines.Tokens(now) < 1 ? &c.lines
                           : SharesAddress() && c.from->lines.Tokens(now) < 1 ? &c.from->lines
                                                                               : nullptr;
      if (empty != nullptr) {
        c.held = std::string(c.splitter.TakeUnread());
        Pause(c, empty->When(1, now));
        return;
      }
    }
    const auto event = c.splitter.Next(frame);
    if (event == FrameSplitter::Event::kNeedMore) return;
    if (event == FrameSplitter::Event::kOverflow) {
      Cut(c, "кадр длиннее " + Kib(kMaxFrame));
      return;
    }
    if (limits_.flood_lines > 0) {
      c.lines.Spend(1);
      if (SharesAddress()) c.from->lines.Spend(1);
    }
    c.wait_order = 0;  // it had its turn
    HandleFrame(c, frame, now);
    if (!c.open) return;
  }
}

void RelayCore::HandleFrame(Connection& c, std::string_view body, Clock::time_point now) {
  const ClientFrame f = ParseClientFrame(body);
  switch (f.command) {
    case ClientCommand::kPublicLine: HandlePublicLine(c, body, now); break;
    case ClientCommand::kNameAnnouncement: HandleName(c, f.text, now); break;
    case ClientCommand::kToComp: HandleToComp(c, f.text, now); break;
    case ClientCommand::kPrivateLine: HandlePrivateLine(c, f.number, f.text, body, now); break;
    case ClientCommand::kFullTextRequest: HandleFullTextRequest(c, body, now); break;
    case ClientCommand::kMalformedPrivate:
      NoteRefused(c, "личная строка без номера", body, now);
      break;
    case ClientCommand::kUnknownCommand: NoteRefused(c, "неизвестная команда", body, now); break;
  }
}

// A line, public or private, goes out only under the name its connection announced last.
bool RelayCore::MayWrite(Connection& c, bool is_public, std::string_view line,
                         std::string_view body, Clock::time_point now) {
  if (!c.listed) {
    NoteRefused(c, is_public ? "общая строка до объявления имени" : "личная строка до объявления имени",
                body, now);
    return false;
  }
  if (policy_ != nullptr && policy_->Silenced(InfoOf(c), now)) {
    NoteRefused(c, is_public ? "общая строка участника, которому запрещено писать"
                             : "личная строка участника, которому запрещено писать",
                body, now);
    return false;
  }
  if (c.line_prefix.empty()) {
    NoteRefused(c, is_public ? "общая строка под именем, какого не бывает у клиентов"
                             : "личная строка под именем, какого не бывает у клиентов",
                body, now);
    return false;
  }
  if (!line.starts_with(c.line_prefix)) {
    NoteRefused(c, is_public ? "общая строка не от своего имени" : "личная строка не от своего имени",
                body, now);
    return false;
  }
  return true;
}

void RelayCore::HandlePublicLine(Connection& c, std::string_view body, Clock::time_point now) {
  if (LooksLikeServerFrame(body)) {
    NoteRefused(c, "общая строка, которую клиенты приняли бы за служебную", body, now);
    return;
  }
  if (!MayWrite(c, true, body, body, now)) return;
  std::string scratch;
  const std::string_view line = Unbroken(body, scratch);
  AppendFrame(broadcast_, line);
  Record(line);
  ++c.lines_sent;
  SchedulePass();
}

void RelayCore::HandleName(Connection& c, std::string_view announced, Clock::time_point now) {
  if (!c.announced) {
    c.announced = true;
    Named(c);
  }
  std::string name = SafeName(announced);
  const bool can_write = NameCanWrite(announced);
  if (c.listed && name == c.name && can_write == !c.line_prefix.empty()) return;
  if (!c.announcements.TryTake(1, now)) {
    Cut(c, "меняет имя слишком часто");
    return;
  }
  if (const auto invisible = InvisibleInName(announced)) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::string code{'0', 'x', kHex[*invisible >> 4], kHex[*invisible & 0xF]};
    NoteRefused(c, "имя с невидимым знаком " + code + ":", announced, now, "отклонено");
    std::string notice("Сервер: имя не принято: в нём невидимый или управляющий знак ("_ansi);
    notice += code;
    notice += "), выберите другое"_ansi;
    QueueNotice(c, notice);
    return;
  }
  std::string key = NameKey(name);
  static const std::string server_key = NameKey("Сервер"_ansi);
  if (key == server_key) {  // the operator's own: his lines are "Сервер: ..."
    NoteRefused(c, "имя оператора сервера:", name, now, "отклонено");
    std::string frame("Сервер: имя «"_ansi);
    frame += name;
    frame += "» уже занято, выберите другое"_ansi;
    QueueNotice(c, frame);
    return;
  }
  if (const auto it = names_.find(key); it != names_.end() && it->second != &c) {
    Connection& holder = *it->second;
    if (holder.address == c.address) {
      // the same computer come back before its old connection was noticed gone
      Cut(holder, "имя «" + ConsoleText(name) + "» перешло к новому соединению с того же адреса");
    } else {
      NoteRefused(c, "имя уже занято участником #" + std::to_string(holder.number) + ":", name, now,
                  "отклонено");
      std::string frame(":");
      frame += "Сервер: имя «"_ansi;
      frame += name;
      frame += "» уже занято, выберите другое"_ansi;
      frame += FrameTerminator;
      Queue(c, std::make_shared<const std::string>(std::move(frame)), false, true);
      return;
    }
  }
  c.line_prefix.clear();
  if (can_write) {
    c.line_prefix.reserve(announced.size() + 2);
    c.line_prefix += announced;
    c.line_prefix += ": ";
  }
  if (c.listed) {
    if (const auto it = names_.find(c.name_key); it != names_.end() && it->second == &c) {
      names_.erase(it);
    }
  }
  c.name_key = std::move(key);
  names_[c.name_key] = &c;
  if (!c.listed) {
    c.listed = true;
    unlisted_.erase(c.serial);
    c.join = next_join_++;
    participants_.emplace(c.join, &c);
    c.name = std::move(name);
    LogAbout(c, Label(c) + " представился");
  } else {
    const std::string old = c.name;
    c.name = std::move(name);
    LogAbout(c, Label(c) + " сменил имя, прежнее «" + ConsoleText(old) + "»");
  }
  list_dirty_ = true;
  list_frame_.reset();
  SchedulePass();
  TellChanged();
}

void RelayCore::HandlePrivateLine(Connection& c, std::int16_t number, std::string_view line,
                                  std::string_view body, Clock::time_point now) {
  if (!MayWrite(c, false, line, body, now)) return;
  Connection* to = by_number_[static_cast<std::size_t>(number + 32768)];
  if (to == nullptr || !to->open) return;  // its owner may just have left
  SealBroadcast();  // keeps this line after the public lines handled before it
  std::string scratch;
  line = Unbroken(line, scratch);
  std::string frame;
  frame.reserve(1 + line.size() + FrameTerminator.size());
  frame += ':';
  AppendFrame(frame, line);
  const auto bytes = std::make_shared<const std::string>(std::move(frame));
  Queue(*to, bytes, false, true);
  if (to != &c) Queue(c, bytes, false, true);
  ++c.lines_sent;
}

void RelayCore::HandleToComp(Connection& c, std::string_view text, Clock::time_point now) {
  // the console is the operator's: a chatty client gets a few lines, then one a refill
  if (!c.to_comp.TryTake(1, now)) {
    NoteRefused(c, "слишком частая строка компьютеру", text, now);
    return;
  }
  LogAbout(c, Label(c) + " пишет компьютеру: " + ConsoleText(text));
  if (!watchers_.empty()) {
    const ConnectionInfo from = InfoOf(c);
    const std::time_t wall = host_.WallTime();
    for (RoomWatcher* w : watchers_) w->ToComputer(from, text, wall);
  }
}

void RelayCore::HandleFullTextRequest(Connection& c, std::string_view body, Clock::time_point now) {
  if (c.full_text_left > 0) return;  // the previous answer is still on its way
  // a few bytes in, up to a megabyte out: a computer may not turn the room into an amplifier
  if (SharesAddress() && !c.from->full_texts.TryTake(1, now)) {
    NoteRefused(c, "запрос полного текста чаще, чем можно с одного адреса", body, now);
    // a pupil whose button did nothing would press it again: he is told why and when, once
    // until his computer may ask again
    if (now >= c.full_text_told) {
      c.full_text_told = c.from->full_texts.When(1, now);
      const auto wait = std::chrono::ceil<std::chrono::seconds>(c.full_text_told - now).count();
      QueueNotice(c, std::string("Сервер: полный текст разговора даётся одному компьютеру не чаще "
                                 "раза в "_ansi) +
                         std::to_string(kFullTextInterval.count()) +
                         std::string(" с; попросите снова через "_ansi) +
                         std::to_string(std::max<long long>(wait, 1)) + std::string(" с."_ansi));
    }
    return;
  }
  SealBroadcast();
  LogAbout(c, Label(c) + " запросил полный текст разговора (" +
            std::to_string(history_.FullTextSize()) + " байт)");
  for (const SharedText& piece : history_.FullText()) Queue(c, piece, true);
}

void RelayCore::NoteRefused(Connection& c, std::string_view what, std::string_view body,
                            Clock::time_point now, std::string_view verdict) {
  ++c.refused;
  if (!c.refusal_log.TryTake(1, now)) {
    ++c.refused_unlogged;
    return;
  }
  std::string shown = ConsoleText(body.substr(0, kLoggedTextBytes));
  if (body.size() > kLoggedTextBytes) shown += "...";
  std::string line = Label(c) + ": " + std::string(what) + " «" + shown + "» " + std::string(verdict);
  if (c.refused_unlogged > 0) {
    line += " (и ещё пропущено без записи: " + std::to_string(c.refused_unlogged) + ")";
  }
  LogAbout(c, line);
  c.refused_unlogged = 0;
}

// ---- Output ----

// Lays shared frames one after another in blocks that never move once written: a reader that has
// fallen behind then holds one piece per block, not one per pass.
SharedText RelayCore::Stream(std::string_view bytes) {
  if (!stream_ || stream_->capacity() - stream_->size() < bytes.size()) {
    stream_ = blocks_.Make(std::max(kStreamBlock, bytes.size()));
  }
  const std::size_t at = stream_->size();
  stream_->append(bytes);  // within the capacity: the bytes handed out before stay put
  return {stream_, std::string_view(*stream_).substr(at, bytes.size())};
}

void RelayCore::Queue(Connection& c, const SharedText& piece, bool full_text, bool own) {
  // one told to go gets nothing after that line
  if (!c.open || c.kicked || piece.view.empty()) return;
  Pending* last = c.out.size() > c.out_head ? &c.out.back() : nullptr;
  if (last != nullptr && !full_text && !last->full_text && !own && !last->own &&
      last->owner == piece.owner && last->bytes.data() + last->bytes.size() == piece.view.data()) {
    last->bytes = std::string_view(last->bytes.data(), last->bytes.size() + piece.view.size());
  } else {
    c.out.push_back({piece.owner, piece.view, full_text, own});
  }
  if (c.unsent == 0) c.last_taken = now_;  // a reader with nothing waiting has kept up
  c.unsent += piece.view.size();
  if (full_text) c.full_text_left += piece.view.size();
  if (own) {
    c.own_unsent += piece.view.size();
    Charge(c);
  }
  if (!c.in_to_write) {
    c.in_to_write = true;
    to_write_.push_back(&c);
  }
  SchedulePass();
}

void RelayCore::Queue(Connection& c, const std::shared_ptr<const std::string>& bytes,
                      bool full_text, bool own) {
  Queue(c, SharedText{bytes, *bytes}, full_text, own);
}

void RelayCore::SealBroadcast() {
  if (broadcast_.empty()) return;
  const SharedText piece = Stream(broadcast_);
  broadcast_.clear();
  if (broadcast_.capacity() > kStreamBlock) broadcast_.shrink_to_fit();
  QueueToAll(piece);
}

void RelayCore::QueueToAll(const SharedText& piece) {
  for (Connection* c : live_) Queue(*c, piece, false);
}

void RelayCore::SchedulePass() {
  if (pass_scheduled_) return;
  pass_scheduled_ = true;
  host_.PassNeeded();
}

void RelayCore::Writable(ConnectionId id) {
  Connection* c = Live(id);
  if (c == nullptr) return;
  if (!c->in_to_write) {
    c->in_to_write = true;
    to_write_.push_back(c);
  }
  SchedulePass();
}

void RelayCore::Wake(Clock::time_point) {
  wake_asked_ = false;
  SchedulePass();
}

void RelayCore::EndOfPass(Clock::time_point now) {
  now_ = std::max(now_, now);
  pass_scheduled_ = false;
  ResumeDue(now);
  EnforceNameDeadline(now);
  SendListIfDue(now);
  SealBroadcast();
  // Write may report a failed socket (Closed), which only marks connections; nothing here adds
  // to to_write_ while it is walked
  for (std::size_t i = 0; i < to_write_.size(); ++i) {
    Connection& c = *to_write_[i];
    c.in_to_write = false;
    if (!c.open) continue;
    host_.Write(c.id);
    if (c.open) CheckBehind(c, now);
  }
  to_write_.clear();
  if (!behind_.empty()) CutTheLongBehind(now);
  if (MemoryFull()) CutTheHoarders(now);
  CloseKicked(now);
  if (!log_owed_.empty()) LogOwedSummaries(now);
  if (!history_.Flush()) {
    if (!history_failing_) host_.Log("не удаётся дописать историю в " + history_.path());
    history_failing_ = true;
  } else if (history_failing_ && history_.writable()) {
    history_failing_ = false;
    host_.Log("история снова записывается");
  }
  if (reap_needed_) ReapClosed();
}

void RelayCore::SendListIfDue(Clock::time_point now) {
  if (!list_dirty_) return;
  if (now - last_list_ < kListInterval) {
    AskWake(last_list_ + kListInterval);
    return;
  }
  SealBroadcast();
  list_dirty_ = false;
  last_list_ = now;
  QueueToAll(CurrentList());
}

const SharedText& RelayCore::CurrentList() {
  if (!list_frame_) {
    std::vector<Participant> list;
    list.reserve(std::min(participants_.size(), kMaxParticipants));
    for (const auto& [join, c] : participants_) {
      if (list.size() == kMaxParticipants) break;
      list.push_back({c->number, c->name});
    }
    SealBroadcast();  // the list goes into the stream after the lines already queued
    list_frame_ = Stream(WithTerminator(ParticipantListBody(list)));
  }
  return *list_frame_;
}

std::span<const RelayCore::Pending> RelayCore::Output(ConnectionId id, std::size_t& offset) const {
  const Connection* c = Live(id);
  offset = 0;
  if (c == nullptr) return {};
  offset = c->out_offset;
  return std::span<const Pending>(c->out).subspan(c->out_head);
}

void RelayCore::Sent(ConnectionId id, std::size_t bytes) {
  Connection* cp = Live(id);
  if (cp == nullptr) return;
  Connection& c = *cp;
  bytes = std::min(bytes, c.unsent);
  if (bytes > 0) c.last_taken = now_;
  c.unsent -= bytes;
  while (bytes > 0) {
    Pending& p = c.out[c.out_head];
    const std::size_t part = std::min(bytes, p.bytes.size() - c.out_offset);
    if (p.full_text) c.full_text_left -= part;
    if (p.own) c.own_unsent -= part;
    bytes -= part;
    c.out_offset += part;
    if (c.out_offset == p.bytes.size()) {
      p.owner.reset();
      p.bytes = {};
      ++c.out_head;
      c.out_offset = 0;
    }
  }
  if (c.out_head == c.out.size()) {
    c.out.clear();
    c.out_head = 0;
    if (c.out.capacity() > 256) c.out.shrink_to_fit();
  } else if (c.out_head > 1024) {
    c.out.erase(c.out.begin(), c.out.begin() + static_cast<std::ptrdiff_t>(c.out_head));
    c.out_head = 0;
  }
  if (c.behind && Queued(c) <= kMaxUnsent && c.out.size() - c.out_head <= kMaxQueuedPieces) {
    c.behind = false;
    behind_.erase(c.serial);
  }
  Charge(c);
}

// A reader past kMaxUnsent is let catch up for kMaxLag; past the hard bounds it is cut at once.
void RelayCore::CheckBehind(Connection& c, Clock::time_point now) {
  const std::size_t pieces = c.out.size() - c.out_head;
  if (Queued(c) <= kMaxUnsent && pieces <= kMaxQueuedPieces) return;  // Sent clears `behind`
  if (!c.behind) {
    c.behind = true;
    c.behind_since = now;
    behind_.emplace(c.serial, &c);
  }
  if (c.own_unsent > kMaxUnsent || Queued(c) > kMaxUnsentAtAll || pieces > kMaxQueuedPiecesAtAll) {
    Cut(c, "не успевает читать: не отправлено " + Kib(Queued(c)));
  } else if (now >= c.behind_since + kMaxLag) {
    Cut(c, "не успевает читать: отстаёт дольше " + std::to_string(kMaxLag.count()) +
               " с, не отправлено " + Kib(Queued(c)));
  } else {
    AskWake(c.behind_since + kMaxLag);
  }
}

// Asked again every pass: a wake that came for something else forgets the earlier ask.
void RelayCore::CutTheLongBehind(Clock::time_point now) {
  std::vector<Connection*> due;
  for (const auto& [serial, c] : behind_) {
    if (now >= c->behind_since + kMaxLag) {
      due.push_back(c);
    } else {
      AskWake(c->behind_since + kMaxLag);
    }
  }
  for (Connection* c : due) {
    if (c->open) CheckBehind(*c, now);
  }
}

// ---- The room's memory ----

std::size_t RelayCore::Queued(const Connection& c) { return c.unsent + c.link_held; }

// What `c` holds for itself alone; its shared output is counted once, as blocks (MemoryInUse).
void RelayCore::Charge(Connection& c) {
  const std::size_t bytes = c.open ? kConnectionCost + c.own_unsent + c.link_held +
                                         c.held.capacity() + c.splitter.capacity() +
                                         (c.splitter.unread() - c.splitter.kept())
                                   : 0;
  charged_ = charged_ - c.charged + bytes;
  if (c.kicked) leaving_ = leaving_ - c.charged + bytes;
  c.charged = bytes;
}

std::size_t RelayCore::MemoryInUse() const {
  return charged_ + blocks_.alive() + history_.FullTextSize();
}

std::size_t RelayCore::MemoryKept() const { return MemoryInUse() - leaving_; }

// No room left for the least read.
bool RelayCore::MemoryFull() const {
  return limits_.memory_limit > 0 && MemoryKept() + kMinRead > limits_.memory_limit;
}

bool RelayCore::TakeMemoryLetGo() {
  return std::exchange(memory_let_go_, false);
}

void RelayCore::Holding(ConnectionId id, std::size_t bytes) {
  Connection* c = Live(id);
  if (c == nullptr || c->link_held == bytes) return;
  if (bytes < c->link_held) c->last_taken = now_;  // the transport got some of it out
  c->link_held = bytes;
  if (c->behind && Queued(*c) <= kMaxUnsent && c->out.size() - c->out_head <= kMaxQueuedPieces) {
    c->behind = false;
    behind_.erase(c->serial);
  }
  Charge(*c);
}

// At the room's bound: the connections holding the most are told why and cut, until the account
// is down to kMemoryLowWaterEighths of the bound. Readers whose output moved within the last
// second go after every one that stopped reading, whatever they hold. What those already told to
// go still hold (the rest of a frame begun, a browser's message on its way, the notice) is let go
// once they are closed, within kKickGrace: cutting others for it would cut honest readers.
void RelayCore::CutTheHoarders(Clock::time_point now) {
  struct Candidate {
    bool reading;
    std::size_t holds;
    Connection* c;
  };
  std::vector<Candidate> candidates;
  for (Connection* c : live_) {
    if (!c->open || c->kicked) continue;
    const std::size_t holds = Queued(*c) + c->held.size() + c->splitter.unread();
    if (holds == 0) continue;  // cutting it would free next to nothing
    candidates.push_back({now - c->last_taken < std::chrono::seconds(1), holds, c});
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.reading != b.reading ? b.reading : a.holds > b.holds;
  });
  const std::size_t target = limits_.memory_limit / 8 * kMemoryLowWaterEighths;
  const std::string limit = std::to_string(limits_.memory_limit >> 20) + " МиБ";
  for (const Candidate& x : candidates) {
    const std::size_t used = MemoryKept();
    if (used <= target) break;
    Connection& c = *x.c;
    memory_let_go_ = true;
    LogAbout(c, "память сервера на пределе (" + std::to_string(used >> 20) + " МиБ из " + limit +
                    "): " + Label(c) + " отключается, у него больше всех: " + Kib(x.holds));
    DropQueued(c, x.reading);
    Remove(c.id,
           std::string("Сервер: соединение закрыто: память сервера на пределе, а у вас "
                       "неотправленного больше всех ("_ansi) +
               std::to_string(x.holds / 1024) + std::string(" КиБ)"_ansi),
           now, "отключён сервером: память сервера на пределе");
  }
}

// Lets go of what waits for `c` but the rest of a frame already begun, so that a line told after
// it starts a frame of its own. One that is not reading gets the rest of a line for it alone as
// blanks: that line's memory comes back now, not when (if ever) the peer reads it.
void RelayCore::DropQueued(Connection& c, bool reading) {
  std::size_t keep = c.out_head;
  if (keep < c.out.size()) {
    Pending& head = c.out[keep];
    if (c.out_offset > 0 || (head.full_text && !head.bytes.starts_with(kUnSendAllText))) {
      ++keep;
      while (keep < c.out.size() && c.out[keep - 1].full_text &&
             !c.out[keep - 1].bytes.ends_with(FrameTerminator)) {
        ++keep;
      }
    }
    if (!reading && keep > c.out_head && head.own) {
      // an own piece is one whole frame: its rest becomes as many blanks and the same terminator
      static const auto blanks = std::make_shared<const std::string>(
          std::string(kMaxFrame + 16, ' ') + std::string(FrameTerminator));
      const std::size_t rest = head.bytes.size() - c.out_offset;
      if (rest <= blanks->size()) {
        head = {blanks, std::string_view(*blanks).substr(blanks->size() - rest), false, false};
        c.out_offset = 0;
      }
    }
  }
  c.out.erase(c.out.begin() + static_cast<std::ptrdiff_t>(keep), c.out.end());
  c.out.erase(c.out.begin(), c.out.begin() + static_cast<std::ptrdiff_t>(c.out_head));
  c.out_head = 0;
  c.out.shrink_to_fit();
  c.unsent = c.full_text_left = c.own_unsent = 0;
  for (std::size_t i = c.out_head; i < c.out.size(); ++i) {
    const std::size_t left = c.out[i].bytes.size() - (i == c.out_head ? c.out_offset : 0);
    c.unsent += left;
    if (c.out[i].full_text) c.full_text_left += left;
    if (c.out[i].own) c.own_unsent += left;
  }
  c.held.clear();
  c.held.shrink_to_fit();
  c.splitter.Release();
  if (c.behind) {
    c.behind = false;
    behind_.erase(c.serial);
  }
  Charge(c);
}

// ---- For the operator ----

ConnectionInfo RelayCore::InfoOf(const Connection& c) const {
  return {c.id,     c.serial, c.number,   c.listed,     c.name,  c.name_key,
          c.address, c.peer,  c.since,    c.lines_sent, c.kicked, c.browser};
}

std::optional<ConnectionInfo> RelayCore::Info(ConnectionId id) const {
  const Connection* c = Live(id);
  if (c == nullptr) return std::nullopt;
  return InfoOf(*c);
}

std::vector<ConnectionInfo> RelayCore::Connections() const {
  std::vector<ConnectionInfo> open;
  for (const Connection* c : live_) {
    if (c->open) open.push_back(InfoOf(*c));
  }
  std::sort(open.begin(), open.end(),
            [](const ConnectionInfo& a, const ConnectionInfo& b) { return a.serial < b.serial; });
  return open;
}

std::optional<ConnectionId> RelayCore::ByNumber(std::int16_t number) const {
  const Connection* c = by_number_[static_cast<std::size_t>(number + 32768)];
  if (c == nullptr || !c->open) return std::nullopt;
  return c->id;
}

std::optional<ConnectionId> RelayCore::ByName(std::string_view name) const {
  const auto it = names_.find(NameKey(name));
  if (it == names_.end() || !it->second->open) return std::nullopt;
  return it->second->id;
}

std::string RelayCore::Label(ConnectionId id) const {
  const Connection* c = Live(id);
  return c != nullptr ? Label(*c) : "#?";
}

void RelayCore::Notice(ConnectionId id, std::string_view text) {
  if (Connection* c = Live(id)) QueueNotice(*c, text);
}

void RelayCore::QueueNotice(Connection& c, std::string_view ansi_text) {
  SealBroadcast();  // after the public lines handled before it
  std::string frame(":");
  frame += ansi_text;
  frame += FrameTerminator;
  Queue(c, std::make_shared<const std::string>(std::move(frame)), false, true);
}

void RelayCore::Remove(ConnectionId id, std::string_view text, Clock::time_point now,
                       std::string_view why) {
  Connection* c = Live(id);
  if (c == nullptr || c->kicked) return;
  QueueNotice(*c, text);
  c->kicked = true;
  leaving_ += c->charged;
  kicked_.push_back({c->id, c->serial, now + kKickGrace, std::string(why)});
  SchedulePass();
}

// The removed connections whose last line is out (or that could not take it in time) are closed.
void RelayCore::CloseKicked(Clock::time_point now) {
  std::optional<Clock::time_point> next;
  for (std::size_t i = 0; i < kicked_.size();) {
    const Kicked& k = kicked_[i];
    Connection* c = Find(k.id, k.serial);
    if (c != nullptr && c->unsent > 0 && now < k.deadline) {
      next = next ? std::min(*next, k.deadline) : k.deadline;
      ++i;
      continue;
    }
    const std::string why = std::move(kicked_[i].why);
    kicked_[i] = std::move(kicked_.back());
    kicked_.pop_back();
    if (c == nullptr) continue;
    Close(*c, why);
    host_.Drop(c->id);
    memory_let_go_ = true;
  }
  if (next) AskWake(*next);
}

void RelayCore::SayToAll(std::string_view line) {
  AppendFrame(broadcast_, line);
  Record(line);
  SchedulePass();
}

// ---- Log ----

std::string RelayCore::Label(const Connection& c) const {
  std::string who = "#" + std::to_string(c.number) + " " + c.peer;
  if (c.listed) who += " «" + ConsoleText(c.name) + "»";
  return who;
}

std::string& RelayCore::StampNow() {
  const std::time_t now = host_.WallTime();
  if (now != stamp_second_) {
    std::tm t{};
    ::localtime_r(&now, &t);
    stamp_ = HistoryStamp(t);
    stamp_second_ = now;
  }
  return stamp_;
}

// ---- Watchers ----

void RelayCore::Record(std::string_view line) {
  history_.AddLine(line, StampNow());
  if (watchers_.empty()) return;
  const std::time_t wall = host_.WallTime();
  for (RoomWatcher* w : watchers_) w->PublicLine(line, wall);
}

void RelayCore::TellChanged() {
  for (RoomWatcher* w : watchers_) w->RoomChanged();
}

}  // namespace vel::relay
