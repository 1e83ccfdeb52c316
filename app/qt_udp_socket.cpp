#include "qt_udp_socket.h"

#include <QSysInfo>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

// Senders' names looked up at once, at most; a name beyond them counts as not found.
constexpr int kMaxNameLookups = 32;
constexpr std::size_t kMaxNamesKept = 4096;

// The dotted form of an IPv4 address (also one mapped into IPv6); empty for any other.
std::string DottedIPv4(const sockaddr_storage& storage) {
  in_addr v4{};
  if (storage.ss_family == AF_INET) {
    v4 = reinterpret_cast<const sockaddr_in&>(storage).sin_addr;
  } else if (storage.ss_family == AF_INET6) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6&>(storage).sin6_addr;
    if (!IN6_IS_ADDR_V4MAPPED(&v6)) return {};
    std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
  } else {
    return {};
  }
  char text[INET_ADDRSTRLEN] = {};
  return ::inet_ntop(AF_INET, &v4, text, sizeof text) != nullptr ? std::string(text) : std::string();
}

// Every IPv4 address of this computer's interfaces.
std::vector<std::string> OwnAddresses() {
  std::vector<std::string> own;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return own;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    sockaddr_storage storage{};
    std::memcpy(&storage, i->ifa_addr, sizeof(sockaddr_in));
    if (std::string text = DottedIPv4(storage); !text.empty()) own.push_back(std::move(text));
  }
  ::freeifaddrs(list);
  return own;
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return QChar::fromLatin1(x).toLower() == QChar::fromLatin1(y).toLower();
         });
}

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
  pending_source_.clear();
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
  sockaddr_storage from{};
  ssize_t n;
  do {
    socklen_t from_length = sizeof from;
    n = ::recvfrom(fd_, receive_buffer_.data(), receive_buffer_.size(), 0, reinterpret_cast<sockaddr*>(&from),
                   &from_length);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return false;
  pending_.assign(receive_buffer_.data(), static_cast<std::size_t>(n));
  pending_source_ = DottedIPv4(from);
  has_pending_ = true;
  return true;
}

std::string QtUdpSocket::ReadDatagram() {
  source_.clear();
  if (!HasPendingDatagram()) return {};
  ++reads_;
  has_pending_ = false;
  source_ = std::exchange(pending_source_, std::string());
  return std::exchange(pending_, std::string());
}

NameLookup QtUdpSocket::LookUpName(const std::string& name, std::vector<std::string>& addresses) {
  const auto now = std::chrono::steady_clock::now();
  if (const auto known = names_.find(name); known != names_.end()) {
    if (known->second.pending) return NameLookup::kPending;
    if (now - known->second.when <= kLookupLifetime) {
      addresses = known->second.addresses;
      return addresses.empty() ? NameLookup::kNotFound : NameLookup::kFound;
    }
  }
  if (names_pending_ >= kMaxNameLookups) return NameLookup::kNotFound;
  if (names_.size() > kMaxNamesKept) {
    std::erase_if(names_, [&](const auto& n) { return !n.second.pending && now - n.second.when > kLookupLifetime; });
  }
  names_[name].pending = true;
  ++names_pending_;
  name_lookup_.Start(name, [this, name](std::vector<SocketAddress> found) {
    NameAnswer& answer = names_[name];
    answer = {};
    answer.when = std::chrono::steady_clock::now();
    for (const SocketAddress& a : found) {
      if (std::string text = DottedIPv4(a.storage); !text.empty()) answer.addresses.push_back(std::move(text));
    }
    // this computer's own name stands for every address it has, whatever the name service says
    if (SameNameIgnoringCase(name, LocalHostName())) {
      for (std::string& own : OwnAddresses()) answer.addresses.push_back(std::move(own));
    }
    --names_pending_;
    if (listener_ != nullptr) listener_->OnUdpNameLookedUp(name);
  });
  return NameLookup::kPending;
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
