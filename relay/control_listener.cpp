#include "control_listener.h"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace vel::relay {

ControlListener::ControlListener(net::io_context& io, Operator& op)
    : io_(io), operator_(op), acceptor_(io) {}

ControlListener::~ControlListener() = default;

void ControlListener::Stop() {
  if (stopped_) return;
  stopped_ = true;
  boost::system::error_code ec;
  acceptor_.close(ec);
  for (const SessionPtr& session : std::vector<SessionPtr>(sessions_)) End(session);
  if (!path_.empty()) ::unlink(path_.c_str());
}

struct ControlListener::Session {
  explicit Session(net::io_context& io) : socket(io), deadline(io) {}
  net::local::stream_protocol::socket socket;
  net::steady_timer deadline;
  std::array<char, 1024> buffer{};
  std::string line;
  std::string answer;
  bool answered = false;
};

namespace {

// Why a socket in the directory of `path` could be another user's, empty when it cannot: in a
// directory others may write to, anyone could put his own socket there (or a link) between two
// starts of the server, and the operator's commands would go to him.
std::string UnsafeDirectory(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return {};  // bind says what is wrong
  const bool own = st.st_uid == ::geteuid();
  const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (others_write && !((st.st_mode & S_ISVTX) != 0 && own)) {
    return "в каталог " + dir + " могут писать другие пользователи: управляющий сокет там " +
           "мог бы подменить кто угодно, поэтому он не создан (укажите каталог, куда пишет только " +
           "пользователь сервера)";
  }
  if (!own && st.st_uid != 0) {
    return "каталог " + dir + " принадлежит другому пользователю: управляющий сокет там не создан";
  }
  return {};
}

}  // namespace

bool ControlListener::Listen(const std::string& path, std::string& error) {
  using net::local::stream_protocol;
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    error = "путь к управляющему сокету длиннее " +
            std::to_string(sizeof(sockaddr_un::sun_path) - 1) + " байт: " + path;
    return false;
  }
  if (std::string unsafe = UnsafeDirectory(path); !unsafe.empty()) {
    error = std::move(unsafe);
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
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) {
    // nobody but the server's user, from the first moment; bind makes a new file and never
    // follows a link left at the path
    const mode_t old = ::umask(0177);
    acceptor_.bind(endpoint, ec);
    ::umask(old);
  }
  if (!ec) acceptor_.listen(static_cast<int>(kMaxControlSessions), ec);
  if (ec) {
    error = "не удаётся создать управляющий сокет " + path + ": " + ec.message();
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    return false;
  }
  path_ = path;
  WaitForSession();
  return true;
}

void ControlListener::WaitForSession() {
  auto session = std::make_shared<Session>(io_);
  acceptor_.async_accept(session->socket, [this, session](const boost::system::error_code& ec) {
    if (stopped_ || ec == net::error::operation_aborted) return;
    if (!ec) {
      if (sessions_.size() >= kMaxControlSessions) {
        boost::system::error_code ignored;
        session->socket.close(ignored);  // the operator runs one command at a time
      } else {
        sessions_.push_back(session);
        session->deadline.expires_after(kControlTimeout);
        session->deadline.async_wait([this, session](const boost::system::error_code& e) {
          if (!e) End(session);
        });
        Read(session);
      }
    }
    WaitForSession();
  });
}

void ControlListener::Read(const SessionPtr& session) {
  session->socket.async_read_some(
      net::buffer(session->buffer), [this, session](const boost::system::error_code& ec, std::size_t n) {
        if (ec == net::error::operation_aborted || !session->socket.is_open()) return;
        session->line.append(session->buffer.data(), n);
        const std::size_t end = session->line.find('\n');
        if (end == std::string::npos && session->line.size() > kMaxControlLine) {
          Answer(session, false,
                        "команда длиннее " + std::to_string(kMaxControlLine) + " байт");
          return;
        }
        if (end == std::string::npos && !ec) {
          Read(session);
          return;
        }
        if (end == std::string::npos && session->line.empty()) {  // gone without a word
          End(session);
          return;
        }
        session->line.resize(std::min(end, session->line.size()));
        if (session->line.size() > kMaxControlLine) {
          Answer(session, false,
                        "команда длиннее " + std::to_string(kMaxControlLine) + " байт");
          return;
        }
        OperatorResult r = operator_.Command(session->line, Clock::now());
        Answer(session, r.ok, std::move(r.text));
      });
}

void ControlListener::Answer(const SessionPtr& session, bool ok, std::string text) {
  if (session->answered) return;
  session->answered = true;
  if (text.size() > kMaxControlOutput) {
    const std::size_t cut = text.rfind('\n', kMaxControlOutput);
    text.resize(cut == std::string::npos ? kMaxControlOutput : cut);
    text += "\n... (ответ обрезан до " + std::to_string(kMaxControlOutput / 1024) + " КиБ)";
  }
  session->answer = (ok ? "ok\n" : "error\n") + text + "\n";
  net::async_write(session->socket, net::buffer(session->answer),
                    [this, session](const boost::system::error_code&, std::size_t) { End(session); });
}

void ControlListener::End(const SessionPtr& session) {
  boost::system::error_code ec;
  session->deadline.cancel();
  session->socket.close(ec);
  std::erase(sessions_, session);
}

}  // namespace vel::relay
