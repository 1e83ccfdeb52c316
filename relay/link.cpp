#include "link.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace vel::relay {

void LinkContext::Add(const std::shared_ptr<Link>& link) {
  if (links.size() <= link->id()) links.resize(link->id() + 1);
  links[link->id()] = link;
}

std::shared_ptr<Link> LinkContext::Find(ConnectionId id) const {
  return id < links.size() ? links[id] : nullptr;
}

void LinkContext::Forget(ConnectionId id, const Link* link) {
  if (id < links.size() && links[id].get() == link) links[id].reset();
}

void Link::ResumeReading() {
  if (!held_back_) return;
  held_back_ = false;
  net::post(context_.io, [self = shared_from_this()] {
    if (self->open_ && !self->context_.stopped) self->Read();
  });
}

void Link::Lost(std::string_view why) {
  if (!open_) return;
  open_ = false;
  Close();
  context_.Forget(id_, this);
  context_.core.Closed(id_, why);
}

bool GatheredWrite::Add(std::string_view bytes) {
  if (count_ == kPieces) return false;
  if (skip_ >= bytes.size()) {
    skip_ -= bytes.size();
    return true;
  }
  iov_[count_].iov_base = const_cast<char*>(bytes.data() + skip_);
  iov_[count_].iov_len = bytes.size() - skip_;
  offered_ += bytes.size() - skip_;
  skip_ = 0;
  ++count_;
  return true;
}

bool GatheredWrite::Send(int fd, std::size_t& sent, std::string& error) {
  sent = 0;
  msghdr msg{};
  msg.msg_iov = iov_;
  msg.msg_iovlen = static_cast<std::size_t>(count_);
  for (;;) {
    const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n >= 0) {
      sent = static_cast<std::size_t>(n);
      return sent == offered_;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) error = std::strerror(errno);
    return false;
  }
}

void TuneSocket(net::ip::tcp::socket& socket) {
  boost::system::error_code ec;
  socket.set_option(net::ip::tcp::no_delay(true), ec);
  const int fd = socket.native_handle();
  const int on = 1, idle = 60, interval = 10, count = 6;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  const int bytes = 128 * 1024;  // the kernel doubles it for its bookkeeping
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

bool ListenOn(net::ip::tcp::acceptor& acceptor, const std::string& address, std::uint16_t port,
              std::string_view what, std::string& error) {
  boost::system::error_code ec;
  const auto ip = net::ip::make_address(address, ec);
  if (ec) {
    error = "адрес «" + address + "» не понят: " + ec.message();
    return false;
  }
  const net::ip::tcp::endpoint endpoint(ip, port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(net::ip::tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    error = "не удаётся слушать " + address + ":" + std::to_string(port) + std::string(what) + ": " +
            ec.message();
    acceptor.close(ec);
    return false;
  }
  return true;
}

}  // namespace vel::relay
