#pragma once
// QtTcpSocket: the server connection `wsk`, a plain non-blocking TCP socket watched by
// QSocketNotifiers (no Qt Network: the program starts without it and its Kerberos and proxy
// libraries). Beyond TcpSocket's contract:
// - a server given by name is looked up beside the event loop (kResolvingHost meanwhile); its
//   addresses are tried in turn, each for at most 30 s;
// - every event is posted to the event loop, so the core never hears of one inside its own call;
// - each attempt (a Connect that was not refused) ends in exactly one closing event: OnTcpClose
//   when the peer ended (or reset) a connection that was up, OnTcpError for everything else; an
//   attempt whose every address timed out ends in none (the state is kClosed);
// - Close and PrepareClient drop every event of the old attempt still on its way;
// - every SendText that returned true gets its progress events (one per block of at most 16 KiB
//   the system took) and one OnTcpSendComplete, in the order of the sends, unless the attempt
//   ends first;
// - one OnTcpDataArrival covers every byte that came before the core read; bytes that came
//   before the peer closed stay readable until the next Close, PrepareClient or Connect.

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tcp_socket.h"
#include "socket_address.h"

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
  int State() const override { return state_; }
  bool SendText(std::string_view text) override;
  std::string ReadAll() override;
  std::string LocalHostName() const override;
  std::string LocalIp() const override;
  std::string RemoteHost() const override { return host_; }
  std::string RemoteHostIp() const override;
  std::int32_t RemotePort() const override { return port_; }

 private:
  struct PendingSend {
    std::int64_t total = 0;
    std::int64_t written = 0;
  };

  void Reset();
  void CloseDescriptor();
  void ConnectToNextAddress();
  void OnConnectTimeout();
  void OnReadable();
  void OnWritable();
  void Finish(bool peer_closed);
  void Post(std::function<void(TcpSocketListener&)> event);
  void PostDataArrival();
  void OnBytesWritten(std::int64_t bytes);
  void CompleteFinishedSends();

  TcpSocketListener* listener_ = nullptr;
  std::string host_;
  std::int32_t port_ = 0;
  int state_ = kClosed;
  bool attempt_ = false;        // between Connect and its one closing event
  bool was_connected_ = false;  // this attempt got through
  bool arrival_posted_ = false;
  unsigned long generation_ = 0;  // bumped by the core's own resets; stale events die with it
  std::deque<PendingSend> sends_;
  std::vector<SocketAddress> addresses_;  // still to try in this attempt
  int fd_ = -1;
  std::string read_buffer_;   // what came and the core has not read
  std::string write_buffer_;  // what the core sent and the system has not taken
  std::size_t write_offset_ = 0;
  SocketNotifier read_notifier_;
  SocketNotifier write_notifier_;
  QObject context_;  // receiver of the posted events: they die with it
  QTimer connect_timer_;
  HostLookup lookup_;  // last: no answer arrives while the rest is torn down
};

}  // namespace vel
