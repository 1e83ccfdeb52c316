#pragma once
// SocketAddress and HostLookup: what the two sockets (qt_tcp_socket, qt_udp_socket) need of the
// system's names and addresses, over the plain socket interface.
// - A host given as a numeric address (IPv4 or IPv6) is taken as it stands; any other name is
//   looked up by the system's resolver on a thread of its own, and the answer comes back through
//   the event loop, so the window stays alive however slow the name service.
// - Names that are not plain ASCII are looked up in their international (ACE) form.

#include <QObject>
#include <QSocketNotifier>

#include <sys/socket.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vel {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  int Family() const { return storage.ss_family; }
  const sockaddr* Raw() const { return reinterpret_cast<const sockaddr*>(&storage); }
  // The numeric text of the address ("192.168.0.1", "::1"); empty for none.
  std::string Text() const;
  void SetPort(int port);
};

// The address `host` (ANSI, as the core keeps it) spells out, when it is numeric.
std::optional<SocketAddress> NumericAddress(const std::string& host);

// The local or the remote end of a socket; nothing when it has none.
std::optional<SocketAddress> LocalAddressOf(int fd);
std::optional<SocketAddress> PeerAddressOf(int fd);

// A socket's notifier, switched off and handed to the event loop to delete when the socket closes:
// the socket may close from the notifier's own signal.
struct NotifierRelease {
  void operator()(QSocketNotifier* notifier) const {
    notifier->setEnabled(false);
    notifier->deleteLater();
  }
};
using SocketNotifier = std::unique_ptr<QSocketNotifier, NotifierRelease>;

// Looks names up beside the event loop. Answers come through the event loop; none comes after the
// HostLookup is destroyed.
class HostLookup {
 public:
  HostLookup();
  ~HostLookup();
  HostLookup(const HostLookup&) = delete;
  HostLookup& operator=(const HostLookup&) = delete;

  // Every address of `host` (ANSI), in the resolver's order; empty when the name is unknown.
  using Done = std::function<void(std::vector<SocketAddress>)>;
  void Start(const std::string& host, Done done);

 private:
  struct Mailbox;
  QObject context_;  // the answers' receiver in the event loop's thread
  std::shared_ptr<Mailbox> mailbox_;
};

}  // namespace vel
