#include "qt_udp_socket.h"

#include <QHostInfo>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QVariant>

#include <chrono>

#include "ports.h"
#include "qt_text.h"

namespace vel {

namespace {

// The socket listens on IPv4, so an IPv4 address of the peer is the one that works.
QHostAddress PreferredAddress(const QList<QHostAddress>& addresses) {
  for (const QHostAddress& address : addresses) {
    if (address.protocol() == QAbstractSocket::IPv4Protocol) return address;
  }
  return addresses.isEmpty() ? QHostAddress() : addresses.first();
}

// How long a looked-up recipient name is trusted before it is looked up again.
constexpr auto kLookupLifetime = std::chrono::seconds(60);

}  // namespace

namespace {
// A pass of the event loop hands the core at most this many datagrams, and stops early once it
// has taken this long: the window answers within about a frame whatever the machine's speed.
constexpr int kMaxDatagramsPerPass = 1000;
constexpr auto kPassBudget = std::chrono::milliseconds(16);
}  // namespace

QtUdpSocket::QtUdpSocket() {
  QObject::connect(&socket_, &QUdpSocket::readyRead, &socket_, [this] { DeliverPending(); });
}

QtUdpSocket::~QtUdpSocket() { socket_.blockSignals(true); }

bool QtUdpSocket::Bind(std::int32_t port) {
  if (port < 0 || port > 65535) return false;
  socket_.abort();  // a socket binds once; a new port needs a fresh one
  // Not shared: a port another program holds must fail here, not split the traffic.
  if (!socket_.bind(QHostAddress(QHostAddress::AnyIPv4), static_cast<quint16>(port),
                    QAbstractSocket::DontShareAddress)) {
    return false;
  }
  // a burst of datagrams waits in the system's buffer while the window is busy; ask for a large
  // one (the system caps it at what it allows)
  socket_.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 8 << 20);
  return true;
}

bool QtUdpSocket::Write(std::string_view text, const QHostAddress& address, std::int32_t port) {
  const auto size = static_cast<qint64>(text.size());
  return socket_.writeDatagram(text.data(), size, address, static_cast<quint16>(port)) == size;
}

UdpSendResult QtUdpSocket::SendText(std::string_view text) {
  if (host_.empty() || !ValidPort(port_)) return UdpSendResult::kFailed;
  const QString host = ToQt(host_);
  QHostAddress address;
  if (!address.setAddress(host)) {
    const auto known = lookups_.find(host);
    if (known == lookups_.end() || std::chrono::steady_clock::now() - known->second.when > kLookupLifetime) {
      StartLookup(host, text);
      return UdpSendResult::kPending;
    }
    address = known->second.address;
  }
  return Write(text, address, port_) ? UdpSendResult::kSent : UdpSendResult::kFailed;
}

// The lookup runs beside the event loop, so the window stays alive however slow the name service.
void QtUdpSocket::StartLookup(const QString& host, std::string_view text) {
  const unsigned long id = ++lookup_id_;
  QHostInfo::lookupHost(host, &socket_,
                        [this, id, host, payload = std::string(text), port = port_](const QHostInfo& info) {
                          if (id != lookup_id_) return;  // a newer send took over
                          const QHostAddress address = PreferredAddress(info.addresses());
                          bool sent = false;
                          if (info.error() == QHostInfo::NoError && !address.isNull()) {
                            lookups_[host] = {address, std::chrono::steady_clock::now()};
                            sent = Write(payload, address, port);
                          }
                          if (listener_ != nullptr) listener_->OnUdpSendResult(sent);
                        });
}

std::string QtUdpSocket::ReadDatagram() {
  source_.clear();
  if (!socket_.hasPendingDatagrams()) return {};
  ++reads_;
  const QNetworkDatagram datagram = socket_.receiveDatagram();
  bool ipv4 = false;
  const quint32 from = datagram.senderAddress().toIPv4Address(&ipv4);
  if (ipv4) source_ = QHostAddress(from).toString().toStdString();
  return datagram.data().toStdString();
}

NameLookup QtUdpSocket::LookUpName(const std::string& name, std::vector<std::string>& addresses) {
  constexpr int kMaxNameLookups = 32;
  const QString host = ToQt(name);
  const auto now = std::chrono::steady_clock::now();
  auto known = names_.find(host);
  if (known != names_.end()) {
    if (known->second.pending) return NameLookup::kPending;
    if (now - known->second.when <= kLookupLifetime) {
      addresses = known->second.addresses;
      return addresses.empty() ? NameLookup::kNotFound : NameLookup::kFound;
    }
  }
  if (names_pending_ >= kMaxNameLookups) return NameLookup::kNotFound;
  if (names_.size() > 4096) std::erase_if(names_, [&](const auto& n) { return !n.second.pending && now - n.second.when > kLookupLifetime; });
  names_[host].pending = true;
  ++names_pending_;
  QHostInfo::lookupHost(host, &socket_, [this, host, name](const QHostInfo& info) {
    NameAnswer& answer = names_[host];
    answer = {};
    answer.when = std::chrono::steady_clock::now();
    QList<QHostAddress> found = info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>();
    // this computer's own name stands for every address it has, whatever the name service says
    if (host.compare(QHostInfo::localHostName(), Qt::CaseInsensitive) == 0) found += QNetworkInterface::allAddresses();
    for (const QHostAddress& a : found) {
      bool ipv4 = false;
      const quint32 v4 = a.toIPv4Address(&ipv4);
      if (ipv4) answer.addresses.push_back(QHostAddress(v4).toString().toStdString());
    }
    --names_pending_;
    if (listener_ != nullptr) listener_->OnUdpNameLookedUp(name);
  });
  return NameLookup::kPending;
}

std::string QtUdpSocket::LocalHostName() const { return FromQt(QHostInfo::localHostName()); }

// One arrival event per datagram, in bounded batches so a flood cannot freeze the window. What a
// pass leaves stays in the system's buffer: every read re-arms the socket's notifier, so the socket
// reports it again on the next pass of the event loop. Only readyRead may start a pass: a read
// from anywhere else could empty the socket between the event loop's poll and the notifier's
// turn, and a readyRead that finds nothing to read leaves the socket waiting for a read that never
// comes (it then stops reporting arrivals for good).
void QtUdpSocket::DeliverPending() {
  if (delivering_) return;  // a modal box inside a handler: the outer pass picks the rest up
  delivering_ = true;
  const auto deadline = std::chrono::steady_clock::now() + kPassBudget;
  int delivered = 0;
  while (delivered < kMaxDatagramsPerPass && socket_.hasPendingDatagrams()) {
    if (delivered > 0 && std::chrono::steady_clock::now() >= deadline) break;
    ++delivered;
    const unsigned long reads_before = reads_;
    if (listener_ != nullptr) listener_->OnUdpDataArrival();
    // A datagram nobody took would come round again for ever: drop it.
    if (reads_ == reads_before && socket_.hasPendingDatagrams()) socket_.receiveDatagram();
  }
  delivering_ = false;
}

}  // namespace vel
