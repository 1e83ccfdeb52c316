#pragma once
// QtUdpSocket: direct mode's datagram socket `UDPWsk` over a QUdpSocket. Beyond UdpSocket's
// contract:
// - a recipient given by name is looked up beside the event loop (SendText answers kPending and
//   OnUdpSendResult follows once); a name found is trusted for a minute, so a conversation with
//   one computer costs one lookup a minute, not one per line; a newer pending send supersedes an
//   older one, whose result never comes;
// - arrivals are handed over one OnUdpDataArrival per datagram, in passes of at most 1000
//   datagrams or 16 ms, so a flood cannot freeze the window; what a pass leaves waits in the
//   system's buffer for the next one; a datagram the listener did not read is dropped;
// - a sender's computer name is looked up beside the event loop too and trusted for a minute
//   (found or not), this computer's own name standing for every address it has; at most 32
//   such lookups run at once, a name beyond them counts as not found;
// - the port is never shared with another program: Bind fails when it is taken.

#include <QHostAddress>
#include <QString>
#include <QUdpSocket>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/udp_socket.h"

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
    QHostAddress address;
    std::chrono::steady_clock::time_point when;
  };
  // A sender's computer name: every IPv4 address it has (none: not found), and when that was
  // learnt; `pending` while the lookup runs.
  struct NameAnswer {
    std::vector<std::string> addresses;
    std::chrono::steady_clock::time_point when;
    bool pending = false;
  };

  void DeliverPending();
  bool Write(std::string_view text, const QHostAddress& address, std::int32_t port);
  void StartLookup(const QString& host, std::string_view text);

  UdpSocketListener* listener_ = nullptr;
  std::string host_;
  std::int32_t port_ = 0;
  unsigned long reads_ = 0;  // datagrams taken by ReadDatagram
  bool delivering_ = false;
  unsigned long lookup_id_ = 0;
  std::map<QString, Lookup> lookups_;  // recipient names looked up lately
  std::map<QString, NameAnswer> names_;  // senders' computer names looked up lately
  int names_pending_ = 0;
  std::string source_;  // where the datagram read last came from
  QUdpSocket socket_;
};

}  // namespace vel
