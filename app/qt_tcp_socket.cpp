#include "qt_tcp_socket.h"

#include <QHostInfo>
#include <QMetaObject>

#include <algorithm>
#include <limits>
#include <utility>

#include "ports.h"
#include "qt_text.h"

namespace vel {

namespace {

std::int32_t Saturate(qint64 value) {
  return static_cast<std::int32_t>(
      std::clamp<qint64>(value, 0, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

QtTcpSocket::QtTcpSocket() {
  QObject::connect(&socket_, &QTcpSocket::connected, &socket_, [this] {
    if (!attempt_ || was_connected_) return;
    was_connected_ = true;
    Post([](TcpSocketListener& l) { l.OnTcpConnect(); });
  });
  QObject::connect(&socket_, &QTcpSocket::errorOccurred, &socket_,
                   [this](QAbstractSocket::SocketError error) {
                     if (!attempt_) return;
                     switch (error) {
                       case QAbstractSocket::SocketTimeoutError:
                       case QAbstractSocket::TemporaryError:
                       case QAbstractSocket::UnfinishedSocketOperationError:
                       case QAbstractSocket::DatagramTooLargeError:
                       case QAbstractSocket::OperationError:
                         return;  // these leave the connection as it was
                       default:
                         Finish(error == QAbstractSocket::RemoteHostClosedError);
                     }
                   });
  // A drop that came without an error: a connection the peer ended, or an attempt that failed.
  QObject::connect(&socket_, &QTcpSocket::stateChanged, &socket_,
                   [this](QAbstractSocket::SocketState state) {
                     if (attempt_ && state == QAbstractSocket::UnconnectedState) {
                       Finish(was_connected_);
                     }
                   });
  QObject::connect(&socket_, &QTcpSocket::readyRead, &socket_, [this] { PostDataArrival(); });
  QObject::connect(&socket_, &QTcpSocket::bytesWritten, &socket_,
                   [this](qint64 bytes) { OnBytesWritten(bytes); });
}

QtTcpSocket::~QtTcpSocket() {
  socket_.blockSignals(true);  // no event may reach a half-destroyed owner
  socket_.abort();
}

void QtTcpSocket::Reset() {
  ++generation_;
  attempt_ = false;
  was_connected_ = false;
  arrival_posted_ = false;
  sends_.clear();
  socket_.abort();
}

void QtTcpSocket::PrepareClient() { Reset(); }  // no bind: the system picks the local port

void QtTcpSocket::Close() { Reset(); }

bool QtTcpSocket::Connect() {
  if (host_.empty() || !ValidPort(port_)) return false;
  Reset();
  attempt_ = true;
  socket_.connectToHost(ToQt(host_), static_cast<quint16>(port_));
  return true;
}

// Exactly one closing event per attempt; a peer's close only counts once the link was up.
void QtTcpSocket::Finish(bool peer_closed) {
  if (!attempt_) return;
  attempt_ = false;
  sends_.clear();
  if (peer_closed && was_connected_) {
    Post([](TcpSocketListener& l) { l.OnTcpClose(); });
  } else {
    Post([](TcpSocketListener& l) { l.OnTcpError(); });
  }
}

// Events wait for the event loop, so the core never hears of them inside its own call.
void QtTcpSocket::Post(std::function<void(TcpSocketListener&)> event) {
  QMetaObject::invokeMethod(
      &socket_,
      [this, generation = generation_, event = std::move(event)] {
        if (generation == generation_ && listener_ != nullptr) event(*listener_);
      },
      Qt::QueuedConnection);
}

// One waiting arrival event covers every byte that comes before the core reads.
void QtTcpSocket::PostDataArrival() {
  if (arrival_posted_) return;
  arrival_posted_ = true;
  QMetaObject::invokeMethod(
      &socket_,
      [this, generation = generation_] {
        if (generation != generation_) return;
        arrival_posted_ = false;
        if (listener_ != nullptr && socket_.bytesAvailable() > 0) listener_->OnTcpDataArrival();
      },
      Qt::QueuedConnection);
}

int QtTcpSocket::State() const {
  switch (socket_.state()) {
    case QAbstractSocket::UnconnectedState: return kClosed;
    case QAbstractSocket::BoundState: return kOpen;
    case QAbstractSocket::ListeningState: return kListening;
    case QAbstractSocket::HostLookupState: return kResolvingHost;
    case QAbstractSocket::ConnectingState: return kConnecting;
    case QAbstractSocket::ConnectedState: return kConnected;
    case QAbstractSocket::ClosingState: return kClosing;
  }
  return kClosed;
}

bool QtTcpSocket::SendText(std::string_view text) {
  if (!attempt_ || socket_.state() != QAbstractSocket::ConnectedState) return false;
  const auto size = static_cast<qint64>(text.size());
  qint64 queued = 0;
  if (size > 0) {
    queued = socket_.write(text.data(), size);
    if (queued <= 0) return false;
  }
  sends_.push_back({queued, 0});
  CompleteFinishedSends();  // an empty send has nothing to wait for
  return true;
}

void QtTcpSocket::OnBytesWritten(qint64 bytes) {
  if (!attempt_) return;
  CompleteFinishedSends();
  while (bytes > 0 && !sends_.empty()) {
    PendingSend& send = sends_.front();
    const qint64 take = std::min(bytes, send.total - send.written);
    send.written += take;
    bytes -= take;
    const std::int32_t sent = Saturate(send.written);
    const std::int32_t remaining = Saturate(send.total - send.written);
    Post([sent, remaining](TcpSocketListener& l) { l.OnTcpSendProgress(sent, remaining); });
    CompleteFinishedSends();
  }
}

void QtTcpSocket::CompleteFinishedSends() {
  while (!sends_.empty() && sends_.front().written >= sends_.front().total) {
    sends_.pop_front();
    Post([](TcpSocketListener& l) { l.OnTcpSendComplete(); });
  }
}

std::string QtTcpSocket::ReadAll() { return socket_.readAll().toStdString(); }

std::string QtTcpSocket::LocalHostName() const { return FromQt(QHostInfo::localHostName()); }

std::string QtTcpSocket::LocalIp() const { return FromQt(socket_.localAddress().toString()); }

std::string QtTcpSocket::RemoteHostIp() const {
  return FromQt(socket_.peerAddress().toString());
}

}  // namespace vel
