#include "tcp_link.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vel::relay {

void TcpLink::Close() {
  boost::system::error_code ec;
  socket_.close(ec);
}

void TcpLink::Drop() {
  open_ = false;
  Close();
}

// Reads until the socket is empty, the core's allowance is used up, or the turn's budget is.
void TcpLink::Read() {
  RelayCore& core = context_.core;
  std::vector<char>& buffer = context_.read_buffer;
  std::size_t budget = kReadBudget;
  while (open_) {
    const std::size_t allowed = core.ReadAllowance(id_, Clock::now());
    if (allowed == 0) {
      // over its budget: what it sends waits in its socket until the core lets it go on
      HoldBack();
      return;
    }
    const std::size_t want = std::min({budget, buffer.size(), allowed});
    std::string error;
    const std::ptrdiff_t n = platform::Receive(socket_.native_handle(), buffer.data(), want, error);
    if (n == 0) {
      Lost("отключился");
      return;
    }
    if (n < 0) {
      if (error.empty()) {
        WaitForRead();
      } else {
        Lost("отключился: " + error);
      }
      return;
    }
    const auto got = static_cast<std::size_t>(n);
    core.Receive(id_, std::string_view(buffer.data(), got), Clock::now());
    if (!open_) return;  // the core cut it
    if (got < want) {
      // a short read took all there was; the next arrival wakes the wait
      WaitForRead();
      return;
    }
    budget -= got;
    if (budget == 0) {
      // a flood: let the others have their turn, then read on
      net::post(context_.io, [link = self()] {
        if (link->open_) link->Read();
      });
      return;
    }
  }
}

void TcpLink::WaitForRead() {
  socket_.async_wait(net::ip::tcp::socket::wait_read,
                     [link = self()](const boost::system::error_code& ec) {
                       if (ec == net::error::operation_aborted || !link->open_) return;
                       if (ec) {
                         link->Lost("отключился: " + ec.message());
                         return;
                       }
                       link->Read();
                     });
}

// Sends the connection's queue with gathered writes until it is empty or the socket is full.
void TcpLink::Write() {
  if (waiting_writable_) return;
  RelayCore& core = context_.core;
  for (;;) {
    std::size_t offset = 0;
    const auto out = core.Output(id_, offset);
    if (out.empty()) return;
    GatheredWrite write(offset);
    for (const auto& piece : out) {
      if (!write.Add(piece.bytes)) break;
    }
    std::size_t sent = 0;
    std::string error;
    const bool all = write.Send(socket_.native_handle(), sent, error);
    if (!error.empty()) {
      Lost("отключился: " + error);
      return;
    }
    core.Sent(id_, sent);
    if (!all) {  // the socket is full
      WaitForWrite();
      return;
    }
  }
}

void TcpLink::WaitForWrite() {
  waiting_writable_ = true;
  socket_.async_wait(net::ip::tcp::socket::wait_write,
                     [link = self()](const boost::system::error_code& ec) {
                       link->waiting_writable_ = false;
                       if (ec == net::error::operation_aborted || !link->open_) return;
                       if (ec) {
                         link->Lost("отключился: " + ec.message());
                         return;
                       }
                       link->context_.core.Writable(link->id_);
                     });
}

}  // namespace vel::relay
