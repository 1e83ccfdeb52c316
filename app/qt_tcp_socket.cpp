#include "qt_tcp_socket.h"

#include <QMetaObject>
#include <QSysInfo>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <utility>

#include "ports.h"
#include "qt_text.h"

namespace vel {

namespace {

// The longest wait for one address to answer a connect before the next is tried.
constexpr auto kConnectTimeout = std::chrono::seconds(30);
// The most handed to the system in one pass of the event loop, and so one progress event.
constexpr std::size_t kWriteBlock = 16 * 1024;
// The most read in one pass of the event loop; what is left waits for the next pass.
constexpr std::size_t kReadPerPass = 1024 * 1024;

std::int32_t Saturate(std::int64_t value) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::int32_t>::max()));
}

// A connection dropped by the peer, whichever way the system reports it.
bool PeerDropped(int error) { return error == ECONNRESET || error == EPIPE; }

}  // namespace

QtTcpSocket::QtTcpSocket() {
  connect_timer_.setSingleShot(true);
  connect_timer_.setInterval(kConnectTimeout);
  QObject::connect(&connect_timer_, &QTimer::timeout, &context_, [this] { OnConnectTimeout(); });
}

QtTcpSocket::~QtTcpSocket() {
  // not from a signal of theirs: the notifiers go at once
  delete read_notifier_.release();
  delete write_notifier_.release();
  CloseDescriptor();
}

void QtTcpSocket::CloseDescriptor() {
  read_notifier_.reset();  // a notifier never outlives its descriptor
  write_notifier_.reset();
  connect_timer_.stop();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void QtTcpSocket::Reset() {
  ++generation_;
  attempt_ = false;
  was_connected_ = false;
  arrival_posted_ = false;
  sends_.clear();
  addresses_.clear();
  read_buffer_.clear();
  write_buffer_.clear();
  write_offset_ = 0;
  CloseDescriptor();
  state_ = kClosed;
}

void QtTcpSocket::PrepareClient() { Reset(); }  // no bind: the system picks the local port

void QtTcpSocket::Close() { Reset(); }

bool QtTcpSocket::Connect() {
  if (host_.empty() || !ValidPort(port_)) return false;
  Reset();
  attempt_ = true;
  if (const auto numeric = NumericAddress(host_)) {
    addresses_ = {*numeric};
    ConnectToNextAddress();  // whatever it finds is posted: the core hears of it later
    return true;
  }
  state_ = kResolvingHost;
  lookup_.Start(host_, [this, generation = generation_](std::vector<SocketAddress> found) {
    if (generation != generation_) return;  // the core started afresh meanwhile
    addresses_ = std::move(found);
    state_ = kConnecting;
    ConnectToNextAddress();  // with no address: the attempt fails
  });
  return true;
}

void QtTcpSocket::ConnectToNextAddress() {
  CloseDescriptor();
  while (!addresses_.empty()) {
    SocketAddress address = addresses_.front();
    addresses_.erase(addresses_.begin());
    address.SetPort(port_);
    fd_ = ::socket(address.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) continue;
    if (::connect(fd_, address.Raw(), address.length) == 0 || errno == EINPROGRESS) {
      state_ = kConnecting;
      // the socket turns writable once the connect is decided, either way
      write_notifier_ = SocketNotifier(new QSocketNotifier(fd_, QSocketNotifier::Write));
      QObject::connect(write_notifier_.get(), &QSocketNotifier::activated, &context_,
                       [this] { OnWritable(); });
      connect_timer_.start();
      return;
    }
    CloseDescriptor();
  }
  state_ = kClosed;
  Finish(false);
}

// Every address was given its time: the attempt ends without an event, and a reconnect starts
// afresh.
void QtTcpSocket::OnConnectTimeout() {
  if (state_ != kConnecting) return;
  if (!addresses_.empty()) {
    ConnectToNextAddress();
    return;
  }
  CloseDescriptor();
  state_ = kClosed;
}

void QtTcpSocket::OnWritable() {
  if (state_ == kConnecting) {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error != 0) {
      if (!addresses_.empty()) {
        ConnectToNextAddress();
      } else {
        CloseDescriptor();
        state_ = kClosed;
        Finish(false);
      }
      return;
    }
    connect_timer_.stop();
    state_ = kConnected;
    write_notifier_->setEnabled(false);  // until there is something to write
    read_notifier_ = SocketNotifier(new QSocketNotifier(fd_, QSocketNotifier::Read));
    QObject::connect(read_notifier_.get(), &QSocketNotifier::activated, &context_,
                     [this] { OnReadable(); });
    if (attempt_ && !was_connected_) {
      was_connected_ = true;
      Post([](TcpSocketListener& l) { l.OnTcpConnect(); });
    }
    return;
  }
  if (state_ != kConnected) return;
  const std::size_t size = std::min(kWriteBlock, write_buffer_.size() - write_offset_);
  if (size == 0) {
    write_notifier_->setEnabled(false);
    return;
  }
  const ssize_t written = ::send(fd_, write_buffer_.data() + write_offset_, size, MSG_NOSIGNAL);
  if (written < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    const bool dropped = PeerDropped(errno);
    CloseDescriptor();
    state_ = kClosed;
    Finish(dropped);
    return;
  }
  write_offset_ += static_cast<std::size_t>(written);
  if (write_offset_ == write_buffer_.size()) {
    write_buffer_.clear();
    write_offset_ = 0;
    write_notifier_->setEnabled(false);
  }
  OnBytesWritten(written);
}

void QtTcpSocket::OnReadable() {
  if (state_ != kConnected) return;
  bool ended = false;
  bool dropped = false;
  std::size_t taken = 0;
  char block[64 * 1024];
  while (taken < kReadPerPass) {
    const ssize_t n = ::recv(fd_, block, sizeof block, 0);
    if (n > 0) {
      read_buffer_.append(block, static_cast<std::size_t>(n));
      taken += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) {
      ended = true;
      dropped = true;
    } else if (errno == EINTR) {
      continue;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      ended = true;
      dropped = PeerDropped(errno);
    }
    break;
  }
  if (!read_buffer_.empty()) PostDataArrival();
  if (ended) {
    CloseDescriptor();  // what was read stays for the core
    state_ = kClosed;
    Finish(dropped);
  }
}

// Exactly one closing event per attempt; a peer's close only counts once the link was up.
void QtTcpSocket::Finish(bool peer_closed) {
  if (!attempt_) return;
  attempt_ = false;
  sends_.clear();
  write_buffer_.clear();
  write_offset_ = 0;
  if (peer_closed && was_connected_) {
    Post([](TcpSocketListener& l) { l.OnTcpClose(); });
  } else {
    Post([](TcpSocketListener& l) { l.OnTcpError(); });
  }
}

// Events wait for the event loop, so the core never hears of them inside its own call.
void QtTcpSocket::Post(std::function<void(TcpSocketListener&)> event) {
  QMetaObject::invokeMethod(
      &context_,
      [this, generation = generation_, event = std::move(event)] {
        if (generation == generation_ && listener_ != nullptr) event(*listener_);
      },
      Qt::QueuedConnection);
}

// One waiting arrival event covers every byte that comes before the core reads.
void QtTcpSocket::PostDataArrival() {
  if (arrival_posted_) return;
  arrival_posted_ = true;
  QMetaObject::invokeMethod(
      &context_,
      [this, generation = generation_] {
        if (generation != generation_) return;
        arrival_posted_ = false;
        if (listener_ != nullptr && !read_buffer_.empty()) listener_->OnTcpDataArrival();
      },
      Qt::QueuedConnection);
}

bool QtTcpSocket::SendText(std::string_view text) {
  if (!attempt_ || state_ != kConnected) return false;
  if (write_offset_ > 0 && write_offset_ >= write_buffer_.size() / 2) {
    write_buffer_.erase(0, write_offset_);  // what the system took goes before the buffer grows
    write_offset_ = 0;
  }
  write_buffer_.append(text);
  sends_.push_back({static_cast<std::int64_t>(text.size()), 0});
  if (!text.empty()) write_notifier_->setEnabled(true);
  CompleteFinishedSends();  // an empty send has nothing to wait for
  return true;
}

void QtTcpSocket::OnBytesWritten(std::int64_t bytes) {
  if (!attempt_) return;
  CompleteFinishedSends();
  while (bytes > 0 && !sends_.empty()) {
    PendingSend& send = sends_.front();
    const std::int64_t take = std::min(bytes, send.total - send.written);
    send.written += take;
    bytes -= take;
    const std::int32_t sent = Saturate(send.written);
    const std::int32_t remaining = Saturate(send.total - send.written);
    Post([sent, remaining](TcpSocketListener& l) { l.OnTcpSendProgress(sent, remaining); });
    CompleteFinishedSends();
  }
}

void QtTcpSocket::CompleteFinishedSends() {
  while (!sends_.empty() && sends_.front().written >= sends_.front().total) {
    sends_.pop_front();
    Post([](TcpSocketListener& l) { l.OnTcpSendComplete(); });
  }
}

std::string QtTcpSocket::ReadAll() { return std::exchange(read_buffer_, std::string()); }

std::string QtTcpSocket::LocalHostName() const { return FromQt(QSysInfo::machineHostName()); }

std::string QtTcpSocket::LocalIp() const {
  if (state_ != kConnected) return {};
  const auto address = LocalAddressOf(fd_);
  return address ? address->Text() : std::string();
}

std::string QtTcpSocket::RemoteHostIp() const {
  if (state_ != kConnected) return {};
  const auto address = PeerAddressOf(fd_);
  return address ? address->Text() : std::string();
}

}  // namespace vel
