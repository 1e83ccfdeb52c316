// relay_load: one load generator, on loopback only, for three relays side by side:
//
//   velserver  ours, speaking the frame protocol (clients announce "s<N>" and send "s<N>: ..."),
//              as a trusted room: flood control and the per-address bound off
//   velserver-web  the same room with --browsers of its clients (the last ones) joined through
//              its web page's WebSocket instead of TCP, as a browser joins: a WebSocket client of
//              ours (the handshake, masked frames out, the JSON messages in), read in the same
//              epoll loop as the TCP clients; the senders stay TCP clients
//   velserver-flood  the same with its flood control at the defaults (not in the default run:
//              --servers velserver,velserver-flood): each flooding sender is held to the room's
//              rate, which is the point; its senders keep at most 30 lines (the burst) in
//              flight and pace at 8 lines/s in the latency rounds, so that all they sent
//              arrives before a phase is counted
//   ngircd     an IRC server (Debian's package), set up here in a temporary directory with its
//              limits relaxed as far as its configuration allows; clients NICK/USER, JOIN one
//              channel and send PRIVMSG to it
//   bare       a relay built into this program (--bare-relay-fd): accept, read, write every
//              complete line to every connection, nothing else. The cost floor of loopback for
//              this load, the measuring stick, not a product.
//
// For each room size every server gets the same clients, and the generator measures:
//   join        from the first connect until every client knows the whole room (velserver: a
//               participant list of all; ngircd: NAMES plus later JOINs of all; bare: a line
//               from the last client has reached everybody)
//   1 sender    lines delivered per second across all receivers (the sender's own copy, which
//               an IRC server does not send, is not counted for any server), one sender flooding
//   10 senders  the same with ten senders (in a room of 10 every client sends)
//   latency     ten senders paced at --rate lines/s each: send-to-receive time of every delivery
//               to every receiver, median and 99th percentile, over several short rounds that
//               alternate between the servers (this machine now and then wakes a thread 25-120 ms
//               late, which sets the p99 of any one round; the median of the rounds' p99 is the
//               figure compared)
//   lost/reord  per sender and receiver, lines missing or out of order; cut: clients the server
//               disconnected. All must be 0.
//   memory      each server's peak resident memory (VmHWM) after all phases
// A flooding sender keeps at most --window of its own lines in flight, counted at one receiver
// (the last client that is not the sender): the same rule for all three servers, since an IRC
// server does not echo a line to its sender. The flooding phases are repeated --repeat times,
// alternating between the servers; the median is reported. The generator runs on core 0 and
// every server on core 1. While flooding the generator never sleeps; beside each figure stand the
// server's CPU share and the share of the time the generator had work (reading, parsing,
// sending) rather than polling in vain: where that is near 100 % and the server's CPU is not,
// the generator is the limit. With velserver and velserver-web in one run, deliveries to browsers
// and to TCP clients are counted apart, and the browsers' cost per delivered line is set against
// a TCP client's: the server CPU of the mixed room less what its TCP deliveries cost at the
// all-TCP room's rate, divided by its deliveries to browsers.
//
//   relay_load [--servers velserver,velserver-web,velserver-flood,ngircd,bare] [--clients 10,100,999]
//              [--seconds 2] [--repeat 3] [--rounds 5] [--round-seconds 3] [--window 200] [--rate 50]
//              [--browsers 100] [--velserver PATH] [--ngircd PATH] [--tsv FILE] [--no-pin]

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fakes/process_stats.h"
#include "fakes/velserver_process.h"
#include "protocol/frame_protocol.h"

extern char** environ;

namespace {

using vel::testing::CpuSeconds;
using vel::testing::OwnCpuSeconds;
using vel::testing::ReadFile;
using vel::testing::StatusKb;

using SteadyClock = std::chrono::steady_clock;

std::uint64_t NowNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

void PinTo(pid_t pid, int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  ::sched_setaffinity(pid, sizeof set, &set);
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

constexpr std::string_view kTerminator = vel::FrameTerminator;
constexpr std::string_view kChannel = "#bench";
// a flooding sender writes when at least this many lines of its window are free
constexpr std::uint64_t kRefillStep = 16;
// ngircd listens with an accept queue of 10
constexpr int kConnectBurst = 8;
// velserver serves at most 8 page requests or WebSocket handshakes of one address at once
constexpr int kWebConnectBurst = 6;

// ---------------------------------------------------------------------------------------------
// The bare relay: accept, read, write every complete line to every connection. Lines end with
// the frame terminator; the lines of one pass of the loop are gathered and written with one send
// per connection (what any relay that batches does); a connection that cannot take them all
// keeps the rest queued, without limit.

int BareRelay(int listen_fd) {
  std::signal(SIGPIPE, SIG_IGN);
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  ::fcntl(listen_fd, F_SETFL, O_NONBLOCK);
  epoll_event lev{};
  lev.events = EPOLLIN;
  lev.data.fd = listen_fd;
  ::epoll_ctl(ep, EPOLL_CTL_ADD, listen_fd, &lev);
  struct Conn {
    bool open = false;
    std::string in;
    std::string out;
  };
  std::vector<Conn> conns;
  std::vector<int> open_fds;
  std::string batch;
  static char buffer[256 * 1024];
  epoll_event events[512];
  for (;;) {
    const int n = ::epoll_wait(ep, events, 512, 1000);
    if (n < 0 && errno != EINTR) return 1;
    bool closed_any = false;
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == listen_fd) {
        for (;;) {
          const int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (c < 0) break;
          const int on = 1;
          ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
          if (static_cast<std::size_t>(c) >= conns.size()) conns.resize(static_cast<std::size_t>(c) + 1);
          conns[static_cast<std::size_t>(c)] = Conn{true, {}, {}};
          open_fds.push_back(c);
          epoll_event ev{};
          ev.events = EPOLLIN;
          ev.data.fd = c;
          ::epoll_ctl(ep, EPOLL_CTL_ADD, c, &ev);
        }
        continue;
      }
      Conn& c = conns[static_cast<std::size_t>(fd)];
      if (!c.open) continue;
      if ((events[i].events & EPOLLOUT) != 0 && !c.out.empty()) {
        const ssize_t w = ::send(fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (w > 0) c.out.erase(0, static_cast<std::size_t>(w));
        if (c.out.empty()) {
          epoll_event ev{};
          ev.events = EPOLLIN;
          ev.data.fd = fd;
          ::epoll_ctl(ep, EPOLL_CTL_MOD, fd, &ev);
        }
      }
      if ((events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) == 0) continue;
      for (int guard = 0; guard < 4; ++guard) {
        const ssize_t r = ::recv(fd, buffer, sizeof buffer, 0);
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
          ::close(fd);
          c = Conn{};
          closed_any = true;
          break;
        }
        if (r < 0) break;
        c.in.append(buffer, static_cast<std::size_t>(r));
        const auto end = c.in.rfind(kTerminator);
        if (end != std::string::npos) {
          batch.append(c.in, 0, end + kTerminator.size());
          c.in.erase(0, end + kTerminator.size());
        }
        if (static_cast<std::size_t>(r) < sizeof buffer) break;
      }
    }
    if (closed_any) {
      std::erase_if(open_fds, [&](int fd) { return !conns[static_cast<std::size_t>(fd)].open; });
    }
    if (batch.empty()) continue;
    for (int fd : open_fds) {
      Conn& c = conns[static_cast<std::size_t>(fd)];
      if (!c.out.empty()) {
        c.out += batch;
        continue;
      }
      const ssize_t w = ::send(fd, batch.data(), batch.size(), MSG_NOSIGNAL);
      const std::size_t sent = w > 0 ? static_cast<std::size_t>(w) : 0;
      if (sent < batch.size()) {
        c.out.assign(batch, sent);
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLOUT;
        ev.data.fd = fd;
        ::epoll_ctl(ep, EPOLL_CTL_MOD, fd, &ev);
      }
    }
    batch.clear();
  }
}

// ---------------------------------------------------------------------------------------------

// velserver runs as a trusted room (no flood control, no per-address bound: the senders flood on
// purpose and every client comes from 127.0.0.1); velserver-flood keeps its flood control at the
// defaults, to show what a room of honest users and one flooder gets.
enum class Kind { kVel, kVelWeb, kVelFlood, kIrc, kBare };

bool IsVel(Kind k) { return k == Kind::kVel || k == Kind::kVelWeb || k == Kind::kVelFlood; }

const char* KindName(Kind k) {
  switch (k) {
    case Kind::kVel: return "velserver";
    case Kind::kVelWeb: return "velserver-web";
    case Kind::kVelFlood: return "velserver-flood";
    case Kind::kIrc: return "ngircd";
    case Kind::kBare: return "bare";
  }
  return "?";
}

struct Options {
  std::vector<Kind> servers = {Kind::kVel, Kind::kIrc, Kind::kBare};
  std::string velserver = VELSERVER_BINARY;
  std::string ngircd = "/usr/sbin/ngircd";
  std::string tsv;
  std::vector<int> sizes = {10, 100, 999};
  int seconds = 2;
  int repeat = 3;
  int rounds = 5;
  int round_seconds = 3;
  int window = 200;
  int rate = 50;
  int browsers = 100;  // of a velserver-web room's clients
  bool pin = true;
};

std::uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

bool CanConnect(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// One server under test, started here and stopped when this goes.
class ServerProcess {
 public:
  ServerProcess(Kind kind, const Options& o, const std::string& dir) : kind_(kind) {
    const std::string log = dir + "/" + KindName(kind) + ".log";
    std::vector<std::string> args;
    int pass_fd = -1;
    if (IsVel(kind)) {
      args = vel::testing::VelserverArgs(o.velserver, dir, {"--per-address", "0"});
      if (kind != Kind::kVelFlood) {
        for (const char* a : {"--flood-lines", "0", "--flood-bytes", "0"}) args.emplace_back(a);
      }
    } else if (kind == Kind::kIrc) {
      port_ = FreePort();
      const std::string conf = dir + "/ngircd.conf";
      std::ofstream(dir + "/motd") << "bench\n";
      std::ofstream c(conf);
      // Everything that limits a client and can be set is set as far as it goes: no limit on
      // connections (also per address) and joins, no penalty time for commands, no DNS or
      // ident look-ups, no pings within a run, and an operator account through which the
      // senders take user mode +F (relaxed flood protection: never throttled, 10 instead of 3
      // commands per client and pass of the server's loop).
      c << "[Global]\n"
           "Name = bench.local\nInfo = relay_load\n"
           "Listen = 127.0.0.1\nPorts = " << port_ << "\n"
           "MotdFile = " << dir << "/motd\n"
           "PidFile = " << dir << "/ngircd.pid\n"
           "[Limits]\n"
           "MaxConnections = 0\nMaxConnectionsIP = 0\nMaxJoins = 0\nMaxNickLength = 9\n"
           "MaxPenaltyTime = 0\nPingTimeout = 3600\nPongTimeout = 3600\nMaxListSize = 100\n"
           "[Options]\n"
           "DNS = no\nIdent = no\nPAM = no\nConnectIPv6 = no\nConnectIPv4 = yes\n"
           "MorePrivacy = no\nNoticeBeforeRegistration = no\n"
           "[Operator]\nName = bench\nPassword = bench\n";
      c.close();
      args = {o.ngircd, "--nodaemon", "--config", conf};
    } else {
      pass_fd = ::socket(AF_INET, SOCK_STREAM, 0);  // inherited by the relay
      const int on = 1;
      ::setsockopt(pass_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ::bind(pass_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      ::listen(pass_fd, 4096);
      socklen_t len = sizeof a;
      ::getsockname(pass_fd, reinterpret_cast<sockaddr*>(&a), &len);
      port_ = ntohs(a.sin_port);
      args = {"/proc/self/exe", "--bare-relay-fd", std::to_string(pass_fd)};
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (pass_fd >= 0) ::close(pass_fd);
    if (pid_ > 0 && o.pin) PinTo(pid_, 1);
    const auto end = SteadyClock::now() + std::chrono::seconds(10);
    bool ready = false;
    while (pid_ > 0 && !ready && SteadyClock::now() < end) {
      if (IsVel(kind)) {
        const std::string text = ReadFile(log);
        port_ = vel::testing::ListeningPort(text);
        web_port_ = vel::testing::WebPort(text);
        ready = port_ != 0 && web_port_ != 0;
      } else {
        ready = CanConnect(port_);
      }
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!ready) {
      std::fprintf(stderr, "%s did not start; its log:\n%s\n", KindName(kind), ReadFile(log).c_str());
      port_ = 0;
    }
  }
  ~ServerProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 500; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  Kind kind() const { return kind_; }
  pid_t pid() const { return pid_; }
  std::uint16_t port() const { return port_; }
  std::uint16_t web_port() const { return web_port_; }

 private:
  Kind kind_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::uint16_t web_port_ = 0;
};

struct Peer {
  int fd = -1;
  std::string name;
  std::string in;  // the unfinished tail of what was read
  bool closed = false;
  // a browser's connection: until `upgraded`, `in` holds the HTTP answer; then WebSocket frames
  bool web = false;
  bool upgraded = false;
  std::string message;  // a message whose frames have not all come
  // join
  std::size_t members = 0;  // velserver: list size; ngircd: NAMES entries plus JOINs seen
  bool got_mark = false;    // bare: the join mark arrived
  bool answered = false;    // the server has sent something
  // as a receiver, per sender: the next sequence number expected, lines out of order
  std::vector<std::uint64_t> next_seq;
  std::uint64_t reordered = 0;
  // as a sender
  int sender = -1;
  std::uint64_t sent = 0;
  std::uint64_t seen = 0;  // of its lines, how many its observer has received
  std::string unsent;
};

struct PhaseResult {
  double lines_per_s = 0;
  std::uint64_t delivered = 0;
  std::uint64_t delivered_web = 0;  // of those, to browsers
  std::uint64_t bytes = 0, bytes_web = 0;  // read by every receiver, of that by the browsers
  std::uint64_t lost = 0;
  std::uint64_t reordered = 0;
  std::uint64_t cut = 0;
  double gen_cpu = 0, server_cpu = 0, seconds = 0;
  double gen_busy = 0;  // share of the time the generator had work (not polling in vain)
  double p50_ms = 0, p99_ms = 0;
};

// The clients of one server.
class Room {
 public:
  // With flood control on, a sender keeps at most its burst in flight and paces within its rate,
  // so that what it sent arrives before the phase is counted.
  Room(const Options& o, const ServerProcess& server)
      : o_(o),
        server_(server),
        kind_(server.kind()),
        window_(kind_ == Kind::kVelFlood ? std::min(o.window, 30) : o.window),
        rate_(kind_ == Kind::kVelFlood ? std::min(o.rate, 8) : o.rate) {
    epfd_ = ::epoll_create1(EPOLL_CLOEXEC);
  }
  ~Room() {
    for (auto& p : peers_) {
      if (p.fd >= 0) ::close(p.fd);
    }
    ::close(epfd_);
  }
  Room(const Room&) = delete;
  Room& operator=(const Room&) = delete;

  // Connects n clients named "s0".."s<n-1>"; seconds until every one knows the whole room.
  double Join(int n) {
    n_ = n;
    // the senders (the first ten) stay TCP clients
    const int browsers = kind_ == Kind::kVelWeb ? std::clamp(o_.browsers, 0, n - std::min(10, n)) : 0;
    browsers_ = browsers;
    peers_.resize(static_cast<std::size_t>(n));
    const auto start = SteadyClock::now();
    for (int i = 0; i < n; ++i) {
      // ngircd accepts one connection per pass of its loop from an accept queue of 10: a burst
      // of connects overflows it and the kernel holds the rest back for a second or more, so
      // at most kConnectBurst connections wait for its first answer at a time. velserver and
      // the bare relay take every waiting connection in one go and get the whole burst.
      while (kind_ == Kind::kIrc && Unanswered(i) >= kConnectBurst &&
             SteadyClock::now() < start + std::chrono::seconds(60)) {
        Poll(1);
      }
      Peer& p = peers_[static_cast<std::size_t>(i)];
      p.name = "s" + std::to_string(i);
      p.web = i >= n - browsers;
      // velserver refuses a ninth page request of one address while eight are under way
      while (p.web && HandshakesUnderWay(i) >= kWebConnectBurst &&
             SteadyClock::now() < start + std::chrono::seconds(60)) {
        Poll(1);
      }
      p.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(p.web ? server_.web_port() : server_.port());
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // connects do not wait for the server to accept: a server that accepts slowly only
      // makes its own join slower (what it says first is sent once the connection is up)
      ::fcntl(p.fd, F_SETFL, O_NONBLOCK);
      const int on = 1;
      ::setsockopt(p.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      if (::connect(p.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        std::perror("connect");
        std::exit(1);
      }
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u32 = static_cast<std::uint32_t>(i);
      ::epoll_ctl(epfd_, EPOLL_CTL_ADD, p.fd, &ev);
      if (p.web) {
        // as a browser on the page http://127.0.0.1:<port>/ asks; the name follows the answer
        const std::string host = "127.0.0.1:" + std::to_string(server_.web_port());
        SendAll(p, "GET /ws HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                       "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: cmVsYXlfbG9hZCBjbGllbnQ=\r\nSec-WebSocket-Version: 13\r\n\r\n");
      } else if (IsVel(kind_)) {
        SendAll(p, vel::WithTerminator(vel::NameAnnouncementBody(p.name)));
      } else if (kind_ == Kind::kIrc) {
        std::string hello = "NICK " + p.name + "\r\nUSER " + p.name + " 0 * :" + p.name + "\r\n";
        if (i < 10) hello += "OPER bench bench\r\nMODE " + p.name + " +F\r\n";  // a sender
        SendAll(p, hello + "JOIN " + std::string(kChannel) + "\r\n");
      }
      Poll(0);
    }
    if (kind_ == Kind::kBare) {
      // every connection is in the relay once a line from the last one has reached them all
      SendAll(peers_.back(), "j" + std::string(kTerminator));
    }
    const auto end = start + std::chrono::seconds(std::getenv("RELAY_LOAD_JOIN_WAIT") ? std::atoi(std::getenv("RELAY_LOAD_JOIN_WAIT")) : 120);
    int debug_turn = 0;
    while (SteadyClock::now() < end) {
      bool all = true;
      for (const auto& p : peers_) {
        all = all && (kind_ == Kind::kBare ? p.got_mark : p.members == static_cast<std::size_t>(n));
      }
      if (all) break;
      if (std::getenv("RELAY_LOAD_DEBUG") != nullptr && ++debug_turn % 100 == 0) {
        std::size_t done = 0, least = 1u << 30, none = 0, closed = 0, unsent = 0;
        for (const auto& p : peers_) {
          done += p.members == static_cast<std::size_t>(n);
          least = std::min(least, p.members);
          none += p.members == 0;
          closed += p.closed;
          unsent += !p.unsent.empty();
        }
        std::fprintf(stderr, "join %.3f s: %zu complete, least %zu, %zu with none, %zu closed, %zu unsent\n",
                     std::chrono::duration<double>(SteadyClock::now() - start).count(), done, least,
                     none, closed, unsent);
      }
      Poll(5);
    }
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
  }

  int browsers() const { return browsers_; }

  int HandshakesUnderWay(int connected) const {
    int count = 0;
    for (int i = 0; i < connected; ++i) {
      const Peer& p = peers_[static_cast<std::size_t>(i)];
      count += p.web && !p.upgraded && !p.closed;
    }
    return count;
  }

  int Unanswered(int connected) const {
    int count = 0;
    for (int i = 0; i < connected; ++i) count += !peers_[static_cast<std::size_t>(i)].answered;
    return count;
  }

  // Senders 0..senders-1 flood (window) or send at `rate` lines/s each (paced) for `seconds`.
  PhaseResult Run(int senders, bool paced, int seconds) {
    for (auto& p : peers_) {
      p.next_seq.assign(static_cast<std::size_t>(senders), 0);
      p.reordered = 0;
      p.sender = -1;
      p.sent = p.seen = 0;
    }
    for (int s = 0; s < senders; ++s) peers_[static_cast<std::size_t>(s)].sender = s;
    latencies_us_.clear();
    record_latency_ = paced;
    delivered_ = 0;
    delivered_web_ = 0;
    bytes_ = bytes_web_ = 0;

    const double gen0 = OwnCpuSeconds(), srv0 = CpuSeconds(server_.pid());
    idle_ns_ = 0;
    const std::uint64_t start = NowNs();
    const std::uint64_t stop = start + static_cast<std::uint64_t>(seconds) * 1000000000u;
    const std::uint64_t interval = 1000000000u / static_cast<std::uint64_t>(std::max(1, rate_));
    std::uint64_t next_tick = start;
    counting_ = true;
    for (std::uint64_t now = start; now < stop; now = NowNs()) {
      if (paced) {
        if (now >= next_tick) {
          for (int s = 0; s < senders; ++s) SendLines(peers_[static_cast<std::size_t>(s)], 1);
          next_tick += interval;
        }
        Poll(static_cast<int>(std::min<std::uint64_t>((next_tick > now ? next_tick - now : 0) / 1000000u, 5)));
      } else {
        for (int s = 0; s < senders; ++s) {
          Peer& p = peers_[static_cast<std::size_t>(s)];
          const std::uint64_t in_flight = p.sent - p.seen;
          // topped up in small steps, so that sending, relaying and reading overlap instead of
          // the window going round as one burst
          if (in_flight + std::min<std::uint64_t>(kRefillStep, window_) <= static_cast<std::uint64_t>(window_)) {
            SendLines(p, static_cast<int>(static_cast<std::uint64_t>(window_) - in_flight));
          }
        }
        // the generator never sleeps while flooding: a wake-up on this machine costs more than
        // a pass over the ready sockets
        Poll(0);
      }
    }
    counting_ = false;
    const double elapsed = static_cast<double>(NowNs() - start) / 1e9;
    PhaseResult r;
    r.delivered = delivered_;
    r.delivered_web = delivered_web_;
    r.bytes = bytes_;
    r.bytes_web = bytes_web_;
    r.lines_per_s = static_cast<double>(delivered_) / elapsed;
    r.gen_cpu = OwnCpuSeconds() - gen0;
    r.gen_busy = 1 - static_cast<double>(idle_ns_) / 1e9 / elapsed;
    r.server_cpu = CpuSeconds(server_.pid()) - srv0;
    r.seconds = elapsed;

    // let everything in flight arrive, then count what never did
    const auto end = SteadyClock::now() + std::chrono::seconds(10);
    while (SteadyClock::now() < end && !AllArrived(senders)) Poll(5);
    for (std::size_t i = 0; i < peers_.size(); ++i) {
      const Peer& p = peers_[i];
      if (p.closed) {
        ++r.cut;
        continue;
      }
      r.reordered += p.reordered;
      for (int s = 0; s < senders; ++s) {
        if (!Expects(i, s)) continue;
        const std::uint64_t sent = peers_[static_cast<std::size_t>(s)].sent;
        const std::uint64_t got = p.next_seq[static_cast<std::size_t>(s)];
        r.lost += sent > got ? sent - got : 0;
      }
    }
    if (paced && !latencies_us_.empty()) {
      std::sort(latencies_us_.begin(), latencies_us_.end());
      r.p50_ms = latencies_us_[latencies_us_.size() / 2] / 1000.0;
      r.p99_ms = latencies_us_[latencies_us_.size() * 99 / 100] / 1000.0;
    }
    return r;
  }

 private:
  // Whether receiver i gets the lines of sender s: an IRC server does not echo to the sender.
  bool Expects(std::size_t i, int s) const {
    return kind_ != Kind::kIrc || i != static_cast<std::size_t>(s);
  }

  std::size_t ObserverOf(int sender) const {
    const std::size_t last = peers_.size() - 1;
    return static_cast<std::size_t>(sender) == last ? last - 1 : last;
  }

  bool AllArrived(int senders) const {
    for (std::size_t i = 0; i < peers_.size(); ++i) {
      const Peer& p = peers_[i];
      if (p.closed) continue;
      for (int s = 0; s < senders; ++s) {
        if (Expects(i, s) && p.next_seq[static_cast<std::size_t>(s)] < peers_[static_cast<std::size_t>(s)].sent) {
          return false;
        }
      }
    }
    return true;
  }

  void SendAll(Peer& p, std::string_view bytes) {
    if (p.closed) return;
    p.unsent += bytes;
    const ssize_t n = ::send(p.fd, p.unsent.data(), p.unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) p.unsent.erase(0, static_cast<std::size_t>(n));
    any_unsent_ = any_unsent_ || !p.unsent.empty();
  }

  // Lines "s<sender>: <seq> <send time ns> <padding>", 64 bytes of text each.
  void SendLines(Peer& p, int count) {
    std::string batch;
    const std::uint64_t now = NowNs();
    char text[64];
    for (int i = 0; i < count; ++i) {
      std::memset(text, 'x', sizeof text);
      const int len = std::snprintf(text, sizeof text, "%s: %llu %llu ", p.name.c_str(),
                                    static_cast<unsigned long long>(p.sent++),
                                    static_cast<unsigned long long>(now));
      if (len > 0 && static_cast<std::size_t>(len) < sizeof text) text[len] = 'x';
      const std::string_view body(text, sizeof text);
      if (kind_ == Kind::kIrc) {
        batch += "PRIVMSG ";
        batch += kChannel;
        batch += " :";
        batch += body;
        batch += "\r\n";
      } else {
        batch += body;
        batch += kTerminator;
      }
    }
    SendAll(p, batch);
  }

  void Poll(int timeout_ms) {
    epoll_event events[512];
    const std::uint64_t before = NowNs();
    const int n = ::epoll_wait(epfd_, events, 512, timeout_ms);
    const std::uint64_t now = NowNs();
    if (n <= 0) idle_ns_ += now - before;
    for (int i = 0; i < n; ++i) Read(events[i].data.u32, now);
    if (any_unsent_) {
      any_unsent_ = false;
      for (auto& p : peers_) {
        if (!p.unsent.empty()) SendAll(p, {});
      }
    }
  }

  // A WebSocket frame from a client: FIN, text, masked (RFC 6455 wants every client frame
  // masked; the key need not be secret here).
  static std::string ClientFrame(std::string_view payload) {
    std::string f;
    f += static_cast<char>(0x81);
    if (payload.size() < 126) {
      f += static_cast<char>(0x80 | payload.size());
    } else {
      f += static_cast<char>(0x80 | 126);
      f += static_cast<char>(payload.size() >> 8);
      f += static_cast<char>(payload.size() & 0xFF);
    }
    constexpr unsigned char kKey[4] = {0x5A, 0xC3, 0x17, 0x8E};
    f.append(reinterpret_cast<const char*>(kKey), 4);
    for (std::size_t i = 0; i < payload.size(); ++i) {
      f += static_cast<char>(static_cast<unsigned char>(payload[i]) ^ kKey[i % 4]);
    }
    return f;
  }

  // What a browser's connection read: the HTTP answer to the upgrade, then WebSocket frames
  // (unmasked from the server) whose messages are JSON objects, one per line.
  void TakeWeb(std::uint32_t index, Peer& p, std::string_view data, std::uint64_t now) {
    std::size_t at = 0;
    if (!p.upgraded) {
      const std::size_t end = data.find("\r\n\r\n");
      if (end == std::string_view::npos) return KeepTail(p, data, 0);
      if (!data.starts_with("HTTP/1.1 101")) {
        std::fprintf(stderr, "%s refused the WebSocket of %s: %.*s\n", KindName(kind_), p.name.c_str(),
                     static_cast<int>(std::min<std::size_t>(end, 200)), data.data());
        std::exit(1);
      }
      p.upgraded = true;
      SendAll(p, ClientFrame("{\"type\":\"name\",\"name\":\"" + p.name + "\"}"));
      at = end + 4;
    }
    while (data.size() - at >= 2) {
      const auto b0 = static_cast<unsigned char>(data[at]);
      const auto b1 = static_cast<unsigned char>(data[at + 1]);
      std::size_t header = 2;
      std::uint64_t length = b1 & 0x7F;
      if (length == 126) {
        if (data.size() - at < 4) break;
        length = static_cast<std::uint64_t>(static_cast<unsigned char>(data[at + 2])) << 8 |
                 static_cast<unsigned char>(data[at + 3]);
        header = 4;
      } else if (length == 127) {
        if (data.size() - at < 10) break;
        length = 0;
        for (int i = 0; i < 8; ++i) length = length << 8 | static_cast<unsigned char>(data[at + 2 + i]);
        header = 10;
      }
      if (data.size() - at < header + length) break;
      const std::string_view payload = data.substr(at + header, length);
      at += header + length;
      const unsigned opcode = b0 & 0x0F;
      if (opcode == 0x9) {  // a ping: the same payload back
        std::string pong = ClientFrame(payload);
        pong[0] = static_cast<char>(0x8A);
        SendAll(p, pong);
        continue;
      }
      if (opcode != 0x0 && opcode != 0x1) continue;
      const bool fin = (b0 & 0x80) != 0;
      if (fin && p.message.empty()) {
        TakeWebMessage(index, p, payload, now);
      } else {
        p.message.append(payload);
        if (fin) {
          const std::string whole = std::move(p.message);
          p.message.clear();
          TakeWebMessage(index, p, whole, now);
        }
      }
    }
    KeepTail(p, data, at);
  }

  // "s3: ..." (a public line; {"type":"line","text":"s3: ..."} from servers before it was
  // shortened) or {"type":"names","participants":[...]}; a message may hold several, one per line.
  void TakeWebMessage(std::uint32_t index, Peer& p, std::string_view message, std::uint64_t now) {
    constexpr std::string_view kLine = "{\"type\":\"line\"";
    constexpr std::string_view kNames = "{\"type\":\"names\"";
    constexpr std::string_view kText = "\"text\":\"";
    constexpr std::string_view kNumber = "\"number\":";
    while (!message.empty()) {
      const std::size_t nl = message.find('\n');
      const std::string_view object = message.substr(0, nl);
      message = nl == std::string_view::npos ? std::string_view() : message.substr(nl + 1);
      if (object.starts_with("\"s")) {
        TakeLine(index, p, object.substr(1, object.find('"', 1) - 1), now);
      } else if (object.starts_with(kLine)) {
        const std::size_t t = object.find(kText);
        if (t == std::string_view::npos) continue;
        const std::string_view text = object.substr(t + kText.size());
        if (!text.empty() && text[0] == 's') TakeLine(index, p, text.substr(0, text.find('"')), now);
      } else if (object.starts_with(kNames)) {
        std::size_t count = 0;
        for (std::size_t at = object.find(kNumber); at != std::string_view::npos;
             at = object.find(kNumber, at + 1)) {
          ++count;
        }
        p.members = count;
      }
    }
  }

  // Keeps data[at..] as the unfinished tail, whether data is the read buffer or p.in itself.
  static void KeepTail(Peer& p, std::string_view data, std::size_t at) {
    if (data.data() == p.in.data()) {
      p.in.erase(0, at);
    } else {
      p.in.assign(data.substr(at));
    }
  }

  void Read(std::uint32_t index, std::uint64_t now) {
    Peer& p = peers_[index];
    const std::string_view end_mark = kind_ == Kind::kIrc ? std::string_view("\r\n") : kTerminator;
    for (int guard = 0; guard < 64; ++guard) {
      const ssize_t n = ::recv(p.fd, buffer_, sizeof buffer_, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        if (!p.closed) std::fprintf(stderr, "%s cut client %s\n", KindName(kind_), p.name.c_str());
        p.closed = true;
        ::epoll_ctl(epfd_, EPOLL_CTL_DEL, p.fd, nullptr);
        return;
      }
      if (n < 0) return;
      p.answered = true;
      if (counting_) (p.web ? bytes_web_ : bytes_) += static_cast<std::uint64_t>(n);
      // lines are taken straight from the read buffer; only an unfinished tail is kept
      std::string_view data(buffer_, static_cast<std::size_t>(n));
      if (!p.in.empty()) {
        p.in.append(data);
        data = p.in;
      }
      if (p.web) {
        TakeWeb(index, p, data, now);
        if (static_cast<std::size_t>(n) < sizeof buffer_) return;
        continue;
      }
      std::size_t at = 0;
      for (;;) {
        const std::size_t e = data.find(end_mark, at);
        if (e == std::string_view::npos) break;
        Take(index, p, data.substr(at, e - at), now);
        at = e + end_mark.size();
      }
      if (p.in.empty()) {
        p.in.assign(data.substr(at));
      } else {
        p.in.erase(0, at);
      }
      if (static_cast<std::size_t>(n) < sizeof buffer_) return;
    }
  }

  void Take(std::uint32_t index, Peer& p, std::string_view f, std::uint64_t now) {
    if (kind_ == Kind::kIrc) {
      TakeIrc(index, p, f, now);
    } else if (!f.empty() && f[0] == 's') {
      TakeLine(index, p, f, now);
    } else if (f.starts_with(vel::kUnSendNames)) {
      std::size_t lines = 0;
      for (std::size_t at = f.find("\r\n"); at != std::string_view::npos; at = f.find("\r\n", at + 2)) ++lines;
      p.members = lines / 2;
    } else if (f == "j") {
      p.got_mark = true;
    }
  }

  void TakeIrc(std::uint32_t index, Peer& p, std::string_view line, std::uint64_t now) {
    if (line.starts_with("PING")) {
      SendAll(p, "PONG" + std::string(line.substr(4)) + "\r\n");
      return;
    }
    if (line.empty() || line[0] != ':') return;
    const std::size_t sp = line.find(' ');
    if (sp == std::string_view::npos) return;
    const std::string_view prefix = line.substr(1, sp - 1);
    const std::string_view rest = line.substr(sp + 1);
    if (rest.starts_with("PRIVMSG ")) {
      const std::size_t colon = rest.find(" :");
      if (colon != std::string_view::npos) TakeLine(index, p, rest.substr(colon + 2), now);
    } else if (rest.starts_with("JOIN ")) {
      if (prefix.substr(0, prefix.find('!')) != p.name) ++p.members;
    } else if (rest.starts_with("353 ")) {
      const std::size_t colon = rest.find(" :");
      if (colon == std::string_view::npos) return;
      const std::string_view names = rest.substr(colon + 2);
      std::size_t count = 0;
      bool in_name = false;
      for (char c : names) {
        if (c != ' ' && !in_name) ++count;
        in_name = c != ' ';
      }
      p.members += count;
    }
  }

  // "s<sender>: <seq> <stamp> ..."
  void TakeLine(std::uint32_t index, Peer& p, std::string_view f, std::uint64_t now) {
    unsigned sender = 0;
    std::uint64_t seq = 0, stamp = 0;
    const char* c = f.data() + 1;
    const char* end = f.data() + f.size();
    c = std::from_chars(c, end, sender).ptr + 2;
    if (c >= end) return;
    c = std::from_chars(c, end, seq).ptr + 1;
    if (c >= end) return;
    if (record_latency_) std::from_chars(c, end, stamp);  // only the paced phase needs it
    if (sender >= p.next_seq.size()) return;
    std::uint64_t& next = p.next_seq[sender];
    if (seq == next) {
      ++next;
    } else {
      ++p.reordered;
      if (seq > next) next = seq + 1;
    }
    if (index == ObserverOf(static_cast<int>(sender))) {
      Peer& s = peers_[sender];
      s.seen = std::max(s.seen, seq + 1);
    }
    if (index == sender) return;  // the sender's own copy: not counted, for any server
    if (counting_) {
      ++delivered_;
      if (p.web) ++delivered_web_;
    }
    if (record_latency_ && counting_ && now > stamp) {
      latencies_us_.push_back(static_cast<std::uint32_t>((now - stamp) / 1000));
    }
  }

  const Options& o_;
  const ServerProcess& server_;
  Kind kind_;
  int window_;  // lines a flooding sender keeps in flight
  int rate_;    // lines a second of a paced sender
  int n_ = 0;
  int epfd_ = -1;
  std::vector<Peer> peers_;
  static inline char buffer_[256 * 1024];
  bool counting_ = false;
  bool record_latency_ = false;
  bool any_unsent_ = false;  // some client has bytes the kernel did not take yet
  std::uint64_t idle_ns_ = 0;  // spent in polls that found nothing to read
  std::uint64_t delivered_ = 0;
  std::uint64_t delivered_web_ = 0;
  std::uint64_t bytes_ = 0, bytes_web_ = 0;  // read while counting: TCP clients, browsers
  int browsers_ = 0;
  std::vector<std::uint32_t> latencies_us_;
};

// How late this machine wakes a thread that slept 1 ms: the floor under every latency figure.
std::string WakeUpLateness() {
  std::vector<double> late_ms;
  const auto end = SteadyClock::now() + std::chrono::seconds(2);
  while (SteadyClock::now() < end) {
    const auto before = SteadyClock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    late_ms.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - before).count() - 1);
  }
  std::sort(late_ms.begin(), late_ms.end());
  char text[200];
  std::snprintf(text, sizeof text, "median %.2f ms, p99 %.2f ms, max %.2f ms", late_ms[late_ms.size() / 2],
                late_ms[late_ms.size() * 99 / 100], late_ms.back());
  return text;
}

std::optional<Options> Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    auto list = [&](auto&& each) {
      std::stringstream s(argv[++i]);
      for (std::string part; std::getline(s, part, ',');) each(part);
    };
    if (a == "--servers" && has_value) {
      o.servers.clear();
      bool ok = true;
      list([&](const std::string& part) {
        if (part == "velserver") o.servers.push_back(Kind::kVel);
        else if (part == "velserver-web") o.servers.push_back(Kind::kVelWeb);
        else if (part == "velserver-flood") o.servers.push_back(Kind::kVelFlood);
        else if (part == "ngircd") o.servers.push_back(Kind::kIrc);
        else if (part == "bare") o.servers.push_back(Kind::kBare);
        else ok = false;
      });
      if (!ok || o.servers.empty()) return std::nullopt;
    } else if (a == "--clients" && has_value) {
      o.sizes.clear();
      list([&](const std::string& part) { o.sizes.push_back(std::atoi(part.c_str())); });
    } else if (a == "--seconds" && has_value) {
      o.seconds = std::atoi(argv[++i]);
    } else if (a == "--repeat" && has_value) {
      o.repeat = std::atoi(argv[++i]);
    } else if (a == "--rounds" && has_value) {
      o.rounds = std::atoi(argv[++i]);
    } else if (a == "--round-seconds" && has_value) {
      o.round_seconds = std::atoi(argv[++i]);
    } else if (a == "--window" && has_value) {
      o.window = std::atoi(argv[++i]);
    } else if (a == "--rate" && has_value) {
      o.rate = std::atoi(argv[++i]);
    } else if (a == "--browsers" && has_value) {
      o.browsers = std::atoi(argv[++i]);
    } else if (a == "--velserver" && has_value) {
      o.velserver = argv[++i];
    } else if (a == "--ngircd" && has_value) {
      o.ngircd = argv[++i];
    } else if (a == "--tsv" && has_value) {
      o.tsv = argv[++i];
    } else if (a == "--no-pin") {
      o.pin = false;
    } else {
      return std::nullopt;
    }
  }
  for (int n : o.sizes) {
    if (n < 2 || n > 999) return std::nullopt;
  }
  if (o.seconds < 1 || o.repeat < 1 || o.rounds < 1 || o.round_seconds < 1 || o.window < 2 || o.rate < 1 ||
      o.browsers < 0) {
    return std::nullopt;
  }
  return o;
}

// What one server showed for one room size.
struct Figures {
  double join_s = 0;
  std::vector<double> one, ten;              // lines/s of each repetition
  std::vector<double> one_srv, ten_srv;      // server CPU share
  std::vector<double> one_gen, ten_gen;      // generator busy share
  std::vector<double> one_eff, ten_eff;      // delivered lines per second of the server's CPU
  std::vector<double> p50s, p99s;            // of each paced round
  int browsers = 0;
  // of each repetition: server CPU seconds, deliveries, of those to browsers
  std::vector<double> one_cpu, ten_cpu, one_to_web_share, ten_to_web_share;
  std::vector<std::uint64_t> one_delivered, ten_delivered, one_web, ten_web;
  // of each repetition: bytes read per delivery by TCP clients and by browsers
  std::vector<double> one_tcp_bytes, ten_tcp_bytes, one_web_bytes, ten_web_bytes;
  std::uint64_t lost = 0, reordered = 0, cut = 0;
  double hwm_mib = 0;
  void Add(const PhaseResult& r) {
    lost += r.lost;
    reordered += r.reordered;
    cut += r.cut;
  }
};

// Millions with two decimals; a rate too small for that (a room under flood control) in full.
std::string Millions(double v) {
  char t[32];
  if (v < 1e5) std::snprintf(t, sizeof t, "%.0f", v);
  else std::snprintf(t, sizeof t, "%.2fM", v / 1e6);
  return t;
}

std::string Percent(double v) {
  char t[32];
  std::snprintf(t, sizeof t, "%.0f%%", 100 * v);
  return t;
}

std::string Ms(double v) {
  char t[32];
  std::snprintf(t, sizeof t, v < 10 ? "%.2f" : "%.1f", v);
  return t;
}

std::string All(const std::vector<double>& v, std::string (*f)(double)) {
  std::string s;
  for (double x : v) s += (s.empty() ? "" : " ") + f(x);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--bare-relay-fd") return BareRelay(std::atoi(argv[2]));
  const auto o = Parse(argc, argv);
  if (!o) {
    std::fprintf(stderr,
                 "usage: relay_load [--servers velserver,velserver-web,velserver-flood,ngircd,bare] "
                 "[--clients 10,100,999] [--seconds 2] [--repeat 3] [--rounds 5] [--round-seconds 3] "
                 "[--window 200] [--rate 50] [--browsers 100] [--velserver PATH] [--ngircd PATH] [--tsv FILE] [--no-pin]\n");
    return 2;
  }
  vel::testing::PrepareForManySockets();
  if (o->pin) PinTo(0, 0);

  std::printf("Wake-up lateness of a 1 ms sleep on this machine: %s\n\n", WakeUpLateness().c_str());
  std::fflush(stdout);

  char dir_template[] = "/tmp/relay_load-XXXXXX";
  const char* dir = ::mkdtemp(dir_template);
  if (dir == nullptr) return 1;

  const std::size_t k = o->servers.size();
  std::vector<std::vector<Figures>> figures(o->sizes.size(), std::vector<Figures>(k));
  for (std::size_t si = 0; si < o->sizes.size(); ++si) {
    const int n = o->sizes[si];
    const int senders = std::min(10, n);
    std::vector<std::unique_ptr<ServerProcess>> servers;
    std::vector<std::unique_ptr<Room>> rooms;
    for (std::size_t j = 0; j < k; ++j) {
      const std::string sub = std::string(dir) + "/" + KindName(o->servers[j]) + std::to_string(n);
      ::mkdir(sub.c_str(), 0700);
      servers.push_back(std::make_unique<ServerProcess>(o->servers[j], *o, sub));
      if (servers.back()->port() == 0) return 1;
      rooms.push_back(std::make_unique<Room>(*o, *servers.back()));
      figures[si][j].join_s = rooms.back()->Join(n);
      figures[si][j].browsers = rooms.back()->browsers();
      std::fprintf(stderr, "%d clients, %s: joined in %.0f ms\n", n, KindName(o->servers[j]),
                   figures[si][j].join_s * 1000);
    }
    for (int rep = 0; rep < o->repeat; ++rep) {
      for (std::size_t j = 0; j < k; ++j) {
        Figures& f = figures[si][j];
        const PhaseResult one = rooms[j]->Run(1, false, o->seconds);
        const PhaseResult ten = rooms[j]->Run(senders, false, o->seconds);
        f.one.push_back(one.lines_per_s);
        f.ten.push_back(ten.lines_per_s);
        f.one_srv.push_back(one.server_cpu / one.seconds);
        f.ten_srv.push_back(ten.server_cpu / ten.seconds);
        f.one_gen.push_back(one.gen_busy);
        f.ten_gen.push_back(ten.gen_busy);
        f.one_eff.push_back(one.server_cpu > 0 ? static_cast<double>(one.delivered) / one.server_cpu : 0);
        f.ten_eff.push_back(ten.server_cpu > 0 ? static_cast<double>(ten.delivered) / ten.server_cpu : 0);
        f.one_cpu.push_back(one.server_cpu);
        f.ten_cpu.push_back(ten.server_cpu);
        f.one_delivered.push_back(one.delivered);
        f.ten_delivered.push_back(ten.delivered);
        f.one_web.push_back(one.delivered_web);
        f.ten_web.push_back(ten.delivered_web);
        auto per = [](std::uint64_t bytes, std::uint64_t lines) {
          return lines > 0 ? static_cast<double>(bytes) / static_cast<double>(lines) : 0.0;
        };
        f.one_tcp_bytes.push_back(per(one.bytes, one.delivered - one.delivered_web));
        f.ten_tcp_bytes.push_back(per(ten.bytes, ten.delivered - ten.delivered_web));
        f.one_web_bytes.push_back(per(one.bytes_web, one.delivered_web));
        f.ten_web_bytes.push_back(per(ten.bytes_web, ten.delivered_web));
        f.Add(one);
        f.Add(ten);
        std::fprintf(stderr, "%d clients, %s: 1 sender %s (server CPU %s, generator busy %s), %d senders %s (server CPU %s, generator busy %s)\n",
                     n, KindName(o->servers[j]), Millions(one.lines_per_s).c_str(),
                     Percent(f.one_srv.back()).c_str(), Percent(f.one_gen.back()).c_str(), senders,
                     Millions(ten.lines_per_s).c_str(), Percent(f.ten_srv.back()).c_str(),
                     Percent(f.ten_gen.back()).c_str());
      }
    }
    for (int round = 0; round < o->rounds; ++round) {
      for (std::size_t j = 0; j < k; ++j) {
        Figures& f = figures[si][j];
        const PhaseResult paced = rooms[j]->Run(senders, true, o->round_seconds);
        f.p50s.push_back(paced.p50_ms);
        f.p99s.push_back(paced.p99_ms);
        f.Add(paced);
        std::fprintf(stderr, "%d clients, %s: paced round %d: p50 %.2f ms, p99 %.2f ms\n", n,
                     KindName(o->servers[j]), round + 1, paced.p50_ms, paced.p99_ms);
      }
    }
    for (std::size_t j = 0; j < k; ++j) {
      figures[si][j].hwm_mib = static_cast<double>(StatusKb(servers[j]->pid(), "VmHWM")) / 1024.0;
    }
    rooms.clear();
    servers.clear();
  }

  // ---- the tables ----
  std::printf("| clients | server | join (ms) | 1 sender: lines/s | server CPU / generator busy | "
              "10 senders: lines/s | server CPU / generator busy | 10 senders: lines per server CPU-second "
              "| p50 (ms) | p99 (ms): median | p99 of each round (ms) | lost | reordered | cut | VmHWM (MiB) |\n");
  std::printf("|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---|---:|---:|---:|---:|\n");
  for (std::size_t si = 0; si < o->sizes.size(); ++si) {
    for (std::size_t j = 0; j < k; ++j) {
      const Figures& f = figures[si][j];
      std::printf("| %d | %s | %.0f | %s | %s / %s | %s | %s / %s | %s | %s | %s | %s | %llu | %llu | %llu | %.1f |\n",
                  o->sizes[si], KindName(o->servers[j]), f.join_s * 1000, Millions(Median(f.one)).c_str(),
                  Percent(Median(f.one_srv)).c_str(), Percent(Median(f.one_gen)).c_str(),
                  Millions(Median(f.ten)).c_str(), Percent(Median(f.ten_srv)).c_str(),
                  Percent(Median(f.ten_gen)).c_str(), Millions(Median(f.ten_eff)).c_str(),
                  Ms(Median(f.p50s)).c_str(),
                  Ms(Median(f.p99s)).c_str(), All(f.p99s, Ms).c_str(),
                  static_cast<unsigned long long>(f.lost), static_cast<unsigned long long>(f.reordered),
                  static_cast<unsigned long long>(f.cut), f.hwm_mib);
    }
  }
  std::printf("\nlines/s: median of %d runs of %d s each (every run's figure: the TSV file); p99: median of %d "
              "rounds of %d s each, the servers taking turns.\n",
              o->repeat, o->seconds, o->rounds, o->round_seconds);

  auto index_of = [&](Kind kind) -> int {
    for (std::size_t j = 0; j < k; ++j) {
      if (o->servers[j] == kind) return static_cast<int>(j);
    }
    return -1;
  };
  const int vel = index_of(Kind::kVel), irc = index_of(Kind::kIrc), bare = index_of(Kind::kBare);
  if (vel >= 0 && (irc >= 0 || bare >= 0)) {
    std::printf("\n| clients | velserver / ngircd, 1 sender | velserver / ngircd, 10 senders | "
                "velserver / bare, 1 sender | velserver / bare, 10 senders | lines per server CPU-second, "
                "10 senders: velserver / ngircd | the same: velserver / bare | p99 velserver / ngircd |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    auto ratio = [](double a, double b) {
      char t[32];
      if (b <= 0) return std::string("—");
      std::snprintf(t, sizeof t, "%.2f", a / b);
      return std::string(t);
    };
    for (std::size_t si = 0; si < o->sizes.size(); ++si) {
      const Figures& v = figures[si][static_cast<std::size_t>(vel)];
      const Figures* i = irc >= 0 ? &figures[si][static_cast<std::size_t>(irc)] : nullptr;
      const Figures* b = bare >= 0 ? &figures[si][static_cast<std::size_t>(bare)] : nullptr;
      std::printf("| %d | %s | %s | %s | %s | %s | %s | %s |\n", o->sizes[si],
                  i ? ratio(Median(v.one), Median(i->one)).c_str() : "—",
                  i ? ratio(Median(v.ten), Median(i->ten)).c_str() : "—",
                  b ? ratio(Median(v.one), Median(b->one)).c_str() : "—",
                  b ? ratio(Median(v.ten), Median(b->ten)).c_str() : "—",
                  i ? ratio(Median(v.ten_eff), Median(i->ten_eff)).c_str() : "—",
                  b ? ratio(Median(v.ten_eff), Median(b->ten_eff)).c_str() : "—",
                  i ? ratio(Median(v.p99s), Median(i->p99s)).c_str() : "—");
    }
  }

  // Browsers against TCP clients: what a delivery to a browser costs the server, taking a
  // delivery to a TCP client at the all-TCP room's cost (its lines per server CPU-second).
  const int web = index_of(Kind::kVelWeb);
  if (vel >= 0 && web >= 0) {
    std::printf("\n| clients | browsers | senders | all TCP: lines/s | with browsers: lines/s | of them to browsers "
                "| server CPU / generator busy | lines per server CPU-second: all TCP | with browsers "
                "| a delivery to a browser / to a TCP client (server CPU) | of each run "
                "| bytes per delivery: to a TCP client / to a browser |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---:|\n");
    for (std::size_t si = 0; si < o->sizes.size(); ++si) {
      const Figures& v = figures[si][static_cast<std::size_t>(vel)];
      const Figures& w = figures[si][static_cast<std::size_t>(web)];
      if (w.browsers == 0) continue;
      for (const bool ten : {false, true}) {
        const auto& v_eff = ten ? v.ten_eff : v.one_eff;
        const double tcp_cost = Median(v_eff) > 0 ? 1 / Median(v_eff) : 0;
        const auto& cpu = ten ? w.ten_cpu : w.one_cpu;
        const auto& delivered = ten ? w.ten_delivered : w.one_delivered;
        const auto& to_web = ten ? w.ten_web : w.one_web;
        std::vector<double> ratios, shares;
        for (std::size_t r = 0; r < cpu.size(); ++r) {
          if (to_web[r] == 0 || tcp_cost <= 0) continue;
          const double web_cost =
              (cpu[r] - tcp_cost * static_cast<double>(delivered[r] - to_web[r])) / static_cast<double>(to_web[r]);
          ratios.push_back(web_cost / tcp_cost);
          shares.push_back(static_cast<double>(to_web[r]) / static_cast<double>(delivered[r]));
        }
        auto two = [](double x) {
          char t[32];
          std::snprintf(t, sizeof t, "%.2f", x);
          return std::string(t);
        };
        std::printf("| %d | %d | %d | %s | %s | %s | %s / %s | %s | %s | %s | %s | %.1f / %.1f |\n", o->sizes[si], w.browsers,
                    ten ? std::min(10, o->sizes[si]) : 1, Millions(Median(ten ? v.ten : v.one)).c_str(),
                    Millions(Median(ten ? w.ten : w.one)).c_str(), Percent(Median(shares)).c_str(),
                    Percent(Median(ten ? w.ten_srv : w.one_srv)).c_str(),
                    Percent(Median(ten ? w.ten_gen : w.one_gen)).c_str(), Millions(Median(v_eff)).c_str(),
                    Millions(Median(ten ? w.ten_eff : w.one_eff)).c_str(), two(Median(ratios)).c_str(),
                    [&] {
                      std::string all;
                      for (double x : ratios) all += (all.empty() ? "" : " ") + two(x);
                      return all;
                    }().c_str(),
                    Median(ten ? w.ten_tcp_bytes : w.one_tcp_bytes),
                    Median(ten ? w.ten_web_bytes : w.one_web_bytes));
      }
    }
  }

  if (!o->tsv.empty()) {
    std::ofstream t(o->tsv);
    t << "# clients\tserver\tsenders\trun\tlines_per_s\tserver_cpu\tgenerator_busy\n";
    for (std::size_t si = 0; si < o->sizes.size(); ++si) {
      for (std::size_t j = 0; j < k; ++j) {
        const Figures& f = figures[si][j];
        for (std::size_t r = 0; r < f.one.size(); ++r) {
          t << o->sizes[si] << '\t' << KindName(o->servers[j]) << "\t1\t" << r + 1 << '\t' << f.one[r]
            << '\t' << f.one_srv[r] << '\t' << f.one_gen[r] << '\n';
          t << o->sizes[si] << '\t' << KindName(o->servers[j]) << '\t' << std::min(10, o->sizes[si])
            << '\t' << r + 1 << '\t' << f.ten[r] << '\t' << f.ten_srv[r] << '\t' << f.ten_gen[r] << '\n';
        }
      }
    }
    // one line per server and room size with the medians, for the plot
    std::ofstream m(o->tsv + ".median");
    m << "# clients";
    for (std::size_t j = 0; j < k; ++j) m << '\t' << KindName(o->servers[j]) << "_1\t" << KindName(o->servers[j]) << "_10";
    m << '\n';
    for (std::size_t si = 0; si < o->sizes.size(); ++si) {
      m << o->sizes[si];
      for (std::size_t j = 0; j < k; ++j) m << '\t' << Median(figures[si][j].one) << '\t' << Median(figures[si][j].ten);
      m << '\n';
    }
  }
  std::fflush(stdout);
  if (std::getenv("RELAY_LOAD_KEEP") == nullptr) std::system(("rm -rf '" + std::string(dir) + "'").c_str());
  return 0;
}
