/*
 * Holds the connection logic that is the same for every transport: the room's table of links by
 * connection id, pausing and resuming reads, the single path by which a lost link is closed and
 * reported to the core, a gathered write that starts past bytes already sent, and the socket and
 * listener setup.
 */
#include "link.h"


namespace vel::relay {

void LinkContext::Add(const std::shared_ptr<Link>& link) {
  // The table grows to the largest id seen plus one, and ids index it directly: id 5 in an empty
  // table makes six slots.
  if (links.size() <= link->id()) links.resize(link->id() + 1);
  links[link->id()] = link;
}

std::shared_ptr<Link> LinkContext::Find(ConnectionId id) const {
  return id < links.size() ? links[id] : nullptr;
}

void LinkContext::Forget(ConnectionId id, const Link* link) {
  // The slot is cleared only while it still holds this link, so another link stored under the same
  // id stays.
  if (id < links.size() && links[id].get() == link) links[id].reset();
}

void Link::ResumeReading() {
  if (!held_back_) return;
  held_back_ = false;
  // Reading resumes from the event loop after the caller returns. The open and stopped checks are
  // made when the posted task runs, since the link may be lost or the room stopped in between.
  net::post(context_.io, [self = shared_from_this()] {
    if (self->open_ && !self->context_.stopped) self->Read();
  });
}

void Link::Lost(std::string_view why) {
  // open_ is cleared before anything else, so a second Lost does nothing and the core hears of the
  // close only once.
  if (!open_) return;
  open_ = false;
  Close();
  context_.Forget(id_, this);
  context_.core.Closed(id_, why);
}

bool GatheredWrite::Add(std::string_view bytes) {
  if (count_ == kPieces) return false;
  // With skip_ at 10 and pieces of 4 and 8 bytes, the first piece is left out entirely (skip_
  // becomes 6) and only the last 2 bytes of the second piece are offered.
  if (skip_ >= bytes.size()) {
    skip_ -= bytes.size();
    return true;
  }
  iov_[count_] = {bytes.data() + skip_, bytes.size() - skip_};
  offered_ += bytes.size() - skip_;
  skip_ = 0;
  ++count_;
  return true;
}

bool GatheredWrite::Send(platform::NativeSocket socket, std::size_t& sent, std::string& error) {
  sent = 0;
  const std::ptrdiff_t n = platform::SendPieces(socket, iov_, count_, error);
  if (n < 0) return false;
  sent = static_cast<std::size_t>(n);
  // A partial send returns false with error still empty and sent holding the bytes the socket
  // took.
  return sent == offered_;
}

void TuneSocket(net::ip::tcp::socket& socket) {
  boost::system::error_code ec;
  socket.set_option(net::ip::tcp::no_delay(true), ec);
  const int bytes = 128 * 1024;  // the kernel doubles it for its bookkeeping
  platform::TuneSocket(socket.native_handle(), 60, 10, 6, bytes);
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
    // On failure the acceptor is closed, so it is left closed rather than half set up.
    acceptor.close(ec);
    return false;
  }
  return true;
}

}  // namespace vel::relay
