// The platform layer on Linux and other POSIX systems.

#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace vel::relay::platform {

namespace {

// Turns an errno into the result the callers tell apart: ENOENT is a missing file (kMissing),
// ELOOP is what O_NOFOLLOW yields for a symbolic link at the end of the path (kLink), and
// everything else is kFailed; the text always comes from strerror.
OpenedFile Failed(int error) {
  OpenedFile f;
  f.how = error == ENOENT ? Opened::kMissing : error == ELOOP ? Opened::kLink : Opened::kFailed;
  f.error = std::strerror(error);
  return f;
}

}  // namespace

OpenedFile OpenForReading(const std::string& path) {
  // O_NOFOLLOW refuses only a link in the last component; links in the directories above are still
  // followed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Failed(errno);
  return {fd, Opened::kOk, {}};
}

OpenedFile OpenForAppending(const std::string& path) {
  constexpr int kFlags = O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
  // Read-write is tried first so that the file can be read back when its permissions allow it. If
  // that fails for any reason but a link (for example EACCES on a write-only file), the same file
  // is opened write-only. A link is not retried. The 0666 mode applies only to a new file and is
  // trimmed by the umask.
  int fd = ::open(path.c_str(), O_RDWR | kFlags, 0666);
  if (fd < 0 && errno != ELOOP) fd = ::open(path.c_str(), O_WRONLY | kFlags, 0666);
  if (fd < 0) return Failed(errno);
  return {fd, Opened::kOk, {}};
}

std::int64_t RegularFileSize(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

// Loops pread until `n` bytes arrive, EOF (0) or an error, retrying only EINTR. The count tells
// the caller nothing about which case ended it: reading 4096 bytes at 0 from a 100-byte file gets
// 100, then 0, and returns 100. The file offset is left untouched.
std::size_t ReadAt(int fd, char* to, std::size_t n, std::int64_t at) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, to + got, n - got, static_cast<off_t>(at) + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

// fdatasync flushes the data and the metadata needed to read it back, such as the size, but not
// necessarily the times.
bool SyncData(int fd) { return ::fdatasync(fd) == 0; }

void CloseFile(int fd) { ::close(fd); }

// rename replaces `to` in one step and acts on a link at either name itself, never on what it
// points to.
bool RenameOver(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

// lstat, so a dangling link still counts as existing.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// ---- The program ----

std::vector<std::string> Arguments(int argc, char** argv) { return {argv, argv + argc}; }

// With SIGPIPE ignored, a write to a closed pipe or socket fails with EPIPE instead of ending the
// process.
void PrepareConsole() {
  std::signal(SIGPIPE, SIG_IGN);  // a closed console or peer is an error code, not a death
}

std::string DefaultFilePath(const std::string& name) { return name; }

std::vector<std::string> LogFilePaths(const std::string& /*history*/) { return {}; }

const SystemTexts kSystemTexts = {
    .history_default =
        "  --history ФАЙЛ   файл истории разговора (по умолчанию VelServer.tlk в текущем каталоге;\n"
        "                   символическая ссылка не принимается);\n",
    .control_option =
        "  --control ПУТЬ   управляющий сокет для команд оператора (velserver ctl); по умолчанию\n"
        "                   velserver.sock рядом с файлом истории, доступ только у пользователя\n"
        "                   сервера; off — без управления\n"
        "                   (каталог сокета не должен быть открыт на запись другим пользователям)\n",
    .control_needs_path = "после --control нужен путь к сокету или off",
    .log_goes_to =
        "Журнал (подключения, отключения, нарушители, команды оператора) идёт в стандартный вывод;\n",
    .stopping = "Остановка: Ctrl+C или сигнал SIGTERM; история при этом записывается полностью.\n",
    .operators =
        "Оператор управляет комнатой командой velserver ctl (тем же пользователем, что и сервер,\n"
        "или root). Участник — это #номер или имя (регистр и пробелы по краям не важны).\n",
    .ctl_channel =
        "--control ПУТЬ указывает сокет (по умолчанию velserver.sock в текущем каталоге, а если\n"
        "его нет — /run/velserver/velserver.sock); --room ПОРТ — сокет комнаты velserver@ПОРТ\n"
        "(/run/velserver-ПОРТ/velserver.sock). Код выхода 0 — команда выполнена, 1 — нет.\n",
};

// A full room needs a descriptor per participant; the soft limit is often only 1024.
std::size_t RaiseDescriptorLimit() {
  // When the limit cannot even be read, 1024 is reported as the usual soft limit.
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  // An unlimited hard limit has no number to report, so 1 << 20 (1048576) descriptors is returned
  // in its place.
  return lim.rlim_cur == RLIM_INFINITY ? 1u << 20 : static_cast<std::size_t>(lim.rlim_cur);
}

// The signal_set holds SIGINT and SIGTERM for as long as it lives. Only one wait is ever started,
// so only the first signal reaches `stop`. Destroying the set cancels that wait, and the handler
// then sees an error and does nothing.
struct StopRequests::State {
  explicit State(net::io_context& io) : signals(io, SIGINT, SIGTERM) {}
  net::signal_set signals;
};

StopRequests::StopRequests(net::io_context& io, std::function<void(const std::string& why)> stop)
    : state_(std::make_shared<State>(io)) {
  state_->signals.async_wait([stop = std::move(stop)](const boost::system::error_code& ec, int signal) {
    if (!ec) stop(signal == SIGINT ? "получен SIGINT" : "получен SIGTERM");
  });
}

StopRequests::~StopRequests() = default;

// ---- Addresses ----

std::vector<net::ip::address> InterfaceAddresses() {
  std::vector<net::ip::address> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || (i->ifa_flags & IFF_UP) == 0) continue;
    if (i->ifa_addr->sa_family == AF_INET) {
      sockaddr_in sa{};
      std::memcpy(&sa, i->ifa_addr, sizeof sa);
      out.push_back(net::ip::address_v4(ntohl(sa.sin_addr.s_addr)));
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      sockaddr_in6 sa{};
      std::memcpy(&sa, i->ifa_addr, sizeof sa);
      net::ip::address_v6::bytes_type bytes{};
      std::memcpy(bytes.data(), sa.sin6_addr.s6_addr, bytes.size());
      out.push_back(net::ip::address_v6(bytes));
    }
  }
  ::freeifaddrs(list);
  return out;
}

std::string SystemHostName() {
  std::array<char, 256> name{};
  // One byte is held back, so with the zeroed array the name stays terminated even if gethostname
  // truncates it.
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  return name.data();
}

// ---- The room's sockets ----

std::ptrdiff_t Receive(NativeSocket s, char* to, std::size_t n, std::string& error) {
  // EINTR is retried. EAGAIN/EWOULDBLOCK return -1 with `error` left empty, which tells the caller
  // "nothing yet" apart from a failure.
  for (;;) {
    const ssize_t got = ::recv(s, to, n, 0);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) error = std::strerror(errno);
    return -1;
  }
}

// At most 64 pieces go in one sendmsg. With 70 pieces only the first 64 can be sent, and the
// returned byte count shows how far it got. The const_cast only fits iovec's non-const base;
// sendmsg does not write through it. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
std::ptrdiff_t SendPieces(NativeSocket s, const Piece* pieces, int count, std::string& error) {
  std::array<iovec, 64> iov{};
  const std::size_t n = std::min(static_cast<std::size_t>(count), iov.size());
  for (std::size_t i = 0; i < n; ++i) iov[i] = {const_cast<char*>(pieces[i].data), pieces[i].size};
  msghdr msg{};
  msg.msg_iov = iov.data();
  msg.msg_iovlen = n;
  for (;;) {
    const ssize_t sent = ::sendmsg(s, &msg, MSG_NOSIGNAL);
    if (sent >= 0) return sent;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) error = std::strerror(errno);
    return -1;
  }
}

void AsyncWaitAcceptable(net::ip::tcp::acceptor& acceptor,
                         std::function<void(const boost::system::error_code&)> ready) {
  // Waits for readiness only; the caller still has to accept the connection itself.
  acceptor.async_wait(net::ip::tcp::acceptor::wait_read, std::move(ready));
}

// The option results are not checked, so any option the system refuses is silently left at its
// default.
void TuneSocket(NativeSocket s, int idle, int interval, int count, int send_buffer) {
  const int on = 1;
  ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
}

void GiveBackFreeMemory() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

// A fixed M_MMAP_THRESHOLD also turns off glibc's dynamic raising of that threshold.
void TuneAllocator() {
#ifdef __GLIBC__
  ::mallopt(M_MMAP_THRESHOLD, 32 * 1024);
#endif
}

// ---- The operator's control channel ----

std::string DefaultControlPath(const std::string& beside_history, std::uint16_t /*port*/) {
  // On POSIX the port plays no part: each room's socket already differs by its history directory.
  return beside_history;
}

// velserver@PORT's socket, which its unit names
std::string RoomControlPath(const std::string& port) { return "/run/velserver-" + port + "/velserver.sock"; }

// the one in this directory, else the system's velserver unit's
std::string UsualControlPath(std::uint16_t /*usual_port*/) {
  // The socket in the current directory wins. /run's is used only when no local one exists and
  // /run's does; otherwise the local path is returned, so the error names it.
  const std::string here = DefaultFilePath("velserver.sock");
  if (!Exists(here) && Exists("/run/velserver/velserver.sock")) return "/run/velserver/velserver.sock";
  return here;
}

namespace {

using net::local::stream_protocol;

// The directory that holds `path`.
std::string DirectoryOf(const std::string& path) {
  // Examples: "a/b.sock" gives "a", "/x.sock" gives "/", and "x.sock" gives ".".
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Why a socket in the directory of `path` could be another user's, empty when it cannot: in a
// directory others may write to, anyone could put his own socket there (or a link) between two
// starts of the server, and the operator's commands would go to him.
std::string UnsafeDirectory(const std::string& path) {
  // A directory writable by group or others passes only when it has the sticky bit and belongs to
  // the server's effective user. /tmp (1777, root's) is refused to a non-root server but accepted
  // for root. Apart from that, the owner must be the server's user or root.
  const std::string dir = DirectoryOf(path);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return {};  // bind says what is wrong
  const bool own = st.st_uid == ::geteuid();
  const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (others_write && !((st.st_mode & S_ISVTX) != 0 && own)) {
    return "в каталог " + dir + " могут писать другие пользователи: управляющий сокет там " +
           "мог бы подменить кто угодно, поэтому он не создан (укажите каталог, куда пишет только " +
           "пользователь сервера)";
  }
  if (!own && st.st_uid != 0) {
    return "каталог " + dir + " принадлежит другому пользователю: управляющий сокет там не создан";
  }
  return {};
}

// True when the socket at `path` and the directory that holds it are `uid`'s, and the directory
// is closed to everybody else's writes.
bool OwnSocketInOwnDirectory(const std::string& path, uid_t uid) {
  // All four conditions must hold: the path is a socket (not a link), the socket is `uid`'s, its
  // directory is `uid`'s, and the directory has no group or other write bit.
  const std::string dir = DirectoryOf(path);
  struct stat socket_st {}, dir_st {};
  return ::lstat(path.c_str(), &socket_st) == 0 && S_ISSOCK(socket_st.st_mode) &&
         socket_st.st_uid == uid && ::stat(dir.c_str(), &dir_st) == 0 && dir_st.st_uid == uid &&
         (dir_st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

// `path` stays empty until Listen succeeds, so Close never unlinks a file this acceptor did not
// bind.
struct ControlAcceptor::Impl {
  explicit Impl(net::io_context& i) : io(i), acceptor(i) {}
  net::io_context& io;
  stream_protocol::acceptor acceptor;
  std::string path;  // the socket file made here, removed at Close
};

ControlAcceptor::ControlAcceptor(net::io_context& io) : impl_(std::make_unique<Impl>(io)) {}

ControlAcceptor::~ControlAcceptor() = default;

bool ControlAcceptor::Listen(const std::string& path, int backlog, std::string& error) {
  // sun_path must also hold the terminating NUL, hence >= rather than >.
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    error = "путь к управляющему сокету длиннее " +
            std::to_string(sizeof(sockaddr_un::sun_path) - 1) + " байт: " + path;
    return false;
  }
  // The directory is checked before anything at the path is probed or removed.
  if (std::string unsafe = UnsafeDirectory(path); !unsafe.empty()) {
    error = std::move(unsafe);
    return false;
  }
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      error = path + " уже есть, и это не сокет: управляющий сокет не создан";
      return false;
    }
    // A socket file that accepts a connection belongs to a running server. Only one that refuses
    // is treated as stale and unlinked.
    stream_protocol::socket probe(impl_->io);
    boost::system::error_code ec;
    probe.connect(stream_protocol::endpoint(path), ec);
    if (!ec) {
      error = "на " + path + " уже отвечает другой сервер";
      return false;
    }
    ::unlink(path.c_str());  // left by a server that is gone
  }
  boost::system::error_code ec;
  const stream_protocol::endpoint endpoint(path);
  stream_protocol::acceptor& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) {
    // nobody but the server's user, from the first moment; bind makes a new file and never
    // follows a link left at the path
    const mode_t old = ::umask(0177);
    acceptor.bind(endpoint, ec);
    ::umask(old);
  }
  if (!ec) acceptor.listen(backlog, ec);
  // Any failure among open, bind and listen closes the acceptor and leaves `path` empty.
  if (ec) {
    error = "не удаётся создать управляющий сокет " + path + ": " + ec.message();
    boost::system::error_code ignored;
    acceptor.close(ignored);
    return false;
  }
  impl_->path = path;
  return true;
}

void ControlAcceptor::AsyncAccept(ControlStream& stream,
                                  std::function<void(const boost::system::error_code&)> done) {
  // Each call accepts one connection; the caller starts the next accept itself.
  impl_->acceptor.async_accept(stream, std::move(done));
}

void ControlAcceptor::Close() {
  boost::system::error_code ec;
  // Closing cancels a pending accept, whose handler then gets operation_aborted. Clearing `path`
  // makes a second Close do nothing.
  impl_->acceptor.close(ec);
  if (!impl_->path.empty()) ::unlink(impl_->path.c_str());
  impl_->path.clear();
}

bool ControlRequest(const std::string& path, std::string_view line, std::chrono::milliseconds timeout,
                    std::size_t max_answer, std::string& answer, std::string& error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    error = "слишком длинный путь к сокету: " + path;
    return false;
  }
  // No NUL is copied: the zeroed address and the length check above leave one after the path.
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("не удаётся создать сокет: ") + std::strerror(errno);
    return false;
  }
  const auto fail = [&](std::string why) {
    ::close(fd);
    error = std::move(why);
    return false;
  };
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return fail("нет сервера на " + path + ": " + std::strerror(errno));
  }
  // Whoever may write into the socket's directory could listen there himself: the command goes
  // only to a server of this user or of root, or of the user whose own socket sits in his own
  // directory that nobody else may write (a service's runtime directory, for root's commands).
  ucred peer{};
  // SO_PEERCRED reports the uid of the process that created the listening socket. For example,
  // root's ctl talking to a server run as uid 998 sends only if both the socket and its directory
  // are 998's and that directory is closed to group and other writes.
  socklen_t peer_size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0 ||
      (peer.uid != ::getuid() && peer.uid != 0 && !OwnSocketInOwnDirectory(path, peer.uid))) {
    return fail("на " + path + " отвечает программа другого пользователя (uid " +
                std::to_string(peer.uid) + "), а не сервер: команда не отправлена");
  }
  // send may take only part of the line, so the loop resumes from where it stopped. A 0 return is
  // treated as failure, like an error.
  while (!line.empty()) {
    const ssize_t n = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("сервер на " + path + " не принял команду: " + std::strerror(errno));
    line.remove_prefix(static_cast<std::size_t>(n));
  }
  // the answer, until the server closes; a server that says nothing within the bound is given up
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail("сервер на " + path + " не ответил");
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buf[65536];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // The server closing (0), or a failed recv, ends the answer; this still counts as success.
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
    // The check follows the append, so the answer can pass the bound by one chunk: with max_answer
    // 1000 and 800-byte chunks it stops at 1600 bytes.
    if (answer.size() > max_answer) break;
  }
  ::close(fd);
  return true;
}

// ---- Secrets ----

bool SecureRandom(unsigned char* to, std::size_t n) {
  // getrandom may return fewer bytes than asked or be interrupted, so the loop fills the rest,
  // giving up after 1000 calls. An EINTR uses up a try.
  for (int tries = 0; n > 0 && tries < 1000; ++tries) {
    const ssize_t got = ::getrandom(to, n, 0);
    if (got < 0 && errno != EINTR) return false;
    if (got <= 0) continue;
    to += got;
    n -= static_cast<std::size_t>(got);
  }
  return n == 0;
}

bool WritePrivateFile(const std::string& path, std::string_view bytes, std::string& error) {
  const std::string temp = path + ".new";
  ::unlink(temp.c_str());  // one left by a write that failed half-way
  // O_EXCL with O_NOFOLLOW ensures a new file is created rather than anything already at that name
  // being opened.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "не удаётся создать " + temp + ": " + std::strerror(errno);
    return false;
  }
  // The umask may have removed bits from 0600 at creation (umask 0277 gives 0400); fchmod sets
  // exactly 0600.
  bool ok = ::fchmod(fd, 0600) == 0;  // whatever the umask
  for (std::string_view left = bytes; ok && !left.empty();) {
    const ssize_t n = ::write(fd, left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) left.remove_prefix(static_cast<std::size_t>(n));
  }
  ok = ok && SyncData(fd);
  // errno is kept before close can change it, so the message reports the failure of the write or
  // sync.
  const int saved = errno;
  ::close(fd);
  if (!ok || !RenameOver(temp, path)) {
    // When the data was written, the failure must be the rename's, and errno is still the
    // rename's.
    error = "не удаётся записать " + path + ": " + std::strerror(ok ? errno : saved);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

Opened ReadPrivateFile(const std::string& path, std::string& bytes, bool& was_open,
                       std::string& error) {
  was_open = false;
  OpenedFile f = OpenForReading(path);
  // kMissing and kLink pass through unchanged, so callers can tell a missing secret from a
  // redirected one.
  if (f.how != Opened::kOk) {
    error = f.error;
    return f.how;
  }
  struct stat st {};
  // Only a regular file of at most 4096 bytes is read.
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size > static_cast<off_t>(kMaxPrivateFile)) {
    error = "это не небольшой обычный файл";
    ::close(f.fd);
    return Opened::kFailed;
  }
  // Any group or other bit marks the file as having been open. Such bits are then dropped, keeping
  // the owner's: 0644 becomes 0600.
  if ((st.st_mode & 077) != 0) {
    was_open = true;
    ::fchmod(f.fd, st.st_mode & 0700);
  }
  // The read is capped at kMaxPrivateFile even if the file grew after fstat, and the string is
  // shrunk to what was actually read.
  bytes.resize(kMaxPrivateFile);
  bytes.resize(ReadAt(f.fd, bytes.data(), bytes.size(), 0));
  ::close(f.fd);
  return Opened::kOk;
}

}  // namespace vel::relay::platform
