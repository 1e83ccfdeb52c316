#include "qt_platform.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QMetaObject>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include "qt_text.h"
#include "text/ansi.h"

namespace vel {

namespace {

const QString kProgramTitle = QStringLiteral("Vel VY Chatwick");

// Boxes show the stored CR LF line breaks as plain new lines.
QString AnsiLinesToQt(std::string_view ansi) {
  QString text = ToQt(ansi);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

// An untitled box carries the program's name, as it always has.
QString TitleOf(std::string_view ansi) {
  return ansi.empty() ? kProgramTitle : ToQt(ansi);
}

std::int32_t Saturate(qint64 value) {
  return static_cast<std::int32_t>(
      std::clamp<qint64>(value, 0, std::numeric_limits<std::int32_t>::max()));
}

bool ValidPort(std::int32_t port) { return port >= 1 && port <= 65535; }

// The socket listens on IPv4, so an IPv4 address of the peer is the one that works.
QHostAddress PreferredAddress(const QList<QHostAddress>& addresses) {
  for (const QHostAddress& address : addresses) {
    if (address.protocol() == QAbstractSocket::IPv4Protocol) return address;
  }
  return addresses.isEmpty() ? QHostAddress() : addresses.first();
}

// How long a looked-up recipient name is trusted before it is looked up again.
constexpr auto kLookupLifetime = std::chrono::seconds(60);

constexpr int kMaxPathParts = 64;
constexpr qsizetype kMaxDirEntries = 20000;

// Paths were written on Windows, where letter case never mattered; find the file as spelled here.
QString FindFileIgnoringCase(const QString& path) {
  if (path.isEmpty()) return {};
  if (QFileInfo(path).isFile()) return path;
  const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (parts.isEmpty() || parts.size() > kMaxPathParts) return {};
  QString current = path.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QStringLiteral(".");
  for (const QString& part : parts) {
    const QDir dir(current);
    const QString exact = dir.filePath(part);
    if (part == QLatin1String(".") || part == QLatin1String("..") || QFileInfo::exists(exact)) {
      current = exact;
      continue;
    }
    const QStringList entries = dir.entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    if (entries.size() > kMaxDirEntries) return {};
    const auto match = std::find_if(entries.begin(), entries.end(), [&part](const QString& e) {
      return e.compare(part, Qt::CaseInsensitive) == 0;
    });
    if (match == entries.end()) return {};
    current = dir.filePath(*match);
  }
  return QFileInfo(current).isFile() ? current : QString();
}

}  // namespace

// ---- QtTcpSocket ----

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

// ---- QtUdpSocket ----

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
  if (!socket_.hasPendingDatagrams()) return {};
  ++reads_;
  return socket_.receiveDatagram().data().toStdString();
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

// ---- QtTrayIcon ----

QtTrayIcon::QtTrayIcon(const QIcon& normal, const QIcon& flash) : normal_(normal), flash_(flash) {
  tray_.setIcon(normal_);
  tray_.setToolTip(kProgramTitle);
  flash_timer_.setInterval(1000);
  QObject::connect(&flash_timer_, &QTimer::timeout, &flash_timer_, [this] {
    showing_flash_ = !showing_flash_;
    tray_.setIcon(showing_flash_ ? flash_ : normal_);
  });
  QObject::connect(&tray_, &QSystemTrayIcon::activated, &tray_,
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     if (reason != QSystemTrayIcon::Trigger &&
                         reason != QSystemTrayIcon::DoubleClick) {
                       return;
                     }
                     if (listener_ != nullptr) listener_->OnTrayClick();
                   });
}

QtTrayIcon::~QtTrayIcon() {
  flash_timer_.stop();
  tray_.blockSignals(true);
}

bool QtTrayIcon::Available() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

bool QtTrayIcon::Visible() const { return tray_.isVisible(); }

void QtTrayIcon::SetVisible(bool visible) { tray_.setVisible(visible); }

void QtTrayIcon::SetFlashing(bool flashing) {
  if (flashing == flashing_) return;
  flashing_ = flashing;
  if (flashing) {
    showing_flash_ = true;  // the first picture change shows at once, not a second later
    tray_.setIcon(flash_);
    flash_timer_.start();
  } else {
    flash_timer_.stop();
    showing_flash_ = false;
    tray_.setIcon(normal_);
  }
}

// ---- QtSound ----

void QtSound::Beep() { QApplication::beep(); }

void QtSound::PlayWav(const std::string& path) {
  QString spelled = ToQt(path);
  spelled.replace(QLatin1Char('\\'), QLatin1Char('/'));
  const QString found = FindFileIgnoringCase(spelled);
  if (found.isEmpty()) return;  // a missing sound is no reason to bother the user
  const QFileInfo file(found);
  const QUrl url = QUrl::fromLocalFile(file.absoluteFilePath());
  if (!effect_) effect_ = std::make_unique<QSoundEffect>();
  effect_->stop();
  // The same file is decoded once; a file that failed or changed since is read afresh.
  if (effect_->source() != url || effect_->status() == QSoundEffect::Error ||
      file.lastModified() != loaded_modified_) {
    effect_->setSource(QUrl());
    effect_->setSource(url);
    loaded_modified_ = file.lastModified();
  }
  effect_->play();
}

// ---- QtDialogs ----

MessageAnswer QtDialogs::MessageBox(std::string_view text, std::string_view title,
                                    MessageIcon icon, MessageButtons buttons, bool system_modal) {
  QMessageBox box(parent_);
  switch (icon) {
    case MessageIcon::kCritical: box.setIcon(QMessageBox::Critical); break;
    case MessageIcon::kQuestion: box.setIcon(QMessageBox::Question); break;
    case MessageIcon::kExclamation: box.setIcon(QMessageBox::Warning); break;
    case MessageIcon::kInformation: box.setIcon(QMessageBox::Information); break;
  }
  box.setWindowTitle(TitleOf(title));
  box.setTextFormat(Qt::PlainText);  // a nick with '<' in it is text, not markup
  box.setText(AnsiLinesToQt(text));
  if (system_modal) {
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  }
  if (buttons == MessageButtons::kYesNo) {
    QAbstractButton* yes = box.addButton(QMessageBox::Yes);
    QAbstractButton* no = box.addButton(QMessageBox::No);
    yes->setText(QStringLiteral("Да"));
    no->setText(QStringLiteral("Нет"));
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes ? MessageAnswer::kYes : MessageAnswer::kNo;
  }
  QAbstractButton* ok = box.addButton(QMessageBox::Ok);
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(ok);
  box.exec();
  return MessageAnswer::kOk;
}

std::string QtDialogs::InputBox(std::string_view prompt, std::string_view title,
                                std::string_view preset) {
  QInputDialog dialog(parent_);
  dialog.setInputMode(QInputDialog::TextInput);
  dialog.setWindowTitle(TitleOf(title));
  dialog.setLabelText(AnsiLinesToQt(prompt));
  dialog.setTextValue(ToQt(preset));
  dialog.setOkButtonText(QStringLiteral("OK"));
  dialog.setCancelButtonText(QStringLiteral("Отмена"));
  if (dialog.exec() != QDialog::Accepted) return {};
  return FromQt(dialog.textValue());
}

// ---- QtTimer ----

QtTimer::QtTimer(TimerId id) : id_(id) {
  QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
    if (listener_ != nullptr) listener_->OnTimer(id_);
  });
}

QtTimer::~QtTimer() { timer_.stop(); }

void QtTimer::SetInterval(int milliseconds) {
  interval_ = std::max(milliseconds, 0);
  if (interval_ > 0) timer_.setInterval(interval_);
  Apply();
}

void QtTimer::SetEnabled(bool enabled) {
  enabled_ = enabled;
  Apply();
}

// A zero interval keeps an enabled timer silent rather than firing on every loop pass.
void QtTimer::Apply() {
  const bool run = enabled_ && interval_ > 0;
  if (run && !timer_.isActive()) timer_.start();
  if (!run) timer_.stop();
}

// ---- QtClock ----

QtClock::QtClock() {
  std::random_device device;
  const auto ticks =
      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  std::seed_seq seed{device(), device(), static_cast<unsigned>(ticks),
                     static_cast<unsigned>(ticks >> 32)};
  engine_.seed(seed);
}

LocalDateTime QtClock::Now() const {
  const QDateTime now = QDateTime::currentDateTime();
  const QDate date = now.date();
  const QTime time = now.time();
  return {date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second()};
}

double QtClock::Random() {
  // Rounding must never hand out the excluded 1.
  return std::min(unit_(engine_), std::nextafter(1.0, 0.0));
}

// ---- QtInstanceMarker ----

QtInstanceMarker::QtInstanceMarker(const std::string& program_directory)
    : lock_(QDir(QString::fromStdString(program_directory))
                .filePath(QStringLiteral(".chatwick.lock"))) {
  lock_.setStaleLockTime(0);  // only a dead owner's lock is broken, never one merely old
}

bool QtInstanceMarker::AnotherCopyRunning() {
  if (lock_.isLocked()) return false;  // ours already
  if (lock_.tryLock(0)) return false;
  // A directory we cannot write to is no sign of another copy: run unmarked.
  return lock_.error() == QLockFile::LockFailedError;
}

}  // namespace vel
