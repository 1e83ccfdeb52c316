// relay_load: a load generator for velserver, on loopback only.
//
// It starts velserver itself (on 127.0.0.1, a free port, a fresh history file), pins the server
// and itself to one core each, and for each room size connects that many clients, all of which
// announce a name and read everything, then measures:
//   join        time from the first connect until every client has a list of all of them
//   1 sender    public lines delivered per second across all receivers, one sender flooding
//   10 senders  the same with ten senders
//   latency     ten senders paced at --rate lines/s each: send-to-receive time, median and 99th
//               percentile, over every delivery to every client
//   lost/reord  per sender and receiver, lines missing or out of order (must be 0)
//   memory      the server's peak resident memory (VmHWM)
// A flooding sender keeps at most --window of its own lines unreturned (the server echoes every
// line to its sender), so the load is as high as the server can carry without any reader being
// cut. The generator's and the server's CPU time are printed beside each figure, to show which
// side was the limit.
//
//   relay_load [--server PATH] [--clients 10,100,999] [--seconds 3] [--window 100] [--rate 50]
//              [--history FILE] [--no-pin]

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/frame_protocol.h"

extern char** environ;

namespace {

using vel::FrameSplitter;
using SteadyClock = std::chrono::steady_clock;

std::uint64_t NowNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

double CpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto close = s.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(s.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long StatusKb(pid_t pid, const std::string& key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  }
  return -1;
}

void PinTo(pid_t pid, int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  ::sched_setaffinity(pid, sizeof set, &set);
}

struct Options {
  std::string server = VELSERVER_BINARY;
  std::string history;  // empty: a fresh file in a temporary directory
  std::vector<int> sizes = {10, 100, 999};
  int seconds = 3;
  int window = 100;
  int rate = 50;
  bool pin = true;
};

class ServerProcess {
 public:
  ServerProcess(const Options& o, const std::string& dir) {
    const std::string log = dir + "/velserver.log";
    std::vector<std::string> args = {o.server, "--listen", "127.0.0.1", "--port", "0",
                                     "--history",
                                     o.history.empty() ? dir + "/VelServer.tlk" : o.history};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (pid_ > 0 && o.pin) PinTo(pid_, 1);
    const auto end = SteadyClock::now() + std::chrono::seconds(10);
    while (pid_ > 0 && port_ == 0 && SteadyClock::now() < end) {
      std::ifstream f(log);
      std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      if (const auto at = text.find("слушает 127.0.0.1:"); at != std::string::npos) {
        port_ = static_cast<std::uint16_t>(std::atoi(text.c_str() + at + std::strlen("слушает 127.0.0.1:")));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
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
  pid_t pid() const { return pid_; }
  std::uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

struct Peer {
  int fd = -1;
  FrameSplitter splitter{16u << 20};
  bool closed = false;
  std::size_t list_size = 0;
  // as a receiver, per sender: the next sequence number expected, lines taken, out of order
  std::vector<std::uint64_t> next_seq;
  std::uint64_t reordered = 0;
  // as a sender
  int sender = -1;
  std::uint64_t sent = 0;
  std::uint64_t echoed = 0;
  std::string unsent;
};

struct PhaseResult {
  double lines_per_s = 0;
  std::uint64_t delivered = 0;
  std::uint64_t lost = 0;
  std::uint64_t reordered = 0;
  std::uint64_t cut = 0;
  double gen_cpu = 0, server_cpu = 0, seconds = 0;
  double p50_ms = 0, p99_ms = 0;
};

class Room {
 public:
  Room(const Options& o, const ServerProcess& server) : o_(o), server_(server) {
    epfd_ = ::epoll_create1(EPOLL_CLOEXEC);
  }
  ~Room() {
    for (auto& p : peers_) {
      if (p.fd >= 0) ::close(p.fd);
    }
    ::close(epfd_);
  }

  // Connects n clients that announce names "c0".."c<n-1>"; seconds until all see all n.
  double Join(int n) {
    peers_.resize(static_cast<std::size_t>(n));
    const auto start = SteadyClock::now();
    for (int i = 0; i < n; ++i) {
      Peer& p = peers_[static_cast<std::size_t>(i)];
      p.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(server_.port());
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(p.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::perror("connect");
        std::exit(1);
      }
      const int on = 1;
      ::setsockopt(p.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      ::fcntl(p.fd, F_SETFL, O_NONBLOCK);
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u32 = static_cast<std::uint32_t>(i);
      ::epoll_ctl(epfd_, EPOLL_CTL_ADD, p.fd, &ev);
      SendAll(p, vel::WithTerminator(vel::NameAnnouncementBody("c" + std::to_string(i))));
      Poll(0);
    }
    const auto end = start + std::chrono::seconds(30);
    while (SteadyClock::now() < end) {
      bool all = true;
      for (const auto& p : peers_) all = all && p.list_size == static_cast<std::size_t>(n);
      if (all) break;
      Poll(5);
    }
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
  }

  // Senders 0..senders-1 flood (window) or send at `rate` lines/s each (paced) for `seconds`.
  PhaseResult Run(int senders, bool paced) {
    for (auto& p : peers_) {
      p.next_seq.assign(static_cast<std::size_t>(senders), 0);
      p.reordered = 0;
      p.sender = -1;
      p.sent = p.echoed = 0;
    }
    for (int s = 0; s < senders; ++s) peers_[static_cast<std::size_t>(s)].sender = s;
    latencies_us_.clear();
    record_latency_ = paced;
    delivered_ = 0;

    const double gen0 = GeneratorCpu(), srv0 = CpuSeconds(server_.pid());
    const std::uint64_t start = NowNs();
    const std::uint64_t stop = start + static_cast<std::uint64_t>(o_.seconds) * 1000000000u;
    const std::uint64_t interval = 1000000000u / static_cast<std::uint64_t>(std::max(1, o_.rate));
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
          const std::uint64_t in_flight = p.sent - p.echoed;
          if (2 * in_flight < static_cast<std::uint64_t>(o_.window)) {
            SendLines(p, static_cast<int>(static_cast<std::uint64_t>(o_.window) - in_flight));
          }
        }
        Poll(1);
      }
    }
    counting_ = false;
    const double elapsed = static_cast<double>(NowNs() - start) / 1e9;
    PhaseResult r;
    r.delivered = delivered_;
    r.lines_per_s = static_cast<double>(delivered_) / elapsed;
    r.gen_cpu = GeneratorCpu() - gen0;
    r.server_cpu = CpuSeconds(server_.pid()) - srv0;
    r.seconds = elapsed;

    // let everything in flight arrive, then count what never did
    const auto end = SteadyClock::now() + std::chrono::seconds(10);
    while (SteadyClock::now() < end && !AllArrived(senders)) Poll(5);
    for (const auto& p : peers_) {
      if (p.closed) {
        ++r.cut;
        continue;
      }
      r.reordered += p.reordered;
      for (int s = 0; s < senders; ++s) {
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
  static double GeneratorCpu() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }

  bool AllArrived(int senders) const {
    for (const auto& p : peers_) {
      if (p.closed) continue;
      for (int s = 0; s < senders; ++s) {
        if (p.next_seq[static_cast<std::size_t>(s)] < peers_[static_cast<std::size_t>(s)].sent) return false;
      }
    }
    return true;
  }

  void SendAll(Peer& p, std::string_view bytes) {
    p.unsent += bytes;
    const ssize_t n = ::send(p.fd, p.unsent.data(), p.unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) p.unsent.erase(0, static_cast<std::size_t>(n));
  }

  // Public lines "s<sender>: <seq> <send time ns> <padding>", about 64 bytes each.
  void SendLines(Peer& p, int count) {
    std::string batch;
    const std::uint64_t now = NowNs();
    for (int i = 0; i < count; ++i) {
      std::string body = "s" + std::to_string(p.sender) + ": " + std::to_string(p.sent++) + " " +
                         std::to_string(now) + " ";
      body.resize(64, 'x');
      vel::AppendFrame(batch, body);
    }
    SendAll(p, batch);
  }

  void Poll(int timeout_ms) {
    epoll_event events[256];
    const int n = ::epoll_wait(epfd_, events, 256, timeout_ms);
    const std::uint64_t now = NowNs();
    for (int i = 0; i < n; ++i) Read(peers_[events[i].data.u32], now);
    for (auto& p : peers_) {
      if (!p.unsent.empty() && !p.closed) SendAll(p, {});
    }
  }

  void Read(Peer& p, std::uint64_t now) {
    for (int guard = 0; guard < 64; ++guard) {
      const ssize_t n = ::recv(p.fd, buffer_, sizeof buffer_, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        if (!p.closed) std::fprintf(stderr, "a client was cut by the server\n");
        p.closed = true;
        ::epoll_ctl(epfd_, EPOLL_CTL_DEL, p.fd, nullptr);
        return;
      }
      if (n < 0) return;
      p.splitter.Feed(std::string_view(buffer_, static_cast<std::size_t>(n)));
      std::string_view f;
      while (p.splitter.Next(f) == FrameSplitter::Event::kFrame) Take(p, f, now);
      if (static_cast<std::size_t>(n) < sizeof buffer_) return;
    }
  }

  void Take(Peer& p, std::string_view f, std::uint64_t now) {
    if (f.starts_with(vel::kUnSendNames)) {
      std::size_t lines = 0;
      for (std::size_t at = f.find("\r\n"); at != std::string_view::npos; at = f.find("\r\n", at + 2)) ++lines;
      p.list_size = lines / 2;
      return;
    }
    if (f.empty() || f[0] != 's') return;
    unsigned sender = 0;
    std::uint64_t seq = 0, stamp = 0;
    const char* c = f.data() + 1;
    const char* end = f.data() + f.size();
    c = std::from_chars(c, end, sender).ptr + 2;
    c = std::from_chars(c, end, seq).ptr + 1;
    std::from_chars(c, end, stamp);
    if (sender >= p.next_seq.size()) return;
    std::uint64_t& next = p.next_seq[sender];
    if (seq == next) {
      ++next;
    } else {
      ++p.reordered;
      if (seq > next) next = seq + 1;
    }
    if (counting_) ++delivered_;
    if (p.sender == static_cast<int>(sender)) p.echoed = std::max(p.echoed, seq + 1);
    if (record_latency_ && counting_ && now > stamp) {
      latencies_us_.push_back(static_cast<std::uint32_t>((now - stamp) / 1000));
    }
  }

  const Options& o_;
  const ServerProcess& server_;
  int epfd_ = -1;
  std::vector<Peer> peers_;
  char buffer_[256 * 1024];
  bool counting_ = false;
  bool record_latency_ = false;
  std::uint64_t delivered_ = 0;
  std::vector<std::uint32_t> latencies_us_;
};

// How late this machine wakes a thread that slept 1 ms: the floor under every latency figure.
void PrintWakeUpLateness() {
  std::vector<double> late_ms;
  const auto end = SteadyClock::now() + std::chrono::seconds(2);
  while (SteadyClock::now() < end) {
    const auto before = SteadyClock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    late_ms.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - before).count() - 1);
  }
  std::sort(late_ms.begin(), late_ms.end());
  std::fprintf(stderr, "wake-up lateness of a 1 ms sleep: median %.2f ms, p99 %.2f ms, max %.2f ms\n",
               late_ms[late_ms.size() / 2], late_ms[late_ms.size() * 99 / 100], late_ms.back());
}

std::optional<Options> Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--server" && has_value) {
      o.server = argv[++i];
    } else if (a == "--clients" && has_value) {
      o.sizes.clear();
      std::stringstream s(argv[++i]);
      for (std::string part; std::getline(s, part, ',');) o.sizes.push_back(std::stoi(part));
    } else if (a == "--seconds" && has_value) {
      o.seconds = std::stoi(argv[++i]);
    } else if (a == "--window" && has_value) {
      o.window = std::stoi(argv[++i]);
    } else if (a == "--rate" && has_value) {
      o.rate = std::stoi(argv[++i]);
    } else if (a == "--history" && has_value) {
      o.history = argv[++i];
    } else if (a == "--no-pin") {
      o.pin = false;
    } else {
      return std::nullopt;
    }
  }
  for (int n : o.sizes) {
    if (n < 1 || n > 999) return std::nullopt;
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const auto o = Parse(argc, argv);
  if (!o) {
    std::fprintf(stderr,
                 "usage: relay_load [--server PATH] [--clients 10,100,999] [--seconds 3] "
                 "[--window 100] [--rate 50] [--history FILE] [--no-pin]\n");
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
  if (o->pin) PinTo(0, 0);

  PrintWakeUpLateness();

  char dir_template[] = "/tmp/relay_load-XXXXXX";
  const char* dir = ::mkdtemp(dir_template);
  if (dir == nullptr) return 1;

  std::printf("| clients | join (ms) | 1 sender: lines/s (server CPU) | 10 senders: lines/s "
              "(server CPU) | generator CPU | p50 (ms) | p99 (ms) | lost | reordered | cut "
              "| server VmHWM (MiB) |\n");
  std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  std::fflush(stdout);
  for (int n : o->sizes) {
    ServerProcess server(*o, dir);
    if (server.port() == 0) {
      std::fprintf(stderr, "velserver did not start\n");
      return 1;
    }
    Room room(*o, server);
    const double join = room.Join(n);
    const PhaseResult one = room.Run(1, false);
    const int senders = std::min(10, n);
    const PhaseResult ten = room.Run(senders, false);
    const PhaseResult paced = room.Run(senders, true);
    const long hwm = StatusKb(server.pid(), "VmHWM");
    std::fprintf(stderr,
                 "%d clients: 1 sender: %llu lines, cpu gen %.2fs server %.2fs in %.2fs; "
                 "%d senders: cpu gen %.2fs server %.2fs; paced: %llu deliveries, cpu gen %.2fs "
                 "server %.2fs\n",
                 n, static_cast<unsigned long long>(one.delivered), one.gen_cpu, one.server_cpu,
                 one.seconds, senders, ten.gen_cpu, ten.server_cpu,
                 static_cast<unsigned long long>(paced.delivered), paced.gen_cpu, paced.server_cpu);
    std::printf("| %d | %.0f | %.2fM (%.0f%%) | %.2fM (%.0f%%) | %.0f%% | %.2f | %.2f | %llu | %llu "
                "| %llu | %.1f |\n",
                n, join * 1000, one.lines_per_s / 1e6, 100 * one.server_cpu / one.seconds,
                ten.lines_per_s / 1e6, 100 * ten.server_cpu / ten.seconds,
                100 * ten.gen_cpu / ten.seconds, paced.p50_ms, paced.p99_ms,
                static_cast<unsigned long long>(one.lost + ten.lost + paced.lost),
                static_cast<unsigned long long>(one.reordered + ten.reordered + paced.reordered),
                static_cast<unsigned long long>(one.cut + ten.cut + paced.cut),
                static_cast<double>(hwm) / 1024.0);
    std::fflush(stdout);
  }
  const std::string cleanup = std::string(dir);
  std::remove((cleanup + "/VelServer.tlk").c_str());
  std::remove((cleanup + "/velserver.log").c_str());
  ::rmdir(dir);
  return 0;
}
