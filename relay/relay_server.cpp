#include "relay_server.h"

#include "server_link.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace vel::relay {

namespace {

using net::ip::tcp;

constexpr int kAcceptsPerTurn = 256;
constexpr int kIovPerWrite = 64;

}  // namespace

RelayServer::RelayServer(net::io_context& io, ConsoleLog& log, History& history,
                         const RelayLimits& limits)
    : io_(io),
      log_(log),
      history_(history),
      core_(*this, history, limits),
      acceptor_(io),
      accept_retry_(io),
      wake_timer_(io),
      read_buffer_(kReadBudget),
      control_acceptor_(io),
      web_acceptor_(io),
      web_retry_(io) {}

RelayServer::~RelayServer() = default;

bool RelayServer::Listen(const std::string& address, std::uint16_t port, std::string& error) {
  if (!ListenOn(acceptor_, address, port, "", error)) return false;
  boost::system::error_code ec;
  acceptor_.non_blocking(true, ec);
  if (ec) {
    error = "не удаётся слушать " + address + ":" + std::to_string(port) + ": " + ec.message();
    acceptor_.close(ec);
    return false;
  }
  WaitForAccept();
  return true;
}

tcp::endpoint RelayServer::local_endpoint() const {
  boost::system::error_code ec;
  return acceptor_.local_endpoint(ec);
}

void RelayServer::Stop() {
  if (stopped_) return;
  stopped_ = true;
  boost::system::error_code ec;
  acceptor_.close(ec);
  accept_retry_.cancel();
  wake_timer_.cancel();
  control_acceptor_.close(ec);
  StopWeb();
  for (const ControlPtr& session : std::vector<ControlPtr>(control_sessions_)) EndControl(session);
  if (!control_path_.empty()) ::unlink(control_path_.c_str());
  const std::size_t closed = core_.CloseAll();
  links_.clear();
  if (!history_.Sync()) log_.Write("не удалось дописать историю в " + history_.path());
  log_.Write("сервер остановлен, закрыто соединений: " + std::to_string(closed));
}

// ---- What the core asks for ----

void RelayServer::Log(std::string_view line) { log_.Write(line); }

std::time_t RelayServer::WallTime() { return std::time(nullptr); }

void RelayServer::PassNeeded() {
  if (stopped_) return;
  net::post(io_, [this] {
    if (!stopped_) core_.EndOfPass(Clock::now());
  });
}

void RelayServer::WakeAt(Clock::time_point when) {
  wake_timer_.expires_at(when);
  wake_timer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec && !stopped_) core_.Wake(Clock::now());
  });
}

void RelayServer::ResumeReading(ConnectionId id) {
  if (id >= links_.size() || !links_[id] || !links_[id]->held_back) return;
  const LinkPtr link = links_[id];
  link->held_back = false;
  net::post(io_, [this, link] {
    if (!link->open || stopped_) return;
    if (link->ws) {
      ReadWeb(link);
    } else {
      ReadReady(link);
    }
  });
}

void RelayServer::Drop(ConnectionId id) {
  if (id >= links_.size() || !links_[id]) return;
  Link& link = *links_[id];
  link.open = false;
  if (link.ws && (link.writing || !link.to_send.empty())) {
    FinishWeb(links_[id]);  // what the core counted as sent is still on its way
  } else {
    CloseSocket(link);
  }
  links_[id].reset();
}

// Sends the connection's queue with gathered writes until it is empty or the socket is full.
void RelayServer::Write(ConnectionId id) {
  if (id >= links_.size() || !links_[id]) return;
  const LinkPtr link = links_[id];
  if (link->ws) {
    WriteWeb(link);
    return;
  }
  if (link->waiting_writable) return;
  for (;;) {
    std::size_t offset = 0;
    const auto out = core_.Output(id, offset);
    if (out.empty()) return;
    iovec iov[kIovPerWrite];
    int count = 0;
    std::size_t offered = 0;
    for (std::size_t i = 0; i < out.size() && count < kIovPerWrite; ++i) {
      const std::string_view b = out[i].bytes;
      const std::size_t skip = i == 0 ? offset : 0;
      iov[count].iov_base = const_cast<char*>(b.data() + skip);
      iov[count].iov_len = b.size() - skip;
      offered += iov[count].iov_len;
      ++count;
    }
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<std::size_t>(count);
    const ssize_t n = ::sendmsg(link->socket.native_handle(), &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        WaitForWrite(link);
      } else {
        Lost(*link, std::string("отключился: ") + std::strerror(errno));
      }
      return;
    }
    core_.Sent(id, static_cast<std::size_t>(n));
    if (static_cast<std::size_t>(n) < offered) {  // the socket is full
      WaitForWrite(link);
      return;
    }
  }
}

void RelayServer::CloseSocket(Link& link) {
  boost::system::error_code ec;
  link.socket.close(ec);
  if (link.ws) link.ws->next_layer().close(ec);
}

// ---- Accepting ----

void RelayServer::WaitForAccept() {
  acceptor_.async_wait(tcp::acceptor::wait_read, [this](const boost::system::error_code& ec) {
    if (!ec && !stopped_) AcceptReady();
  });
}

void RelayServer::AcceptReady() {
  for (int i = 0; i < kAcceptsPerTurn; ++i) {
    boost::system::error_code ec;
    tcp::socket socket(io_);
    acceptor_.accept(socket, ec);
    if (ec == net::error::would_block || ec == net::error::try_again) {
      WaitForAccept();
      return;
    }
    if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
        ec == net::error::no_memory || ec.value() == ENFILE) {
      // out of descriptors: pause accepting instead of spinning on the waiting connection
      log_.Write("не удаётся принять соединение: " + ec.message() + "; пауза 100 мс");
      accept_retry_.expires_after(std::chrono::milliseconds(100));
      accept_retry_.async_wait([this](const boost::system::error_code& e) {
        if (!e && !stopped_) AcceptReady();
      });
      return;
    }
    if (ec) continue;  // the peer gave up before we took it
    StartConnection(std::move(socket));
  }
  // more may wait; let the connections already in take their turn first
  net::post(io_, [this] {
    if (!stopped_) AcceptReady();
  });
}

void RelayServer::StartConnection(tcp::socket socket) {
  boost::system::error_code ec;
  const tcp::endpoint remote = socket.remote_endpoint(ec);
  if (ec) return;
  const auto id = core_.Open(remote.address().to_string(), remote.port(), Clock::now());
  if (!id) {
    socket.close(ec);
    return;
  }
  socket.non_blocking(true, ec);
  socket.set_option(tcp::no_delay(true), ec);
  SetKeepAlive(socket.native_handle());
  SetSendBuffer(socket.native_handle());
  auto link = std::make_shared<Link>(std::move(socket), *id);
  if (links_.size() <= *id) links_.resize(*id + 1);
  links_[*id] = link;
  ReadReady(link);
}

// ---- Reading ----

void RelayServer::WaitForRead(const LinkPtr& link) {
  link->socket.async_wait(tcp::socket::wait_read, [this, link](const boost::system::error_code& ec) {
    if (ec == net::error::operation_aborted || !link->open) return;
    if (ec) {
      Lost(*link, "отключился: " + ec.message());
      return;
    }
    ReadReady(link);
  });
}

void RelayServer::ReadReady(const LinkPtr& link) {
  std::size_t budget = kReadBudget;
  while (link->open) {
    const std::size_t allowed = core_.ReadAllowance(link->id, Clock::now());
    if (allowed == 0) {
      // over its budget: what it sends waits in its socket until the core lets it go on
      link->held_back = true;
      return;
    }
    const std::size_t want = std::min({budget, read_buffer_.size(), allowed});
    const ssize_t n = ::recv(link->socket.native_handle(), read_buffer_.data(), want, 0);
    if (n == 0) {
      Lost(*link, "отключился");
      return;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        WaitForRead(link);
      } else {
        Lost(*link, std::string("отключился: ") + std::strerror(errno));
      }
      return;
    }
    const auto got = static_cast<std::size_t>(n);
    core_.Receive(link->id, std::string_view(read_buffer_.data(), got), Clock::now());
    if (!link->open) return;  // the core cut it
    if (got < want) {
      // a short read took all there was; the next arrival wakes the wait
      WaitForRead(link);
      return;
    }
    budget -= got;
    if (budget == 0) {
      // a flood: let the others have their turn, then read on
      net::post(io_, [this, link] {
        if (link->open) ReadReady(link);
      });
      return;
    }
  }
}

// ---- Writing ----

void RelayServer::WaitForWrite(const LinkPtr& link) {
  link->waiting_writable = true;
  link->socket.async_wait(tcp::socket::wait_write, [this, link](const boost::system::error_code& ec) {
    link->waiting_writable = false;
    if (ec == net::error::operation_aborted || !link->open) return;
    if (ec) {
      Lost(*link, "отключился: " + ec.message());
      return;
    }
    core_.Writable(link->id);
  });
}

// The socket failed or the peer went: close it and let the core forget the connection.
void RelayServer::Lost(Link& link, std::string_view why) {
  if (!link.open) return;
  link.open = false;
  CloseSocket(link);
  const ConnectionId id = link.id;
  if (id < links_.size() && links_[id].get() == &link) links_[id].reset();
  core_.Closed(id, why);
}

// ---- The operator's control socket ----

struct RelayServer::ControlSession {
  explicit ControlSession(net::io_context& io) : socket(io), deadline(io) {}
  net::local::stream_protocol::socket socket;
  net::steady_timer deadline;
  std::array<char, 1024> buffer{};
  std::string line;
  std::string answer;
  bool answered = false;
};

bool RelayServer::ListenControl(const std::string& path, std::string& error) {
  using net::local::stream_protocol;
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    error = "путь к управляющему сокету длиннее " +
            std::to_string(sizeof(sockaddr_un::sun_path) - 1) + " байт: " + path;
    return false;
  }
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      error = path + " уже есть, и это не сокет: управляющий сокет не создан";
      return false;
    }
    stream_protocol::socket probe(io_);
    boost::system::error_code ec;
    probe.connect(stream_protocol::endpoint(path), ec);
    if (!ec) {
      error = "на " + path + " уже отвечает другой сервер";
      return false;
    }
    ::unlink(path.c_str());  // left by a server that is gone
  }
  boost::system::error_code ec;
  const stream_protocol::endpoint endpoint(path);
  control_acceptor_.open(endpoint.protocol(), ec);
  if (!ec) {
    const mode_t old = ::umask(0177);  // nobody but the server's user, from the first moment
    control_acceptor_.bind(endpoint, ec);
    ::umask(old);
  }
  if (!ec && ::chmod(path.c_str(), 0600) != 0) ec.assign(errno, net::error::get_system_category());
  if (!ec) control_acceptor_.listen(static_cast<int>(kMaxControlSessions), ec);
  if (ec) {
    error = "не удаётся создать управляющий сокет " + path + ": " + ec.message();
    boost::system::error_code ignored;
    control_acceptor_.close(ignored);
    return false;
  }
  control_path_ = path;
  WaitForControl();
  return true;
}

void RelayServer::WaitForControl() {
  auto session = std::make_shared<ControlSession>(io_);
  control_acceptor_.async_accept(session->socket, [this, session](const boost::system::error_code& ec) {
    if (stopped_ || ec == net::error::operation_aborted) return;
    if (!ec) {
      if (control_sessions_.size() >= kMaxControlSessions) {
        boost::system::error_code ignored;
        session->socket.close(ignored);  // the operator runs one command at a time
      } else {
        control_sessions_.push_back(session);
        session->deadline.expires_after(kControlTimeout);
        session->deadline.async_wait([this, session](const boost::system::error_code& e) {
          if (!e) EndControl(session);
        });
        ReadControl(session);
      }
    }
    WaitForControl();
  });
}

void RelayServer::ReadControl(const ControlPtr& session) {
  session->socket.async_read_some(
      net::buffer(session->buffer), [this, session](const boost::system::error_code& ec, std::size_t n) {
        if (ec == net::error::operation_aborted || !session->socket.is_open()) return;
        session->line.append(session->buffer.data(), n);
        const std::size_t end = session->line.find('\n');
        if (end == std::string::npos && session->line.size() > kMaxControlLine) {
          AnswerControl(session, false,
                        "команда длиннее " + std::to_string(kMaxControlLine) + " байт");
          return;
        }
        if (end == std::string::npos && !ec) {
          ReadControl(session);
          return;
        }
        if (end == std::string::npos && session->line.empty()) {  // gone without a word
          EndControl(session);
          return;
        }
        session->line.resize(std::min(end, session->line.size()));
        if (session->line.size() > kMaxControlLine) {
          AnswerControl(session, false,
                        "команда длиннее " + std::to_string(kMaxControlLine) + " байт");
          return;
        }
        OperatorResult r = operator_.Command(session->line, Clock::now());
        AnswerControl(session, r.ok, std::move(r.text));
      });
}

void RelayServer::AnswerControl(const ControlPtr& session, bool ok, std::string text) {
  if (session->answered) return;
  session->answered = true;
  if (text.size() > kMaxControlOutput) {
    const std::size_t cut = text.rfind('\n', kMaxControlOutput);
    text.resize(cut == std::string::npos ? kMaxControlOutput : cut);
    text += "\n... (ответ обрезан до " + std::to_string(kMaxControlOutput / 1024) + " КиБ)";
  }
  session->answer = (ok ? "ok\n" : "error\n") + text + "\n";
  net::async_write(session->socket, net::buffer(session->answer),
                    [this, session](const boost::system::error_code&, std::size_t) { EndControl(session); });
}

void RelayServer::EndControl(const ControlPtr& session) {
  boost::system::error_code ec;
  session->deadline.cancel();
  session->socket.close(ec);
  std::erase(control_sessions_, session);
}

}  // namespace vel::relay
