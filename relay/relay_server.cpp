#include "relay_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace vel::relay {

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int kAcceptsPerTurn = 256;
constexpr int kIovPerWrite = 64;
constexpr std::size_t kLoggedTextBytes = 120;

std::string Kib(std::size_t bytes) { return std::to_string(bytes / 1024) + " КиБ"; }

// The kernel's own buffer per connection: a fixed size instead of one that grows to megabytes,
// so the output cap, not the kernel, decides how far a reader may fall behind.
void SetSendBuffer(int fd) {
  const int bytes = 128 * 1024;  // the kernel doubles it for its bookkeeping
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

void SetKeepAlive(int fd) {
  const int on = 1, idle = 60, interval = 10, count = 6;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

}  // namespace

std::string SafeName(std::string_view announced) {
  std::string name(announced.substr(0, kMaxNameBytes));
  for (char& ch : name) {
    if (static_cast<unsigned char>(ch) < 0x20) ch = ' ';
  }
  return name;
}

struct RelayServer::Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)), splitter(kMaxFrame) {}

  struct Pending {
    std::shared_ptr<const std::string> bytes;
    bool full_text = false;
  };

  tcp::socket socket;
  std::size_t index = 0;  // in connections_
  std::string peer;
  std::int16_t number = 0;
  bool open = true;

  bool listed = false;
  std::uint64_t join = 0;
  std::string name;
  Clock::time_point announce_window{};
  int announcements = 0;
  int to_comp_tokens = kToCompBurst;
  Clock::time_point to_comp_refilled{};
  std::size_t ignored = 0;

  FrameSplitter splitter;

  std::vector<Pending> out;  // oldest first; out[out_head] partly written up to out_offset
  std::size_t out_head = 0;
  std::size_t out_offset = 0;
  std::size_t unsent = 0;
  std::size_t full_text_left = 0;  // of `unsent`, the bytes of the pending full text
  bool in_to_write = false;
  bool waiting_writable = false;
};

RelayServer::RelayServer(asio::io_context& io, ConsoleLog& log, History& history,
                         std::size_t max_connections)
    : io_(io),
      log_(log),
      history_(history),
      max_connections_(max_connections),
      acceptor_(io),
      accept_retry_(io),
      list_timer_(io),
      by_number_(65536, nullptr),
      read_buffer_(kReadBudget) {}

RelayServer::~RelayServer() = default;

bool RelayServer::Listen(const std::string& address, std::uint16_t port, std::string& error) {
  asio::error_code ec;
  const auto ip = asio::ip::make_address(address, ec);
  if (ec) {
    error = "адрес «" + address + "» не понят: " + ec.message();
    return false;
  }
  const tcp::endpoint endpoint(ip, port);
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) acceptor_.non_blocking(true, ec);
  if (ec) {
    error = "не удаётся слушать " + address + ":" + std::to_string(port) + ": " + ec.message();
    acceptor_.close(ec);
    return false;
  }
  WaitForAccept();
  return true;
}

tcp::endpoint RelayServer::local_endpoint() const {
  asio::error_code ec;
  return acceptor_.local_endpoint(ec);
}

void RelayServer::Stop() {
  if (stopped_) return;
  stopped_ = true;
  asio::error_code ec;
  acceptor_.close(ec);
  accept_retry_.cancel();
  list_timer_.cancel();
  std::size_t closed = 0;
  for (const ConnectionPtr& c : connections_) {
    if (c->open) {
      Close(*c, {});
      ++closed;
    }
  }
  connections_.clear();
  if (!history_.Sync()) log_.Write("не удалось дописать историю в " + history_.path());
  log_.Write("сервер остановлен, закрыто соединений: " + std::to_string(closed));
}

// ---- Accepting ----

void RelayServer::WaitForAccept() {
  acceptor_.async_wait(tcp::acceptor::wait_read, [this](const asio::error_code& ec) {
    if (!ec && !stopped_) AcceptReady();
  });
}

void RelayServer::AcceptReady() {
  for (int i = 0; i < kAcceptsPerTurn; ++i) {
    asio::error_code ec;
    tcp::socket socket(io_);
    acceptor_.accept(socket, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      WaitForAccept();
      return;
    }
    if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
        ec == asio::error::no_memory || ec.value() == ENFILE) {
      // out of descriptors: pause accepting instead of spinning on the waiting connection
      log_.Write("не удаётся принять соединение: " + ec.message() + "; пауза 100 мс");
      accept_retry_.expires_after(std::chrono::milliseconds(100));
      accept_retry_.async_wait([this](const asio::error_code& e) {
        if (!e && !stopped_) AcceptReady();
      });
      return;
    }
    if (ec) continue;  // the peer gave up before we took it
    StartConnection(std::move(socket));
  }
  // more may wait; let the connections already in take their turn first
  asio::post(io_, [this] {
    if (!stopped_) AcceptReady();
  });
}

void RelayServer::StartConnection(tcp::socket socket) {
  asio::error_code ec;
  const tcp::endpoint remote = socket.remote_endpoint(ec);
  if (ec) return;
  std::string peer = remote.address().to_string() + ":" + std::to_string(remote.port());
  if (open_count_ >= max_connections_) {
    ++refused_unlogged_;
    const auto now = Clock::now();
    if (now - last_refusal_log_ >= std::chrono::seconds(1)) {
      log_.Write(peer + ": соединение отклонено, их уже " + std::to_string(open_count_) +
                 " (отклонено с прошлой записи: " + std::to_string(refused_unlogged_) + ")");
      last_refusal_log_ = now;
      refused_unlogged_ = 0;
    }
    socket.close(ec);
    return;
  }
  socket.non_blocking(true, ec);
  socket.set_option(tcp::no_delay(true), ec);
  SetKeepAlive(socket.native_handle());
  SetSendBuffer(socket.native_handle());

  auto c = std::make_shared<Connection>(std::move(socket));
  c->peer = std::move(peer);
  for (int tries = 0; tries < 65536; ++tries) {
    const std::int16_t n = next_number_;
    next_number_ = n == 32767 ? std::int16_t{-32768} : static_cast<std::int16_t>(n + 1);
    if (by_number_[static_cast<std::size_t>(n + 32768)] == nullptr) {
      c->number = n;
      break;
    }
  }
  by_number_[static_cast<std::size_t>(c->number + 32768)] = c.get();
  c->index = connections_.size();
  connections_.push_back(c);
  ++open_count_;
  log_.Write(Who(*c) + " подключился (соединений: " + std::to_string(open_count_) + ")");
  Queue(*c, CurrentList(), false);
  ReadReady(c);
}

// ---- Reading ----

void RelayServer::WaitForRead(const ConnectionPtr& c) {
  c->socket.async_wait(tcp::socket::wait_read, [this, c](const asio::error_code& ec) {
    if (ec == asio::error::operation_aborted || !c->open) return;
    if (ec) {
      Close(*c, "отключился: " + ec.message());
      return;
    }
    ReadReady(c);
  });
}

void RelayServer::ReadReady(const ConnectionPtr& c) {
  std::size_t budget = kReadBudget;
  while (c->open) {
    const std::size_t want = std::min(budget, read_buffer_.size());
    const ssize_t n = ::recv(c->socket.native_handle(), read_buffer_.data(), want, 0);
    if (n == 0) {
      Close(*c, "отключился");
      return;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        WaitForRead(c);
      } else {
        Close(*c, std::string("отключился: ") + std::strerror(errno));
      }
      return;
    }
    const auto got = static_cast<std::size_t>(n);
    c->splitter.Feed(std::string_view(read_buffer_.data(), got));
    std::string_view frame;
    for (;;) {
      const auto event = c->splitter.Next(frame);
      if (event == FrameSplitter::Event::kNeedMore) break;
      if (event == FrameSplitter::Event::kOverflow) {
        Cut(*c, "кадр длиннее " + Kib(kMaxFrame));
        return;
      }
      HandleFrame(*c, frame);
      if (!c->open) return;
    }
    if (got < want) {
      // a short read took all there was; the next arrival wakes the wait
      WaitForRead(c);
      return;
    }
    budget -= got;
    if (budget == 0) {
      // a flood: let the others have their turn, then read on
      asio::post(io_, [this, c] {
        if (c->open) ReadReady(c);
      });
      return;
    }
  }
}

// ---- Frames ----

void RelayServer::HandleFrame(Connection& c, std::string_view body) {
  const ClientFrame f = ParseClientFrame(body);
  switch (f.command) {
    case ClientCommand::kPublicLine: HandlePublicLine(c, body); break;
    case ClientCommand::kNameAnnouncement: HandleName(c, f.text); break;
    case ClientCommand::kToComp: HandleToComp(c, f.text); break;
    case ClientCommand::kPrivateLine: HandlePrivateLine(c, f.number, f.text); break;
    case ClientCommand::kFullTextRequest: HandleFullTextRequest(c); break;
    case ClientCommand::kMalformedPrivate: NoteIgnored(c, "личная строка без номера", body); break;
    case ClientCommand::kUnknownCommand: NoteIgnored(c, "неизвестная команда", body); break;
  }
}

void RelayServer::HandlePublicLine(Connection& c, std::string_view body) {
  if (ClassifyReceivedFrame(body).kind != ReceivedKind::kPublicLine) {
    NoteIgnored(c, "общая строка, которую клиенты приняли бы за служебную", body);
    return;
  }
  AppendFrame(broadcast_, body);
  history_.AddLine(body, StampNow());
  ScheduleEndOfPass();
}

void RelayServer::HandleName(Connection& c, std::string_view announced) {
  std::string name = SafeName(announced);
  if (c.listed && name == c.name) return;
  const auto now = Clock::now();
  if (now - c.announce_window >= kAnnouncementWindow) {
    c.announce_window = now;
    c.announcements = 0;
  }
  if (++c.announcements > kMaxAnnouncements) {
    Cut(c, "меняет имя слишком часто");
    return;
  }
  if (!c.listed) {
    c.listed = true;
    c.join = next_join_++;
    participants_.emplace(c.join, &c);
    c.name = std::move(name);
    log_.Write(Who(c) + " представился");
  } else {
    const std::string old = c.name;
    c.name = std::move(name);
    log_.Write(Who(c) + " сменил имя, прежнее «" + ConsoleText(old) + "»");
  }
  list_dirty_ = true;
  list_frame_.reset();
  ScheduleEndOfPass();
}

void RelayServer::HandlePrivateLine(Connection& c, std::int16_t number, std::string_view line) {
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

void RelayServer::HandleToComp(Connection& c, std::string_view text) {
  // the console is the operator's: a chatty client gets a few lines, then one a refill
  const auto now = Clock::now();
  const auto earned = (now - c.to_comp_refilled) / kToCompRefill;
  if (earned > 0) {
    c.to_comp_tokens = static_cast<int>(
        std::min<long long>(kToCompBurst, c.to_comp_tokens + static_cast<long long>(earned)));
    c.to_comp_refilled = now;
  }
  if (c.to_comp_tokens == 0) {
    NoteIgnored(c, "слишком частая строка компьютеру", text);
    return;
  }
  --c.to_comp_tokens;
  log_.Write(Who(c) + " пишет компьютеру: " + ConsoleText(text));
}

void RelayServer::HandleFullTextRequest(Connection& c) {
  if (c.full_text_left > 0) return;  // the previous answer is still on its way
  SealBroadcast();
  const auto& frame = history_.FullTextFrame();
  log_.Write(Who(c) + " запросил полный текст разговора (" + std::to_string(frame->size()) + " байт)");
  Queue(c, frame, true);
}

void RelayServer::NoteIgnored(Connection& c, std::string_view what, std::string_view body) {
  if (c.ignored++ > 0) return;
  std::string shown = ConsoleText(body.substr(0, kLoggedTextBytes));
  if (body.size() > kLoggedTextBytes) shown += "...";
  log_.Write(Who(c) + ": " + std::string(what) + " «" + shown +
             "» пропущена; такие кадры от него больше не записываются");
}

// ---- Output ----

void RelayServer::Queue(Connection& c, const std::shared_ptr<const std::string>& bytes,
                        bool full_text) {
  if (!c.open || bytes->empty()) return;
  c.out.push_back({bytes, full_text});
  c.unsent += bytes->size();
  if (full_text) c.full_text_left += bytes->size();
  if (!c.in_to_write) {
    c.in_to_write = true;
    to_write_.push_back(connections_[c.index]);
  }
  ScheduleEndOfPass();
}

void RelayServer::SealBroadcast() {
  if (broadcast_.empty()) return;
  const auto bytes = std::make_shared<const std::string>(std::move(broadcast_));
  broadcast_ = std::string();
  QueueToAll(bytes);
}

void RelayServer::QueueToAll(const std::shared_ptr<const std::string>& bytes) {
  for (const ConnectionPtr& c : connections_) Queue(*c, bytes, false);
}

void RelayServer::ScheduleEndOfPass() {
  if (pass_scheduled_ || stopped_) return;
  pass_scheduled_ = true;
  asio::post(io_, [this] { EndOfPass(); });
}

void RelayServer::EndOfPass() {
  pass_scheduled_ = false;
  if (stopped_) return;
  SendListIfDue();
  SealBroadcast();
  for (const ConnectionPtr& c : to_write_) {
    c->in_to_write = false;
    if (!c->open) continue;
    WriteOut(c);
    if (c->open && c->unsent - c->full_text_left > kMaxUnsent) {
      Cut(*c, "не успевает читать: не отправлено " + Kib(c->unsent - c->full_text_left));
    }
  }
  to_write_.clear();
  if (!history_.Flush()) {
    if (!history_failing_) log_.Write("не удаётся дописать историю в " + history_.path());
    history_failing_ = true;
  } else if (history_failing_ && history_.writable()) {
    history_failing_ = false;
    log_.Write("история снова записывается");
  }
  if (reap_needed_) ReapClosed();
}

void RelayServer::SendListIfDue() {
  if (!list_dirty_) return;
  const auto now = Clock::now();
  if (now - last_list_ < kListInterval) {
    if (!list_timer_armed_) {
      list_timer_armed_ = true;
      list_timer_.expires_at(last_list_ + kListInterval);
      list_timer_.async_wait([this](const asio::error_code& ec) {
        list_timer_armed_ = false;
        if (!ec) ScheduleEndOfPass();
      });
    }
    return;
  }
  SealBroadcast();
  list_dirty_ = false;
  last_list_ = now;
  QueueToAll(CurrentList());
}

std::shared_ptr<const std::string> RelayServer::CurrentList() {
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

void RelayServer::WriteOut(const ConnectionPtr& cp) {
  Connection& c = *cp;
  if (c.waiting_writable) return;
  while (c.out_head < c.out.size()) {
    iovec iov[kIovPerWrite];
    int count = 0;
    std::size_t offered = 0;
    for (std::size_t i = c.out_head; i < c.out.size() && count < kIovPerWrite; ++i) {
      const std::string& b = *c.out[i].bytes;
      const std::size_t skip = i == c.out_head ? c.out_offset : 0;
      iov[count].iov_base = const_cast<char*>(b.data() + skip);
      iov[count].iov_len = b.size() - skip;
      offered += iov[count].iov_len;
      ++count;
    }
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<std::size_t>(count);
    const ssize_t n = ::sendmsg(c.socket.native_handle(), &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        WaitForWrite(cp);
      } else {
        Close(c, std::string("отключился: ") + std::strerror(errno));
      }
      return;
    }
    std::size_t left = static_cast<std::size_t>(n);
    c.unsent -= left;
    while (left > 0) {
      Connection::Pending& p = c.out[c.out_head];
      const std::size_t part = std::min(left, p.bytes->size() - c.out_offset);
      if (p.full_text) c.full_text_left -= part;
      left -= part;
      c.out_offset += part;
      if (c.out_offset == p.bytes->size()) {
        p.bytes.reset();
        ++c.out_head;
        c.out_offset = 0;
      }
    }
    if (static_cast<std::size_t>(n) < offered) {  // the socket is full
      WaitForWrite(cp);
      break;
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

void RelayServer::WaitForWrite(const ConnectionPtr& c) {
  c->waiting_writable = true;
  c->socket.async_wait(tcp::socket::wait_write, [this, c](const asio::error_code& ec) {
    c->waiting_writable = false;
    if (ec == asio::error::operation_aborted || !c->open) return;
    if (ec) {
      Close(*c, "отключился: " + ec.message());
      return;
    }
    if (!c->in_to_write) {
      c->in_to_write = true;
      to_write_.push_back(c);
    }
    ScheduleEndOfPass();
  });
}

// ---- Ending connections ----

void RelayServer::Cut(Connection& c, std::string_view reason) {
  Close(c, "отключён сервером: " + std::string(reason));
}

void RelayServer::Close(Connection& c, std::string_view why) {
  if (!c.open) return;
  if (!why.empty()) {
    std::string line = Who(c) + " " + std::string(why);
    if (c.ignored > 0) line += " (пропущено кадров: " + std::to_string(c.ignored) + ")";
    log_.Write(line);
  }
  c.open = false;
  --open_count_;
  asio::error_code ec;
  c.socket.close(ec);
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
  ScheduleEndOfPass();
}

void RelayServer::ReapClosed() {
  reap_needed_ = false;
  for (std::size_t i = 0; i < connections_.size();) {
    if (connections_[i]->open) {
      ++i;
      continue;
    }
    if (i + 1 != connections_.size()) {
      connections_[i] = std::move(connections_.back());
      connections_[i]->index = i;
    }
    connections_.pop_back();
  }
}

std::string RelayServer::Who(const Connection& c) const {
  std::string who = "#" + std::to_string(c.number) + " " + c.peer;
  if (c.listed) who += " «" + ConsoleText(c.name) + "»";
  return who;
}

std::string& RelayServer::StampNow() {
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
