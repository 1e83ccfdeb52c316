/*
 * Runs a one-copy-per-directory raise handshake over a Unix-domain stream socket. RaiseListener
 * binds a socket at a path derived from the program directory and accepts same-user connections
 * through QSocketNotifier. It answers a "raise\n" line with "ok\n" after running the callback.
 * AskRunningCopyToRaise is the client side: it connects, sends the request and reads the answer,
 * all under one deadline. Each peer's notifier and received bytes live in peers_, keyed by
 * descriptor, and Drop is the one path that stops watching a peer, closes it and forgets it.
 */
#include "raise_link.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vel {

namespace {

constexpr char kRequest[] = "raise\n";
constexpr char kAnswer[] = "ok\n";
// More than a few copies asking at once is nobody's honest use: the oldest waiting one is dropped.
constexpr std::size_t kMaxPeers = 8;
// Caps both a single read and the bytes kept before a newline: a peer that sends 64 bytes with no
// newline is dropped, and the client stops reading at 64 too.
constexpr std::size_t kMaxRequest = 64;

// The user's runtime directory where the desktop gives one (it is the user's alone), else the
// temporary directory.
QString SocketDirectory() {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (!runtime.isEmpty() && ::stat(runtime.constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
      st.st_uid == ::getuid()) {
    return QString::fromLocal8Bit(runtime);
  }
  return QDir::tempPath();
}

bool FillAddress(const QString& path, sockaddr_un& address) {
  const QByteArray bytes = QFile::encodeName(path);
  address = {};
  address.sun_family = AF_UNIX;
  // The address was zeroed, so sun_path needs room for the path plus a terminating zero; a path
  // exactly as long as sun_path is refused, and the caller then neither listens nor asks.
  if (static_cast<std::size_t>(bytes.size()) >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, bytes.constData(), static_cast<std::size_t>(bytes.size()));
  return true;
}

// Only a process of the same user may ask, and only one of the same user answers.
bool SameUser(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == ::getuid();
}

int StreamSocket() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

// Waits for `events` on `fd` until `deadline`; false when it passed first.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Recomputed on every turn, so a poll interrupted by EINTR resumes with only the time left; a
    // remainder under 1 ms truncates to 0 and ends the wait as expired.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

}  // namespace

struct RaiseListener::Peer {
  std::unique_ptr<QSocketNotifier> notifier;
  std::string received;
};

QString RaiseLinkName(const std::string& program_directory) {
  const QString dir = QDir::cleanPath(QDir(QString::fromStdString(program_directory)).absolutePath());
  // The first 16 hex digits of a SHA-256 over the cleaned absolute path, so two spellings of one
  // directory give one name; the uid in the name keeps users apart in a shared temporary
  // directory.
  const QByteArray hash = QCryptographicHash::hash(dir.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
  return QDir(SocketDirectory())
      .filePath(QStringLiteral("chatwick-%1-%2").arg(::getuid()).arg(QString::fromLatin1(hash)));
}

RaiseListener::RaiseListener(const std::string& program_directory, std::function<void()> raise)
    : raise_(std::move(raise)) {
  const QString name = RaiseLinkName(program_directory);
  sockaddr_un address{};
  if (!FillAddress(name, address)) return;
  const int fd = StreamSocket();
  if (fd < 0) return;
  // readable and writable by the user alone from the moment it exists
  const mode_t mask = ::umask(0077);
  bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (!bound && errno == EADDRINUSE) {
    // a socket left by a copy that was killed: nobody answers there any more. One of another
    // user's, or a copy still listening, is left alone.
    struct stat st {};
    const int probe = StreamSocket();
    const bool answered =
        probe >= 0 && ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (probe >= 0) ::close(probe);
    // The file is unlinked only if it is a socket owned by this user, checked with lstat so a
    // symbolic link is not followed.
    if (!answered && ::lstat(address.sun_path, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::getuid()) {
      ::unlink(address.sun_path);
      bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
  }
  ::umask(mask);
  if (!bound || ::listen(fd, 8) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
  // Kept so the destructor can unlink the socket file it created.
  path_ = address.sun_path;
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { Accept(); });
}

RaiseListener::~RaiseListener() {
  // Notifiers are destroyed before their descriptors are closed, so none is left watching a closed
  // or reused descriptor.
  notifier_.reset();
  for (auto& [fd, peer] : peers_) {
    peer->notifier.reset();
    ::close(fd);
  }
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
}

void RaiseListener::Accept() {
  for (;;) {
    // Drains every queued connection in one notification; accept4 failing, for example with EAGAIN
    // once the queue is empty, ends the loop.
    const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (peer < 0) return;
    if (!SameUser(peer)) {
      ::close(peer);
      continue;
    }
    if (peers_.size() >= kMaxPeers) Drop(peers_.begin()->first);
    auto state = std::make_unique<Peer>();
    state->notifier = std::make_unique<QSocketNotifier>(peer, QSocketNotifier::Read);
    QObject::connect(state->notifier.get(), &QSocketNotifier::activated, this, [this, peer] { Read(peer); });
    peers_[peer] = std::move(state);
  }
}

void RaiseListener::Read(int peer) {
  const auto it = peers_.find(peer);
  if (it == peers_.end()) return;
  std::string& received = it->second->received;
  char buffer[kMaxRequest];
  const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
  // EAGAIN or EINTR means nothing to read yet, so it waits for the next notification; 0 means the
  // peer closed, and any other failure also drops it.
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    Drop(peer);
    return;
  }
  received.append(buffer, static_cast<std::size_t>(n));
  if (received.find('\n') == std::string::npos) {
    if (received.size() >= kMaxRequest) Drop(peer);
    return;
  }
  // Exact match only: "raise\n" raises, but "Raise\n" or "raise\nx" is dropped with no answer and
  // no raise.
  if (received == kRequest) {
    if (raise_) raise_();
    // the answer is three bytes into an empty socket buffer: it goes at once or not at all
    (void)::send(peer, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
  }
  // One request per connection: the peer is dropped whether or not it was answered.
  Drop(peer);
}

void RaiseListener::Drop(int peer) {
  const auto it = peers_.find(peer);
  if (it == peers_.end()) return;
  it->second->notifier.reset();
  ::close(peer);
  peers_.erase(it);
}

bool AskRunningCopyToRaise(const std::string& program_directory, int timeout_ms) {
  sockaddr_un address{};
  if (!FillAddress(RaiseLinkName(program_directory), address)) return false;
  const int fd = StreamSocket();
  if (fd < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
      (errno == EAGAIN && WaitFor(fd, POLLOUT, deadline))) {
    // The listener's owner is checked as well, so the request goes only to a copy of this user.
    ok = SameUser(fd) && ::send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) ==
                             static_cast<ssize_t>(sizeof kRequest - 1);
  }
  std::string answer;
  // Every wait shares the deadline from the start, so the whole exchange takes at most timeout_ms.
  while (ok && answer.find('\n') == std::string::npos && answer.size() < kMaxRequest) {
    if (!WaitFor(fd, POLLIN, deadline)) {
      ok = false;
      break;
    }
    char buffer[kMaxRequest];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ok && answer == kAnswer;
}

}  // namespace vel
