/*
 * Turns numeric host text into socket addresses and back, reads either end of an open socket, and
 * resolves other names on detached threads. LocalAddressOf and PeerAddressOf share EndOf, which
 * fills a SocketAddress through getsockname or getpeername. HostLookup::Start runs getaddrinfo off
 * the event loop and posts the list to context_ through a shared Mailbox. The destructor clears
 * the receiver under the mailbox mutex, so a thread that finishes later drops its answer instead
 * of posting it.
 */
#include "socket_address.h"

#include <QMetaObject>
#include <QString>
#include <QUrl>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "qt_text.h"

namespace vel {

std::string SocketAddress::Text() const {
  // INET6_ADDRSTRLEN holds the text of either family; any other family, or a failed conversion,
  // gives an empty string.
  char text[INET6_ADDRSTRLEN] = {};
  if (Family() == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) return text;
  } else if (Family() == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    if (::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text) != nullptr) return text;
  }
  return {};
}

void SocketAddress::SetPort(int port) {
  // The port is cut to 16 bits, so 70000 is stored as 4464; for any other family the storage is
  // left unchanged.
  const auto net_port = htons(static_cast<std::uint16_t>(port));
  if (Family() == AF_INET) reinterpret_cast<sockaddr_in*>(&storage)->sin_port = net_port;
  if (Family() == AF_INET6) reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port = net_port;
}

std::optional<SocketAddress> NumericAddress(const std::string& host) {
  const std::string text = ToQt(host).trimmed().toStdString();
  SocketAddress address;
  auto* in = reinterpret_cast<sockaddr_in*>(&address.storage);
  if (::inet_pton(AF_INET, text.c_str(), &in->sin_addr) == 1) {
    in->sin_family = AF_INET;
    address.length = sizeof(sockaddr_in);
    return address;
  }
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
  if (::inet_pton(AF_INET6, text.c_str(), &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    address.length = sizeof(sockaddr_in6);
    return address;
  }
  return std::nullopt;
}

namespace {

template <typename Query>
std::optional<SocketAddress> EndOf(int fd, Query query) {
  if (fd < 0) return std::nullopt;
  SocketAddress address;
  // The length goes in as the buffer's capacity and comes back as the size the call wrote.
  address.length = sizeof address.storage;
  if (query(fd, reinterpret_cast<sockaddr*>(&address.storage), &address.length) != 0) {
    return std::nullopt;
  }
  return address;
}

}  // namespace

std::optional<SocketAddress> LocalAddressOf(int fd) { return EndOf(fd, ::getsockname); }

std::optional<SocketAddress> PeerAddressOf(int fd) { return EndOf(fd, ::getpeername); }

// The link between the event loop's side and the lookup threads: a thread posts its answer only
// while the HostLookup lives, and the HostLookup cannot go while a thread posts.
struct HostLookup::Mailbox {
  std::mutex mutex;
  QObject* receiver = nullptr;
};

HostLookup::HostLookup() : mailbox_(std::make_shared<Mailbox>()) { mailbox_->receiver = &context_; }

HostLookup::~HostLookup() {
  const std::lock_guard<std::mutex> lock(mailbox_->mutex);
  mailbox_->receiver = nullptr;  // answers already posted die with context_
}

void HostLookup::Start(const std::string& host, Done done) {
  const QByteArray ace = QUrl::toAce(ToQt(host).trimmed());
  // The thread keeps its own copy of the shared mailbox, so the Mailbox outlives the HostLookup.
  std::thread([mailbox = mailbox_, name = ace.toStdString(), done = std::move(done)]() mutable {
    std::vector<SocketAddress> found;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    // An empty name skips the resolver, but an empty list is still delivered.
    if (!name.empty() && ::getaddrinfo(name.c_str(), nullptr, &hints, &list) == 0) {
      for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) ||
            a->ai_addrlen > sizeof(sockaddr_storage)) {
          continue;
        }
        SocketAddress address;
        std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
        address.length = a->ai_addrlen;
        found.push_back(address);
      }
      ::freeaddrinfo(list);
    }
    // The lock is held while posting, so the destructor cannot clear the receiver halfway through
    // a post.
    const std::lock_guard<std::mutex> lock(mailbox->mutex);
    if (mailbox->receiver == nullptr) return;
    QMetaObject::invokeMethod(
        mailbox->receiver, [done = std::move(done), found = std::move(found)] { done(found); },
        Qt::QueuedConnection);
  }).detach();
}

}  // namespace vel
