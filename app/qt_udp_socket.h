#pragma once
// QtUdpSocket: direct mode's datagram socket `UDPWsk`, a plain non-blocking UDP socket watched by
// a QSocketNotifier (no Qt Network). Beyond UdpSocket's contract:
// - a recipient given by name is looked up beside the event loop (SendText answers kPending and
//   OnUdpSendResult follows once); a name found is trusted for a minute, so a conversation with
//   one computer costs one lookup a minute, not one per line; a newer pending send supersedes an
//   older one, whose result never comes; of a name's addresses the first IPv4 one is taken (the
//   socket listens on IPv4);
// - arrivals are handed over one OnUdpDataArrival per datagram, in passes of at most 1000
//   datagrams or 16 ms, so a flood cannot freeze the window; what a pass leaves waits in the
//   system's buffer for the next one; a datagram the listener did not read is dropped;
// - a sender's computer name is looked up beside the event loop too and trusted for a minute
//   (found or not), this computer's own name standing for every address it has; at most 32
//   such lookups run at once, a name beyond them counts as not found;
// - the port is never shared with another program: Bind fails when it is taken;
// - without a bound port (none asked for, or it was taken) a send still goes out, from a port
//   the system picks.

#include <QSocketNotifier>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/udp_socket.h"
#include "socket_address.h"

namespace vel {

class QtUdpSocket : public UdpSocket {
 public:
  QtUdpSocket();
  ~QtUdpSocket() override;
  QtUdpSocket(const QtUdpSocket&) = delete;
  QtUdpSocket& operator=(const QtUdpSocket&) = delete;

  void SetListener(UdpSocketListener* listener) override { listener_ = listener; }
  bool Bind(std::int32_t port) override;
  void SetRemoteHost(const std::string& host) override { host_ = host; }
  void SetRemotePort(std::int32_t port) override { port_ = port; }
  UdpSendResult SendText(std::string_view text) override;
  std::string ReadDatagram() override;
  std::string SourceAddress() const override { return source_; }
  NameLookup LookUpName(const std::string& name, std::vector<std::string>& addresses) override;
  std::string LocalHostName() const override;

 private:
  struct Lookup {
    SocketAddress address;
    std::chrono::steady_clock::time_point when;
  };
  // A sender's computer name: every IPv4 address it has (none: not found), and when that was
  // learnt; `pending` while the lookup runs.
  struct NameAnswer {
    std::vector<std::string> addresses;
    std::chrono::steady_clock::time_point when;
    bool pending = false;
  };

  bool Open(int family);  // a fresh socket of `family`, watched for arrivals
  void CloseDescriptor();
  bool HasPendingDatagram();
  void DeliverPending();
  bool Write(std::string_view text, SocketAddress address, std::int32_t port);
  void StartLookup(const std::string& host, std::string_view text);

  UdpSocketListener* listener_ = nullptr;
  std::string host_;
  std::int32_t port_ = 0;
  int fd_ = -1;
  SocketNotifier notifier_;
  bool has_pending_ = false;  // a datagram taken from the system, not yet by the listener
  std::string pending_;
  std::string pending_source_;  // where that datagram came from: a dotted IPv4 address, or empty
  std::string source_;  // where the datagram read last came from
  std::vector<char> receive_buffer_;  // room for the largest datagram, made at the first read
  unsigned long reads_ = 0;  // datagrams taken by ReadDatagram
  bool delivering_ = false;
  unsigned long lookup_id_ = 0;
  std::map<std::string, Lookup> lookups_;  // recipient names looked up lately
  std::map<std::string, NameAnswer> names_;  // senders' computer names looked up lately
  int names_pending_ = 0;
  // last: no answer arrives while the rest is torn down
  HostLookup lookup_;
  HostLookup name_lookup_;
};

}  // namespace vel
