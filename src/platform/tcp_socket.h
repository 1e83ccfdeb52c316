#pragma once
// The server connection socket `wsk`. Real implementation: app/qt_tcp_socket (a plain socket under
// QSocketNotifier).

#include <cstdint>
#include <string>
#include <string_view>

namespace vel {

// Events of the socket, delivered one at a time by the event loop.
class TcpSocketListener {
 public:
  virtual ~TcpSocketListener() = default;
  virtual void OnTcpConnect() = 0;
  virtual void OnTcpClose() = 0;  // the peer closed the connection
  virtual void OnTcpError() = 0;  // the connection failed or broke
  virtual void OnTcpDataArrival() = 0;
  virtual void OnTcpSendProgress(std::int32_t sent, std::int32_t remaining) = 0;
  virtual void OnTcpSendComplete() = 0;
};

class TcpSocket {
 public:
  // States, as State() reports them.
  static constexpr int kClosed = 0;
  static constexpr int kResolvingHost = 4;
  static constexpr int kConnecting = 6;
  static constexpr int kConnected = 7;

  virtual ~TcpSocket() = default;
  virtual void SetListener(TcpSocketListener* listener) = 0;
  // A fresh TCP client from a system-chosen local port at the next connect.
  virtual void PrepareClient() = 0;
  virtual void Close() = 0;  // harmless when already closed
  virtual void SetRemoteHost(const std::string& host) = 0;
  virtual void SetRemotePort(std::int32_t port) = 0;
  // Starts an asynchronous attempt. False when it is refused at once, before any traffic;
  // otherwise exactly one connect or error event follows.
  virtual bool Connect() = 0;
  virtual int State() const = 0;  // kConnected while connected
  // Queues the whole text; send-progress events and one send-complete event follow. False when
  // the text could not be queued.
  virtual bool SendText(std::string_view text) = 0;
  virtual std::string ReadAll() = 0;  // every byte waiting now
  virtual std::string LocalHostName() const = 0;
  virtual std::string LocalIp() const = 0;
  virtual std::string RemoteHost() const = 0;
  virtual std::string RemoteHostIp() const = 0;
  virtual std::int32_t RemotePort() const = 0;
};

}  // namespace vel
