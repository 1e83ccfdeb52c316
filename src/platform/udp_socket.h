#pragma once
// The direct-mode datagram socket `UDPWsk`. Real implementation: app/qt_udp_socket (a plain socket
// under QSocketNotifier).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

class UdpSocketListener {
 public:
  virtual ~UdpSocketListener() = default;
  virtual void OnUdpDataArrival() = 0;  // one datagram is waiting
  // The outcome of a send that had to wait for the recipient's name to be looked up.
  virtual void OnUdpSendResult(bool sent) = 0;
  // A lookup LookUpName started has ended: LookUpName(name) now answers from what it found.
  virtual void OnUdpNameLookedUp(const std::string& name) = 0;
};

enum class NameLookup {
  kFound,
  kNotFound,  // no such name, no name service, or too many lookups already under way
  kPending,   // being looked up beside the event loop; OnUdpNameLookedUp follows
};

enum class UdpSendResult {
  kSent,
  kFailed,   // the host cannot be resolved or the datagram cannot be sent
  kPending,  // the host name is being looked up; OnUdpSendResult follows
};

class UdpSocket {
 public:
  virtual ~UdpSocket() = default;
  virtual void SetListener(UdpSocketListener* listener) = 0;
  // Binds to `port` on every local address; false when the port cannot be had.
  virtual bool Bind(std::int32_t port) = 0;
  virtual void SetRemoteHost(const std::string& host) = 0;
  virtual void SetRemotePort(std::int32_t port) = 0;
  // One datagram to the remote host and port. A name that needs looking up never holds the
  // window: the send completes later, reported by OnUdpSendResult.
  virtual UdpSendResult SendText(std::string_view text) = 0;
  virtual std::string ReadDatagram() = 0;  // the whole waiting datagram
  // Where the datagram ReadDatagram last returned came from: its IPv4 address as dotted text,
  // empty when not known.
  virtual std::string SourceAddress() const = 0;
  // The IPv4 addresses of a computer name, as dotted texts in `addresses`, looked up the way a
  // recipient is (beside the event loop, an answer trusted for a minute). Never blocks.
  virtual NameLookup LookUpName(const std::string& name, std::vector<std::string>& addresses) = 0;
  virtual std::string LocalHostName() const = 0;
};

}  // namespace vel
