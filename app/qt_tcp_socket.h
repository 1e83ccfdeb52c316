#pragma once
// QtTcpSocket: the server connection `wsk` over a QTcpSocket. Beyond TcpSocket's contract:
// - every event is posted to the event loop, so the core never hears of one inside its own call;
// - each attempt (a Connect that was not refused) ends in exactly one closing event: OnTcpClose
//   when the peer ended a connection that was up, OnTcpError for everything else; errors that
//   leave the connection as it was (timeouts, temporary errors) end nothing;
// - Close and PrepareClient drop every event of the old attempt still on its way;
// - every SendText that returned true gets its progress events and one OnTcpSendComplete, in the
//   order of the sends, unless the attempt ends first;
// - one OnTcpDataArrival covers every byte that came before the core read.

#include <QTcpSocket>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "platform/tcp_socket.h"

namespace vel {

class QtTcpSocket : public TcpSocket {
 public:
  QtTcpSocket();
  ~QtTcpSocket() override;
  QtTcpSocket(const QtTcpSocket&) = delete;
  QtTcpSocket& operator=(const QtTcpSocket&) = delete;

  void SetListener(TcpSocketListener* listener) override { listener_ = listener; }
  void PrepareClient() override;
  void Close() override;
  void SetRemoteHost(const std::string& host) override { host_ = host; }
  void SetRemotePort(std::int32_t port) override { port_ = port; }
  bool Connect() override;
  int State() const override;
  bool SendText(std::string_view text) override;
  std::string ReadAll() override;
  std::string LocalHostName() const override;
  std::string LocalIp() const override;
  std::string RemoteHost() const override { return host_; }
  std::string RemoteHostIp() const override;
  std::int32_t RemotePort() const override { return port_; }

 private:
  struct PendingSend {
    qint64 total = 0;
    qint64 written = 0;
  };

  void Reset();
  void Finish(bool peer_closed);
  void Post(std::function<void(TcpSocketListener&)> event);
  void PostDataArrival();
  void OnBytesWritten(qint64 bytes);
  void CompleteFinishedSends();

  TcpSocketListener* listener_ = nullptr;
  std::string host_;
  std::int32_t port_ = 0;
  bool attempt_ = false;        // between Connect and its one closing event
  bool was_connected_ = false;  // this attempt got through
  bool arrival_posted_ = false;
  unsigned long generation_ = 0;  // bumped by the core's own resets; stale events die with it
  std::deque<PendingSend> sends_;
  QTcpSocket socket_;  // last: destroyed first, while the state above is still whole
};

}  // namespace vel
