#include "relay_core.h"

#include <algorithm>

#include "console_log.h"

namespace vel::relay {

namespace {

constexpr std::size_t kLoggedTextBytes = 120;

std::string Kib(std::size_t bytes) { return std::to_string(bytes / 1024) + " КиБ"; }

// What the clients would take for a frame of the server's own: a full text, a participant list
// (both begin with "UnSend:", as any later server frame would) or a private line (":").
bool LooksLikeServerFrame(std::string_view body) {
  return body.starts_with(':') || body.starts_with("UnSend:");
}

}  // namespace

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

struct RelayCore::Connection {
  Connection() : splitter(kMaxFrame) {}

  ConnectionId id = 0;
  std::string peer;
  std::int16_t number = 0;
  bool open = true;

  bool listed = false;      // has announced a name
  std::uint64_t join = 0;
  std::string name;         // as the list shows it
  std::string line_prefix;  // announced name + ": ", what its lines begin with; empty: none may
  Clock::time_point announce_window{};
  int announcements = 0;
  int to_comp_tokens = kToCompBurst;
  Clock::time_point to_comp_refilled{};

  std::size_t refused = 0;           // frames refused, all told
  std::size_t refused_unlogged = 0;  // of those, since the last log record
  bool refusal_logged = false;
  Clock::time_point last_refusal_log{};

  FrameSplitter splitter;

  std::vector<Pending> out;  // oldest first; out[out_head] partly sent up to out_offset
  std::size_t out_head = 0;
  std::size_t out_offset = 0;
  std::size_t unsent = 0;
  std::size_t full_text_left = 0;  // of `unsent`, the bytes of the pending full text
  bool in_to_write = false;
};

RelayCore::RelayCore(RelayHost& host, History& history, std::size_t max_connections)
    : host_(host), history_(history), max_connections_(max_connections), by_number_(65536, nullptr) {}

RelayCore::~RelayCore() = default;

RelayCore::Connection* RelayCore::Live(ConnectionId id) const {
  if (id >= slots_.size()) return nullptr;
  Connection* c = slots_[id].get();
  return c != nullptr && c->open ? c : nullptr;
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

// ---- Connections coming and going ----

std::optional<ConnectionId> RelayCore::Open(std::string peer, Clock::time_point now) {
  if (open_count_ >= max_connections_) {
    ++refused_unlogged_;
    if (!refusal_logged_ || now - last_refusal_log_ >= std::chrono::seconds(1)) {
      host_.Log(peer + ": соединение отклонено, их уже " + std::to_string(open_count_) +
                " (отклонено с прошлой записи: " + std::to_string(refused_unlogged_) + ")");
      refusal_logged_ = true;
      last_refusal_log_ = now;
      refused_unlogged_ = 0;
    }
    return std::nullopt;
  }
  ConnectionId id;
  if (!free_ids_.empty()) {
    id = free_ids_.back();
    free_ids_.pop_back();
  } else {
    id = static_cast<ConnectionId>(slots_.size());
    slots_.emplace_back();
  }
  slots_[id] = std::make_unique<Connection>();
  Connection& c = *slots_[id];
  c.id = id;
  c.peer = std::move(peer);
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
  host_.Log(Who(c) + " подключился (соединений: " + std::to_string(open_count_) + ")");
  Queue(c, CurrentList(), false);
  return id;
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
    std::string line = Who(c) + " " + std::string(why);
    if (c.refused > 0) line += " (пропущено кадров: " + std::to_string(c.refused) + ")";
    host_.Log(line);
  }
  c.open = false;
  --open_count_;
  by_number_[static_cast<std::size_t>(c.number + 32768)] = nullptr;
  if (c.listed) {
    participants_.erase(c.join);
    c.listed = false;
    list_dirty_ = true;
    list_frame_.reset();
  }
  c.out = {};
  c.out_head = c.out_offset = c.unsent = c.full_text_left = 0;
  reap_needed_ = true;
  SchedulePass();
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

// ---- Frames ----

void RelayCore::Receive(ConnectionId id, std::string_view bytes, Clock::time_point now) {
  Connection* c = Live(id);
  if (c == nullptr) return;
  c->splitter.Feed(bytes);
  std::string_view frame;
  for (;;) {
    const auto event = c->splitter.Next(frame);
    if (event == FrameSplitter::Event::kNeedMore) return;
    if (event == FrameSplitter::Event::kOverflow) {
      Cut(*c, "кадр длиннее " + Kib(kMaxFrame));
      return;
    }
    HandleFrame(*c, frame, now);
    if (!c->open) return;
  }
}

void RelayCore::HandleFrame(Connection& c, std::string_view body, Clock::time_point now) {
  const ClientFrame f = ParseClientFrame(body);
  switch (f.command) {
    case ClientCommand::kPublicLine: HandlePublicLine(c, body, now); break;
    case ClientCommand::kNameAnnouncement: HandleName(c, f.text, now); break;
    case ClientCommand::kToComp: HandleToComp(c, f.text, now); break;
    case ClientCommand::kPrivateLine: HandlePrivateLine(c, f.number, f.text, body, now); break;
    case ClientCommand::kFullTextRequest: HandleFullTextRequest(c); break;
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
  AppendFrame(broadcast_, body);
  history_.AddLine(body, StampNow());
  SchedulePass();
}

void RelayCore::HandleName(Connection& c, std::string_view announced, Clock::time_point now) {
  std::string name = SafeName(announced);
  const bool can_write = NameCanWrite(announced);
  if (c.listed && name == c.name && can_write == !c.line_prefix.empty()) return;
  if (now - c.announce_window >= kAnnouncementWindow || c.announcements == 0) {
    c.announce_window = now;
    c.announcements = 0;
  }
  if (++c.announcements > kMaxAnnouncements) {
    Cut(c, "меняет имя слишком часто");
    return;
  }
  c.line_prefix.clear();
  if (can_write) {
    c.line_prefix.reserve(announced.size() + 2);
    c.line_prefix += announced;
    c.line_prefix += ": ";
  }
  if (!c.listed) {
    c.listed = true;
    c.join = next_join_++;
    participants_.emplace(c.join, &c);
    c.name = std::move(name);
    host_.Log(Who(c) + " представился");
  } else {
    const std::string old = c.name;
    c.name = std::move(name);
    host_.Log(Who(c) + " сменил имя, прежнее «" + ConsoleText(old) + "»");
  }
  list_dirty_ = true;
  list_frame_.reset();
  SchedulePass();
}

void RelayCore::HandlePrivateLine(Connection& c, std::int16_t number, std::string_view line,
                                  std::string_view body, Clock::time_point now) {
  if (!MayWrite(c, false, line, body, now)) return;
  Connection* to = by_number_[static_cast<std::size_t>(number + 32768)];
  if (to == nullptr || !to->open) return;  // its owner may just have left
  SealBroadcast();  // keeps this line after the public lines handled before it
  std::string frame;
  frame.reserve(1 + line.size() + FrameTerminator.size());
  frame += ':';
  AppendFrame(frame, line);
  const auto bytes = std::make_shared<const std::string>(std::move(frame));
  Queue(*to, bytes, false);
  if (to != &c) Queue(c, bytes, false);
}

void RelayCore::HandleToComp(Connection& c, std::string_view text, Clock::time_point now) {
  // the console is the operator's: a chatty client gets a few lines, then one a refill
  const auto earned = (now - c.to_comp_refilled) / kToCompRefill;
  if (earned > 0) {
    c.to_comp_tokens = static_cast<int>(
        std::min<long long>(kToCompBurst, c.to_comp_tokens + static_cast<long long>(earned)));
    c.to_comp_refilled = now;
  }
  if (c.to_comp_tokens == 0) {
    NoteRefused(c, "слишком частая строка компьютеру", text, now);
    return;
  }
  --c.to_comp_tokens;
  host_.Log(Who(c) + " пишет компьютеру: " + ConsoleText(text));
}

void RelayCore::HandleFullTextRequest(Connection& c) {
  if (c.full_text_left > 0) return;  // the previous answer is still on its way
  SealBroadcast();
  const auto& frame = history_.FullTextFrame();
  host_.Log(Who(c) + " запросил полный текст разговора (" + std::to_string(frame->size()) + " байт)");
  Queue(c, frame, true);
}

void RelayCore::NoteRefused(Connection& c, std::string_view what, std::string_view body,
                            Clock::time_point now) {
  ++c.refused;
  if (c.refusal_logged && now - c.last_refusal_log < kRefusalLogInterval) {
    ++c.refused_unlogged;
    return;
  }
  std::string shown = ConsoleText(body.substr(0, kLoggedTextBytes));
  if (body.size() > kLoggedTextBytes) shown += "...";
  std::string line = Who(c) + ": " + std::string(what) + " «" + shown + "» пропущена";
  if (c.refused_unlogged > 0) {
    line += " (и ещё пропущено без записи: " + std::to_string(c.refused_unlogged) + ")";
  }
  host_.Log(line);
  c.refusal_logged = true;
  c.last_refusal_log = now;
  c.refused_unlogged = 0;
}

// ---- Output ----

void RelayCore::Queue(Connection& c, const std::shared_ptr<const std::string>& bytes,
                      bool full_text) {
  if (!c.open || bytes->empty()) return;
  c.out.push_back({bytes, full_text});
  c.unsent += bytes->size();
  if (full_text) c.full_text_left += bytes->size();
  if (!c.in_to_write) {
    c.in_to_write = true;
    to_write_.push_back(&c);
  }
  SchedulePass();
}

void RelayCore::SealBroadcast() {
  if (broadcast_.empty()) return;
  const auto bytes = std::make_shared<const std::string>(std::move(broadcast_));
  broadcast_ = std::string();
  QueueToAll(bytes);
}

void RelayCore::QueueToAll(const std::shared_ptr<const std::string>& bytes) {
  for (Connection* c : live_) Queue(*c, bytes, false);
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
  pass_scheduled_ = false;
  SendListIfDue(now);
  SealBroadcast();
  // Write may report a failed socket (Closed), which only marks connections; nothing here adds
  // to to_write_ while it is walked
  for (std::size_t i = 0; i < to_write_.size(); ++i) {
    Connection& c = *to_write_[i];
    c.in_to_write = false;
    if (!c.open) continue;
    host_.Write(c.id);
    if (c.open && c.unsent - c.full_text_left > kMaxUnsent) {
      Cut(c, "не успевает читать: не отправлено " + Kib(c.unsent - c.full_text_left));
    }
  }
  to_write_.clear();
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
    if (!wake_asked_) {
      wake_asked_ = true;
      host_.WakeAt(last_list_ + kListInterval);
    }
    return;
  }
  SealBroadcast();
  list_dirty_ = false;
  last_list_ = now;
  QueueToAll(CurrentList());
}

std::shared_ptr<const std::string> RelayCore::CurrentList() {
  if (!list_frame_) {
    std::vector<Participant> list;
    list.reserve(std::min(participants_.size(), kMaxParticipants));
    for (const auto& [join, c] : participants_) {
      if (list.size() == kMaxParticipants) break;
      list.push_back({c->number, c->name});
    }
    list_frame_ = std::make_shared<const std::string>(WithTerminator(ParticipantListBody(list)));
  }
  return list_frame_;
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
  c.unsent -= bytes;
  while (bytes > 0) {
    Pending& p = c.out[c.out_head];
    const std::size_t part = std::min(bytes, p.bytes->size() - c.out_offset);
    if (p.full_text) c.full_text_left -= part;
    bytes -= part;
    c.out_offset += part;
    if (c.out_offset == p.bytes->size()) {
      p.bytes.reset();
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
}

// ---- Log ----

std::string RelayCore::Who(const Connection& c) const {
  std::string who = "#" + std::to_string(c.number) + " " + c.peer;
  if (c.listed) who += " «" + ConsoleText(c.name) + "»";
  return who;
}

std::string& RelayCore::StampNow() {
  const std::time_t now = std::time(nullptr);
  if (now != stamp_second_) {
    std::tm t{};
    ::localtime_r(&now, &t);
    stamp_ = HistoryStamp(t);
    stamp_second_ = now;
  }
  return stamp_;
}

}  // namespace vel::relay
