#include "qt_udp_socket.h"

#include <QSysInfo>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "ports.h"
#include "qt_text.h"

namespace vel {

namespace {

// The socket listens on IPv4, so an IPv4 address of the peer is the one that works.
const SocketAddress* PreferredAddress(const std::vector<SocketAddress>& addresses) {
  for (const SocketAddress& address : addresses) {
    if (address.Family() == AF_INET) return &address;
  }
  return addresses.empty() ? nullptr : &addresses.front();
}

// How long a looked-up recipient name is trusted before it is looked up again.
constexpr auto kLookupLifetime = std::chrono::seconds(60);

// A pass of the event loop hands the core at most this many datagrams, and stops early once it
// has taken this long: the window answers within about a frame whatever the machine's speed.
constexpr int kMaxDatagramsPerPass = 1000;
constexpr auto kPassBudget = std::chrono::milliseconds(16);

// The largest datagram UDP carries.
constexpr std::size_t kMaxDatagram = 65536;

}  // namespace

QtUdpSocket::QtUdpSocket() = default;

QtUdpSocket::~QtUdpSocket() {
  delete notifier_.release();  // not from a signal of its own: it goes at once
  CloseDescriptor();
}

void QtUdpSocket::CloseDescriptor() {
  notifier_.reset();  // a notifier never outlives its descriptor
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  has_pending_ = false;
  pending_.clear();
}

bool QtUdpSocket::Open(int family) {
  CloseDescriptor();
  fd_ = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  notifier_ = SocketNotifier(new QSocketNotifier(fd_, QSocketNotifier::Read));
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                   [this] { DeliverPending(); });
  return true;
}

bool QtUdpSocket::Bind(std::int32_t port) {
  if (port < 0 || port > 65535) return false;
  // a socket binds once; a new port needs a fresh one. Not shared (no SO_REUSEADDR): a port
  // another program holds must fail here, not split the traffic.
  if (!Open(AF_INET)) return false;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(static_cast<std::uint16_t>(port));
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    CloseDescriptor();
    return false;
  }
  // a burst of datagrams waits in the system's buffer while the window is busy; ask for a large
  // one (the system caps it at what it allows)
  const int buffer = 8 << 20;
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  return true;
}

bool QtUdpSocket::Write(std::string_view text, SocketAddress address, std::int32_t port) {
  // nothing bound: the datagram goes from a port the system picks, which then takes replies too
  if (fd_ < 0 && !Open(address.Family())) return false;
  address.SetPort(port);
  ssize_t sent;
  do {
    sent = ::sendto(fd_, text.data(), text.size(), MSG_NOSIGNAL, address.Raw(), address.length);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(text.size());
}

UdpSendResult QtUdpSocket::SendText(std::string_view text) {
  if (host_.empty() || !ValidPort(port_)) return UdpSendResult::kFailed;
  std::optional<SocketAddress> address = NumericAddress(host_);
  if (!address) {
    const auto known = lookups_.find(host_);
    if (known == lookups_.end() ||
        std::chrono::steady_clock::now() - known->second.when > kLookupLifetime) {
      StartLookup(host_, text);
      return UdpSendResult::kPending;
    }
    address = known->second.address;
  }
  return Write(text, *address, port_) ? UdpSendResult::kSent : UdpSendResult::kFailed;
}

// The lookup runs beside the event loop, so the window stays alive however slow the name service.
void QtUdpSocket::StartLookup(const std::string& host, std::string_view text) {
  const unsigned long id = ++lookup_id_;
  lookup_.Start(host, [this, id, host, payload = std::string(text),
                       port = port_](std::vector<SocketAddress> found) {
    if (id != lookup_id_) return;  // a newer send took over
    bool sent = false;
    if (const SocketAddress* address = PreferredAddress(found)) {
      lookups_[host] = {*address, std::chrono::steady_clock::now()};
      sent = Write(payload, *address, port);
    }
    if (listener_ != nullptr) listener_->OnUdpSendResult(sent);
  });
}

// Takes the next datagram from the system into pending_, unless one waits there already.
bool QtUdpSocket::HasPendingDatagram() {
  if (has_pending_) return true;
  if (fd_ < 0) return false;
  if (receive_buffer_.empty()) receive_buffer_.resize(kMaxDatagram);
  ssize_t n;
  do {
    n = ::recv(fd_, receive_buffer_.data(), receive_buffer_.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return false;
  pending_.assign(receive_buffer_.data(), static_cast<std::size_t>(n));
  has_pending_ = true;
  return true;
}

std::string QtUdpSocket::ReadDatagram() {
  if (!HasPendingDatagram()) return {};
  ++reads_;
  has_pending_ = false;
  return std::exchange(pending_, std::string());
}

std::string QtUdpSocket::LocalHostName() const { return FromQt(QSysInfo::machineHostName()); }

// One arrival event per datagram, in bounded batches so a flood cannot freeze the window. What a
// pass leaves stays in the system's buffer, and the notifier reports it again on the next pass of
// the event loop. While a pass runs the notifier is off: a modal box opened by a handler runs an
// event loop of its own, which would otherwise be woken for the same datagrams over and over.
void QtUdpSocket::DeliverPending() {
  if (delivering_ || notifier_ == nullptr) return;
  delivering_ = true;
  QSocketNotifier* notifier = notifier_.get();
  notifier->setEnabled(false);
  const int fd = fd_;
  const auto deadline = std::chrono::steady_clock::now() + kPassBudget;
  int delivered = 0;
  while (delivered < kMaxDatagramsPerPass && fd_ == fd && HasPendingDatagram()) {
    if (delivered > 0 && std::chrono::steady_clock::now() >= deadline) break;
    ++delivered;
    const unsigned long reads_before = reads_;
    if (listener_ != nullptr) listener_->OnUdpDataArrival();
    // A datagram nobody took would come round again for ever: drop it.
    if (reads_ == reads_before && fd_ == fd && has_pending_) {
      has_pending_ = false;
      pending_.clear();
    }
  }
  // a handler may have bound afresh: the old notifier is gone with its socket then
  if (notifier_.get() == notifier) notifier->setEnabled(true);
  delivering_ = false;
}

}  // namespace vel
