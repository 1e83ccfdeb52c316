// velserver_soak: the real velserver under load and abuse, on loopback only.
//
// Each scenario starts its own velserver (127.0.0.1, a free port, a fresh history file) and
// drives it from this one thread with non-blocking sockets and epoll:
//   chat      a full room (999 clients by default), every client announced and reading
//             everything, a share of them sending public lines as fast as the server carries
//             them; per sender and receiver no line lost, none out of order, no client cut
//   stuck     the same in a smaller room while readers that never read come and go: each is cut
//             by the server once its unsent output passes the bound, the others lose nothing
//             and their delivery rate does not collapse meanwhile
//   storm     10,000 connections opened and dropped in waves (some after a name, some in the
//             middle of a frame, some with a reset); then the server's descriptors are back to
//             where they were, its resident memory has not grown beyond a small bound, no ghost
//             is left in the participant list, and a fresh client is served
//   frames    frames of exactly the size limit are relayed whole however the terminator is split,
//             one byte past it cuts that connection (and says so in the log) and its bytes reach
//             nobody; junk, NULs, 0x98 bytes, half frames and endless runs without a terminator
//             leave the server running and a room chatting beside them untouched
// A flooding sender keeps at most --window of its own lines unreturned (the server echoes every
// line to its sender), so no reader falls behind far enough to be cut for it.
//
// Every client announces a name first and starts each of its lines with that name and ": ", as
// the real client does. One summary line is printed per scenario; the exit status is non-zero
// when any check failed.
//
//   velserver_soak [--server PATH] [--seconds 5] [--clients 999] [--senders 100] [--window 8]
//                  [--connections 10000] [--wave 500] [--only chat,stuck,storm,frames]

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdarg>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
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

using vel::FrameSplitter;
using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The server's limits as relay_core.h states them: a frame, and the output a reader may have
// waiting at all (past a whole full text and half a megabyte more it is let catch up for 15 s,
// but a room this fast fills the bound before).
constexpr std::size_t kMaxFrame = 64 * 1024;
constexpr std::size_t kMaxUnsentAtAll = 16 * 1024 * 1024;

const std::string T(vel::FrameTerminator);

double SecondsSince(SteadyClock::time_point t) {
  return std::chrono::duration<double>(SteadyClock::now() - t).count();
}

std::size_t Count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Lines of `text` that hold both `a` and `b`.
std::size_t CountLines(std::string_view text, std::string_view a, std::string_view b) {
  std::size_t n = 0;
  while (!text.empty()) {
    const auto end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    n += line.find(a) != std::string_view::npos && line.find(b) != std::string_view::npos;
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return n;
}

std::string LoadAverage() {
  std::string s = ReadFile("/proc/loadavg");
  const auto cut = s.find(' ', s.find(' ', s.find(' ') + 1) + 1);
  return s.substr(0, cut);
}

// The largest "<key><number>" on the lines of `text` that hold `also`; -1 when none.
long LargestAfter(std::string_view text, std::string_view also, std::string_view key) {
  long largest = -1;
  while (!text.empty()) {
    const auto end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    if (const auto at = line.find(key); at != std::string_view::npos &&
                                        line.find(also) != std::string_view::npos) {
      long n = 0;
      const char* from = line.data() + at + key.size();
      if (std::from_chars(from, line.data() + line.size(), n).ec == std::errc{}) {
        largest = std::max(largest, n);
      }
    }
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return largest;
}

// ---- The server process ----

class Server : public vel::testing::VelserverProcess {
 public:
  // a trusted room: the soak's senders flood on purpose and its clients all come from one
  // address (the room's protections have their own tests)
  Server(const std::string& binary, const std::string& dir)
      : VelserverProcess(binary, dir, {"--flood-lines", "0", "--flood-bytes", "0", "--per-address", "0"}) {}

  std::size_t CountInLog(std::string_view what) const { return Count(Log(), what); }

  long StatusKb(std::string_view key) const { return vel::testing::StatusKb(pid(), key); }
  double HwmMib() const { return static_cast<double>(StatusKb("VmHWM")) / 1024.0; }
  double RssMib() const { return static_cast<double>(StatusKb("VmRSS")) / 1024.0; }

  int Descriptors() const {
    DIR* d = ::opendir(("/proc/" + std::to_string(pid()) + "/fd").c_str());
    if (d == nullptr) return -1;
    int n = 0;
    while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
    return n;
  }
};

// A scratch directory for one server, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velserver-soak-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// ---- Clients ----

// How a connection treats what it receives.
enum class Role {
  kMember,   // announced "c<id>", reads and checks everything
  kDiscard,  // reads and throws away (abusers, so that the server's close is seen)
  kStuck,    // never reads
};

struct Conn {
  int id = 0;
  int fd = -1;
  Role role = Role::kMember;
  FrameSplitter splitter{4 * kMaxFrame};  // larger than the server's bound: an oversize relay shows
  std::string out;
  std::size_t out_pos = 0;
  bool in_pending = false;
  bool open = true;
  bool closed_by_us = false;

  std::size_t list_size = 0;
  // as a receiver, per sender slot: the next sequence number expected and lines taken
  std::vector<std::uint32_t> next, got;
  std::uint64_t reordered = 0;
  std::uint64_t lines = 0;
  std::uint64_t foreign = 0;    // public lines from nobody of this room (junk that got through)
  std::uint64_t forbidden = 0;  // lines that must never be relayed
  std::string forbidden_seen;
  std::vector<std::uint32_t> special_hits;  // per expected special frame
  // as a sender
  int slot = -1;
  std::uint64_t sent = 0;
  std::uint64_t echoed = 0;
};

struct Tally {
  std::uint64_t sent = 0, delivered = 0, lost = 0, reordered = 0, cut = 0, members = 0;
};

// Many clients in one thread.
class Pool {
 public:
  Pool(std::uint16_t port, std::size_t line_bytes, int window)
      : port_(port), line_bytes_(line_bytes), window_(window) {
    epfd_ = ::epoll_create1(EPOLL_CLOEXEC);
    buffer_.resize(256 * 1024);
  }
  ~Pool() {
    for (auto& c : conns_) {
      if (c->fd >= 0) ::close(c->fd);
    }
    ::close(epfd_);
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Members are named prefix + id ("c<id>"); a second pool in the same room needs a prefix of its
  // own, since a name someone holds would be taken from him.
  void SetNamePrefix(std::string prefix) { prefix_ = std::move(prefix); }

  // A new connection; `name` is announced at once unless empty. Members are named "c<id>".
  // Nullptr when the connection failed.
  Conn* Connect(Role role, std::string name = {}, int receive_buffer = 0) {
    auto c = std::make_unique<Conn>();
    c->id = static_cast<int>(conns_.size());
    c->role = role;
    c->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c->fd < 0) return nullptr;
    if (receive_buffer > 0) {
      ::setsockopt(c->fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    const timeval connect_timeout{5, 0};
    ::setsockopt(c->fd, SOL_SOCKET, SO_SNDTIMEO, &connect_timeout, sizeof connect_timeout);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(0x7f000001);
    if (::connect(c->fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(c->fd);
      return nullptr;
    }
    const int on = 1;
    ::setsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::fcntl(c->fd, F_SETFL, O_NONBLOCK);
    if (role != Role::kStuck) Watch(*c);
    if (role == Role::kMember) {
      name = prefix_ + std::to_string(c->id);
      c->next.assign(slots_.size(), 0);
      c->got.assign(slots_.size(), 0);
      c->special_hits.assign(specials_.size(), 0);
      ++members_;
    }
    if (!name.empty()) Send(*c, vel::WithTerminator(vel::NameAnnouncementBody(name)));
    conns_.push_back(std::move(c));
    return conns_.back().get();
  }

  // Makes these members the senders; resets every receiver's counts.
  void SetSenders(const std::vector<Conn*>& senders) {
    for (auto& c : conns_) {
      c->slot = -1;
      c->sent = c->echoed = 0;
    }
    slots_.clear();
    slot_of_id_.assign(conns_.size(), -1);
    for (Conn* s : senders) {
      s->slot = static_cast<int>(slots_.size());
      slot_of_id_[static_cast<std::size_t>(s->id)] = s->slot;
      slots_.push_back(s);
    }
    for (auto& c : conns_) {
      c->next.assign(slots_.size(), 0);
      c->got.assign(slots_.size(), 0);
      c->reordered = 0;
    }
  }

  // Frames every member must receive exactly once, verbatim; and starts of lines none may see.
  void ExpectSpecial(std::string body) {
    specials_.push_back(std::move(body));
    for (auto& c : conns_) c->special_hits.resize(specials_.size(), 0);
  }
  void Forbid(std::string prefix) { forbidden_.push_back(std::move(prefix)); }

  // Tops every sender up to its window.
  void Pump() {
    for (Conn* s : slots_) {
      if (!s->open) continue;
      const std::uint64_t in_flight = s->sent - s->echoed;
      if (2 * in_flight < static_cast<std::uint64_t>(window_)) {
        SendLines(*s, static_cast<int>(static_cast<std::uint64_t>(window_) - in_flight));
      }
    }
  }

  void Poll(int timeout_ms) {
    epoll_event events[512];
    const int n = ::epoll_wait(epfd_, events, 512, timeout_ms);
    for (int i = 0; i < n; ++i) Read(*conns_[events[i].data.u32]);
    Flush();
  }

  // Polls until `done` or the time is up; whether `done` came.
  bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = SteadyClock::now() + limit;
    for (;;) {
      if (done()) return true;
      if (SteadyClock::now() >= end) return false;
      Poll(5);
    }
  }

  // Queues bytes on a connection and sends what the socket takes now.
  void Send(Conn& c, std::string_view bytes) {
    if (!c.open) return;
    if (c.out_pos == c.out.size()) {
      c.out.clear();
      c.out_pos = 0;
    }
    c.out += bytes;
    if (!c.in_pending) {
      c.in_pending = true;
      pending_.push_back(&c);
    }
    FlushOne(c);
  }
  bool Unsent(const Conn& c) const { return c.open && c.out_pos < c.out.size(); }

  // Our own close; `reset` drops the connection with RST instead of FIN.
  void Close(Conn& c, bool reset = false) {
    if (c.fd < 0) return;
    if (reset) {
      const linger l{1, 0};
      ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    if (c.open && c.role != Role::kStuck) ::epoll_ctl(epfd_, EPOLL_CTL_DEL, c.fd, nullptr);
    ::close(c.fd);
    c.fd = -1;
    c.open = false;
    c.closed_by_us = true;
    c.out.clear();
    c.out_pos = 0;
  }

  // A reader that stopped starts reading again (to see its connection's end).
  void StartReading(Conn& c) {
    if (c.role != Role::kStuck || !c.open) return;
    c.role = Role::kDiscard;
    Watch(c);
  }

  bool AllListed(std::size_t n) const {
    for (const auto& c : conns_) {
      if (c->role == Role::kMember && c->open && c->list_size != n) return false;
    }
    return true;
  }

  bool AllArrived() const {
    for (const auto& c : conns_) {
      if (c->role != Role::kMember || !c->open) continue;
      for (std::size_t s = 0; s < slots_.size(); ++s) {
        if (c->next[s] < slots_[s]->sent) return false;
      }
    }
    return true;
  }

  // Lets what is in flight arrive: true when every open member has every line sent.
  bool Drain(std::chrono::milliseconds limit) {
    return PollUntil([this] { return AllArrived(); }, limit);
  }

  Tally Totals() const {
    Tally t;
    t.delivered = delivered_;
    for (const Conn* s : slots_) t.sent += s->sent;
    for (const auto& c : conns_) {
      if (c->role != Role::kMember) continue;
      ++t.members;
      if (!c->open && !c->closed_by_us) ++t.cut;
      if (!c->open) continue;
      t.reordered += c->reordered;
      for (std::size_t s = 0; s < slots_.size(); ++s) {
        if (c->got[s] < slots_[s]->sent) t.lost += slots_[s]->sent - c->got[s];
      }
    }
    return t;
  }

  std::uint64_t delivered() const { return delivered_; }
  std::vector<std::unique_ptr<Conn>>& conns() { return conns_; }
  std::size_t members() const { return members_; }

 private:
  std::string prefix_ = "c";
  void Watch(Conn& c) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = static_cast<std::uint32_t>(c.id);
    ::epoll_ctl(epfd_, EPOLL_CTL_ADD, c.fd, &ev);
  }

  void Lost(Conn& c) {
    if (!c.open) return;
    if (c.role != Role::kStuck) ::epoll_ctl(epfd_, EPOLL_CTL_DEL, c.fd, nullptr);
    ::close(c.fd);
    c.fd = -1;
    c.open = false;
  }

  void FlushOne(Conn& c) {
    while (c.open && c.out_pos < c.out.size()) {
      const ssize_t n = ::send(c.fd, c.out.data() + c.out_pos, c.out.size() - c.out_pos,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        c.out_pos += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      Lost(c);  // reset by the server
    }
  }

  void Flush() {
    for (std::size_t i = 0; i < pending_.size();) {
      Conn& c = *pending_[i];
      FlushOne(c);
      if (c.open && c.out_pos < c.out.size()) {
        ++i;
        continue;
      }
      c.out.clear();
      c.out_pos = 0;
      c.in_pending = false;
      pending_[i] = pending_.back();
      pending_.pop_back();
    }
  }

  // Public lines "c<id>: <seq> xxx...", line_bytes_ long.
  void SendLines(Conn& s, int count) {
    std::string batch;
    for (int i = 0; i < count; ++i) {
      std::string body = prefix_ + std::to_string(s.id) + ": " + std::to_string(s.sent++) + " ";
      if (body.size() < line_bytes_) body.resize(line_bytes_, 'x');
      vel::AppendFrame(batch, body);
    }
    Send(s, batch);
  }

  void Read(Conn& c) {
    for (int turn = 0; turn < 16 && c.open; ++turn) {
      const ssize_t n = ::recv(c.fd, buffer_.data(), buffer_.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) {
        Lost(c);
        return;
      }
      if (c.role == Role::kMember) {
        c.splitter.Feed(std::string_view(buffer_.data(), static_cast<std::size_t>(n)));
        std::string_view f;
        for (;;) {
          const auto event = c.splitter.Next(f);
          if (event == FrameSplitter::Event::kNeedMore) break;
          if (event == FrameSplitter::Event::kOverflow) {
            ++c.forbidden;
            c.forbidden_seen = "a frame longer than " + std::to_string(4 * kMaxFrame) + " bytes";
            continue;
          }
          Take(c, f);
        }
      }
      if (static_cast<std::size_t>(n) < buffer_.size()) return;
    }
  }

  void Take(Conn& c, std::string_view f) {
    const vel::ReceivedFrame r = vel::ClassifyReceivedFrame(f);
    if (r.kind == vel::ReceivedKind::kParticipantList) {
      c.list_size = Count(r.payload, vel::kCrLf) / 2;
      return;
    }
    if (r.kind != vel::ReceivedKind::kPublicLine) return;
    // "c<id>: <seq> "
    unsigned id = 0;
    std::uint32_t seq = 0;
    const char* p = f.data();
    const char* end = f.data() + f.size();
    bool ours = f.size() > prefix_.size() && f.starts_with(prefix_);
    if (ours) {
      const auto a = std::from_chars(p + prefix_.size(), end, id);
      ours = a.ec == std::errc{} && end - a.ptr > 2 && a.ptr[0] == ':' && a.ptr[1] == ' ';
      if (ours) ours = std::from_chars(a.ptr + 2, end, seq).ec == std::errc{};
      ours = ours && id < slot_of_id_.size() && slot_of_id_[id] >= 0;
    }
    if (!ours) {
      TakeOther(c, f);
      return;
    }
    const auto slot = static_cast<std::size_t>(slot_of_id_[id]);
    std::uint32_t& next = c.next[slot];
    if (seq != next) ++c.reordered;
    if (seq >= next) next = seq + 1;
    ++c.got[slot];
    ++c.lines;
    ++delivered_;
    if (c.slot == static_cast<int>(slot)) c.echoed = std::max<std::uint64_t>(c.echoed, seq + 1u);
  }

  void TakeOther(Conn& c, std::string_view f) {
    for (std::size_t i = 0; i < specials_.size(); ++i) {
      if (f == specials_[i]) {
        ++c.special_hits[i];
        return;
      }
    }
    for (const std::string& prefix : forbidden_) {
      if (f.starts_with(prefix)) {
        ++c.forbidden;
        c.forbidden_seen = std::string(f.substr(0, 40)) + "... (" + std::to_string(f.size()) + " bytes)";
        return;
      }
    }
    ++c.foreign;
  }

  std::uint16_t port_;
  std::size_t line_bytes_;
  int window_;
  int epfd_ = -1;
  std::vector<std::unique_ptr<Conn>> conns_;
  std::vector<Conn*> pending_;  // connections with unsent output
  std::vector<Conn*> slots_;    // the senders
  std::vector<int> slot_of_id_;
  std::vector<std::string> specials_;
  std::vector<std::string> forbidden_;
  std::vector<char> buffer_;
  std::uint64_t delivered_ = 0;
  std::size_t members_ = 0;
};

// ---- Results ----

struct Options {
  std::string server = VELSERVER_BINARY;
  int seconds = 5;
  int clients = 999;
  int senders = 100;
  int window = 8;
  int connections = 10000;
  int wave = 500;
  std::vector<std::string> only;
};

struct Report {
  std::string scenario;
  std::size_t clients = 0;
  double seconds = 0;
  Tally tally;
  double hwm_mib = 0;
  int fds = 0;
  std::vector<std::string> notes;     // figures beyond the table
  std::vector<std::string> failures;

  void Check(bool ok, const std::string& what) {
    if (!ok) failures.push_back(what);
  }
  void Note(const std::string& text) { notes.push_back(text); }
};

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// The checks every room ends with.
void CheckRoom(Report& r, const Tally& t, bool arrived) {
  r.Check(arrived, "not every line arrived within the time allowed");
  r.Check(t.lost == 0, Format("%llu lines lost", static_cast<unsigned long long>(t.lost)));
  r.Check(t.reordered == 0,
          Format("%llu lines out of order", static_cast<unsigned long long>(t.reordered)));
  r.Check(t.cut == 0, Format("%llu members cut by the server", static_cast<unsigned long long>(t.cut)));
}

// Stops the server; on any failure the end of its log goes to the standard error.
void CheckStopsCleanly(Report& r, Server& server) {
  const int status = server.Stop();
  r.Check(status == 0, Format("velserver exited with status %d on SIGTERM (a leak report in the "
                              "sanitizer build shows in its log)", status));
  if (r.failures.empty()) return;
  const std::string log = server.Log();
  std::size_t from = log.size();
  for (int lines = 0; lines < 40 && from >= 2; ++lines) {
    const auto at = log.rfind('\n', from - 2);
    from = at == std::string::npos ? 0 : at + 1;
  }
  std::fprintf(stderr, "--- the end of velserver's log (%s) ---\n%s---\n", r.scenario.c_str(),
               log.c_str() + from);
}

// Two fresh clients: one announces itself and writes, the other reads it. The list they get
// must come to hold exactly `listed` participants besides them: nobody who left stays in it.
void CheckServesAFreshClient(Report& r, Server& server, std::size_t listed) {
  Pool pool(server.port(), 64, 1);
  pool.SetNamePrefix("fresh");
  Conn* a = pool.Connect(Role::kMember);
  Conn* b = pool.Connect(Role::kMember);
  r.Check(a != nullptr && b != nullptr, "a fresh client could not connect");
  if (a == nullptr || b == nullptr) return;
  pool.SetSenders({a});
  const bool listed_ok = pool.PollUntil([&] { return b->list_size == listed + 2; }, 10s);
  r.Check(listed_ok, Format("a newcomer's list holds %zu participants, not %zu", b->list_size,
                            listed + 2));
  pool.Pump();
  const bool arrived = pool.Drain(10s);
  r.Check(arrived && b->got[0] == 1 && a->open && b->open,
          "a fresh client's line did not reach another fresh client");
}

// ---- Scenario 1: a full room chatting at full speed ----

Report Chat(const Options& o) {
  Report r;
  r.scenario = "chat: full room, full speed";
  ScratchDir dir;
  Server server(o.server, dir.path());
  r.Check(server.port() != 0, "velserver did not start");
  if (server.port() == 0) return r;
  const int fds_before = server.Descriptors();

  Pool pool(server.port(), 64, o.window);
  const auto join_start = SteadyClock::now();
  for (int i = 0; i < o.clients; ++i) {
    if (pool.Connect(Role::kMember) == nullptr) {
      r.Check(false, Format("client %d could not connect", i));
      return r;
    }
    if (i % 32 == 31) pool.Poll(0);
  }
  const auto n = static_cast<std::size_t>(o.clients);
  const bool joined = pool.PollUntil([&] { return pool.AllListed(n); }, 60s);
  const double join_s = SecondsSince(join_start);
  r.Check(joined, "not every client saw a list of all of them");

  std::vector<Conn*> senders;
  const int s_count = std::clamp(o.senders, 1, o.clients);
  for (int s = 0; s < s_count; ++s) {
    senders.push_back(pool.conns()[static_cast<std::size_t>(s * o.clients / s_count)].get());
  }
  pool.SetSenders(senders);

  const double server_cpu0 = CpuSeconds(server.pid()), own_cpu0 = OwnCpuSeconds();
  const auto start = SteadyClock::now();
  const auto stop = start + std::chrono::seconds(o.seconds);
  while (SteadyClock::now() < stop) {
    pool.Pump();
    pool.Poll(1);
  }
  r.seconds = SecondsSince(start);
  const std::uint64_t delivered_in_time = pool.delivered();
  const double server_cpu = CpuSeconds(server.pid()) - server_cpu0;
  const double own_cpu = OwnCpuSeconds() - own_cpu0;
  const bool arrived = pool.Drain(60s);
  r.tally = pool.Totals();
  r.clients = r.tally.members;
  r.hwm_mib = server.HwmMib();
  r.fds = server.Descriptors();
  CheckRoom(r, r.tally, arrived);
  r.Check(r.tally.sent > 0, "nothing was sent");
  r.Check(r.fds >= fds_before + o.clients,
          Format("the server holds %d descriptors for %d clients (%d before)", r.fds, o.clients,
                 fds_before));
  r.Note(Format("join of %d clients: %.2f s; %d senders, window %d, 64-byte lines; %.0f lines "
                "sent/s, %.0f deliveries/s; server descriptors %d before the room, %d with it",
                o.clients, join_s, s_count, o.window,
                static_cast<double>(r.tally.sent) / r.seconds,
                static_cast<double>(delivered_in_time) / r.seconds, fds_before, r.fds));
  r.Note(Format("CPU while chatting: server %.0f%% of a core, this generator %.0f%%",
                100 * server_cpu / r.seconds, 100 * own_cpu / r.seconds));

  // everybody leaves: the server lets go of every descriptor
  for (auto& c : pool.conns()) pool.Close(*c);
  int fds_after = -1;
  const auto end = SteadyClock::now() + 20s;
  while ((fds_after = server.Descriptors()) != fds_before && SteadyClock::now() < end) {
    std::this_thread::sleep_for(20ms);
  }
  r.Check(fds_after == fds_before,
          Format("after the room left the server holds %d descriptors, %d before", fds_after,
                 fds_before));
  CheckServesAFreshClient(r, server, 0);
  r.Check(server.Running(), "velserver is gone");
  CheckStopsCleanly(r, server);
  return r;
}

// ---- Scenario 2: readers that never read ----

Report Stuck(const Options& o) {
  Report r;
  r.scenario = "stuck: readers that never read";
  ScratchDir dir;
  Server server(o.server, dir.path());
  r.Check(server.port() != 0, "velserver did not start");
  if (server.port() == 0) return r;

  // 512-byte lines: a stuck reader's backlog passes the bound in well under a second
  constexpr int kClients = 100, kSenders = 10, kWindow = 16;
  constexpr std::size_t kLine = 512;
  Pool pool(server.port(), kLine, kWindow);
  std::vector<Conn*> senders;
  for (int i = 0; i < kClients; ++i) {
    Conn* c = pool.Connect(Role::kMember);
    r.Check(c != nullptr, "a client could not connect");
    if (c == nullptr) return r;
    if (i < kSenders) senders.push_back(c);
  }
  r.Check(pool.PollUntil([&] { return pool.AllListed(kClients); }, 30s),
          "not every client saw a list of all of them");
  pool.SetSenders(senders);

  const auto phase_seconds = std::chrono::milliseconds(std::clamp(o.seconds, 1, 20) * 1000 / 2);
  auto flood = [&](std::chrono::steady_clock::duration length) {
    const std::uint64_t d0 = pool.delivered();
    const auto start = SteadyClock::now();
    while (SteadyClock::now() - start < length) {
      pool.Pump();
      pool.Poll(1);
    }
    return static_cast<double>(pool.delivered() - d0) / SecondsSince(start);
  };

  const auto room_start = SteadyClock::now();
  const double before = flood(phase_seconds);

  // one stuck reader at all times: when the server cuts one, the next comes; after the phase
  // the last one is waited for
  auto cuts_logged = [&] { return CountLines(server.Log(), "«stuck", "не успевает читать"); };
  int stuck_made = 0;
  std::size_t cuts_seen = 0;
  std::vector<Conn*> cut_ones;
  auto next_stuck = [&] {
    Conn* c = pool.Connect(Role::kStuck, "stuck" + std::to_string(stuck_made), 4096);
    r.Check(c != nullptr, "a stuck reader could not connect");
    // every other one asks for the whole conversation (which does not count against the bound)
    if (c != nullptr && stuck_made % 2 == 1) {
      pool.Send(*c, vel::WithTerminator(vel::FullTextRequestBody()));
    }
    ++stuck_made;
    return c;
  };
  const auto stuck_start = SteadyClock::now();
  const auto stuck_limit = phase_seconds + 30s;
  Conn* stuck = next_stuck();
  auto last_log_look = SteadyClock::now();
  const std::uint64_t d0 = pool.delivered();
  while (stuck != nullptr && SteadyClock::now() - stuck_start < stuck_limit) {
    pool.Pump();
    pool.Poll(1);
    if (SteadyClock::now() - last_log_look < 20ms) continue;
    last_log_look = SteadyClock::now();
    const std::size_t cuts = cuts_logged();
    if (cuts == cuts_seen) continue;
    cuts_seen = cuts;
    pool.StartReading(*stuck);  // to see the end of its connection
    cut_ones.push_back(stuck);
    stuck = nullptr;
    if (SteadyClock::now() - stuck_start < phase_seconds && stuck_made < 200) stuck = next_stuck();
  }
  const double stuck_seconds = SecondsSince(stuck_start);
  const double with_stuck = static_cast<double>(pool.delivered() - d0) / stuck_seconds;
  r.Check(stuck == nullptr, Format("a reader that never reads was not cut within %.0f s",
                                   stuck_seconds));
  const double after = flood(phase_seconds);
  r.seconds = SecondsSince(room_start);

  const bool arrived = pool.Drain(30s);
  // every reader the server cut sees its connection end once it reads again
  const bool ends_seen = pool.PollUntil([&] {
    return std::all_of(cut_ones.begin(), cut_ones.end(), [](const Conn* c) { return !c->open; });
  }, 20s);
  r.tally = pool.Totals();
  r.clients = r.tally.members + static_cast<std::size_t>(stuck_made);
  r.hwm_mib = server.HwmMib();
  r.fds = server.Descriptors();
  CheckRoom(r, r.tally, arrived);
  r.Check(cuts_seen == static_cast<std::size_t>(stuck_made) && stuck_made > 0,
          Format("%zu of %d stuck readers cut for falling behind", cuts_seen, stuck_made));
  r.Check(ends_seen, "a cut reader's connection did not end");
  // the cut comes at the end of the pass that passed the bound, and one pass adds at most what
  // the senders have in flight (10 x 16 lines of 512 bytes) and a list
  const long worst_kib = LargestAfter(server.Log(), "«stuck", "не отправлено ");
  const std::size_t allowed = kMaxUnsentAtAll + std::size_t{kSenders} * kWindow * (kLine + 3) + 32 * 1024;
  r.Check(worst_kib >= 0 && static_cast<std::size_t>(worst_kib) * 1024 <= allowed,
          Format("a stuck reader was cut with %ld KiB unsent, the bound is %zu KiB", worst_kib,
                 kMaxUnsentAtAll / 1024));
  // a collapse, not a speed target: the room must keep well over a tenth of its pace
  r.Check(with_stuck > 0.1 * before,
          Format("delivery collapsed while a stuck reader existed: %.0f lines/s, %.0f before",
                 with_stuck, before));
  r.Note(Format("%d clients, %d senders, window %d, %zu-byte lines; %d stuck readers (receive "
                "buffer 4 KiB, every other one after asking for the full text) in %.1f s, %zu "
                "cut by the server for unsent output past %zu KiB",
                kClients, kSenders, kWindow, kLine, stuck_made, stuck_seconds, cuts_seen,
                kMaxUnsentAtAll / 1024));
  r.Note(Format("deliveries/s: %.0f before, %.0f with a stuck reader (%.0f%%), %.0f after; "
                "a stuck reader was cut with at most %ld KiB unsent",
                before, with_stuck, before > 0 ? 100 * with_stuck / before : 0.0, after, worst_kib));
  CheckServesAFreshClient(r, server, kClients);
  r.Check(server.Running(), "velserver is gone");
  CheckStopsCleanly(r, server);
  return r;
}

// ---- Scenario 3: connections opened and dropped ----

Report Storm(const Options& o) {
  Report r;
  r.scenario = "storm: connections opened and dropped";
  ScratchDir dir;
  Server server(o.server, dir.path());
  r.Check(server.port() != 0, "velserver did not start");
  if (server.port() == 0) return r;

  // a small room stays and talks through the storm
  constexpr int kStay = 10;
  Pool pool(server.port(), 64, 4);
  std::vector<Conn*> stay;
  for (int i = 0; i < kStay; ++i) stay.push_back(pool.Connect(Role::kMember));
  r.Check(pool.PollUntil([&] { return pool.AllListed(kStay); }, 20s), "the room did not form");
  pool.SetSenders({stay[0], stay[1]});
  const int fds_before = server.Descriptors();
  const double rss_before = server.RssMib();

  const int wave = std::clamp(o.wave, 1, 2000);
  // frames never finished, each begun as its sender's own line would be: none may be relayed
  const std::string half_text = std::string(30000, 'h');
  pool.Forbid("storm");
  int opened = 0, named = 0, mid_frame = 0, reset = 0, failed = 0, waves = 0;
  int worst_fds = 0;
  const auto start = SteadyClock::now();
  while (opened < o.connections && SteadyClock::now() - start < 300s) {
    const int this_wave = std::min(wave, o.connections - opened);
    std::vector<Conn*> conns;
    for (int i = 0; i < this_wave; ++i) {
      const int k = opened + i;
      Conn* c = nullptr;
      switch (k % 4) {
        case 0: c = pool.Connect(Role::kDiscard); break;
        case 1:
          c = pool.Connect(Role::kDiscard, "storm" + std::to_string(k));
          named += c != nullptr;
          break;
        case 2:
          c = pool.Connect(Role::kDiscard, "storm" + std::to_string(k));
          if (c != nullptr) {
            const std::string half = "storm" + std::to_string(k) + ": " + half_text;
            pool.Send(*c, half.substr(0, 1 + static_cast<std::size_t>(k) % half.size()));
            ++mid_frame;
          }
          break;
        case 3:  // never reads; every other one asks for the whole conversation first
          c = pool.Connect(Role::kStuck);
          if (c != nullptr && k % 8 == 3) pool.Send(*c, vel::WithTerminator(vel::FullTextRequestBody()));
          break;
      }
      if (c == nullptr) {
        ++failed;
        continue;
      }
      conns.push_back(c);
      if (i % 64 == 63) {
        pool.Pump();
        pool.Poll(0);
      }
    }
    // odd waves wait until the server has taken them all, even ones drop them at once
    if (waves % 2 == 1) {
      pool.PollUntil([&] {
        pool.Pump();
        return server.Descriptors() >= fds_before + static_cast<int>(conns.size());
      }, 10s);
    }
    worst_fds = std::max(worst_fds, server.Descriptors());
    for (std::size_t i = 0; i < conns.size(); ++i) {
      const bool rst = i % 3 == 0;
      reset += rst;
      pool.Close(*conns[i], rst);
    }
    opened += this_wave;
    ++waves;
    // one wave at a time: the next comes when the server has let go of this one
    pool.PollUntil([&] {
      pool.Pump();
      return server.Descriptors() <= fds_before;
    }, 10s);
  }
  const double storm_seconds = SecondsSince(start);

  // all of them gone from the server
  int fds_after = -1;
  pool.PollUntil([&] {
    pool.Pump();
    return (fds_after = server.Descriptors()) == fds_before;
  }, 30s);
  const bool arrived = pool.Drain(30s);
  // glibc may keep a little of what it freed; a leak of even 1 KiB a connection would show
  const double rss_after = server.RssMib();
  r.seconds = storm_seconds;
  r.tally = pool.Totals();
  r.clients = static_cast<std::size_t>(opened);
  r.hwm_mib = server.HwmMib();
  r.fds = fds_after;
  CheckRoom(r, r.tally, arrived);
  std::uint64_t forbidden = 0;
  for (const Conn* c : stay) forbidden += c->forbidden;
  r.Check(forbidden == 0, Format("%llu unfinished frames of dropped connections were relayed",
                                 static_cast<unsigned long long>(forbidden)));
  r.Check(failed == 0, Format("%d connections could not be made", failed));
  r.Check(fds_after == fds_before, Format("the server holds %d descriptors after the storm, %d "
                                          "before", fds_after, fds_before));
#if defined(__SANITIZE_ADDRESS__)
  // freed memory sits in the sanitizer's quarantine; the leak check at exit stands in
  constexpr double kRssBound = 256;
#else
  constexpr double kRssBound = 8;
#endif
  r.Check(rss_after - rss_before <= kRssBound,
          Format("the server's resident memory grew by %.1f MiB", rss_after - rss_before));
  r.Note(Format("%d connections in %d waves of %d in %.1f s (%d named, %d mid-frame, %d reset, "
                "a quarter never reading, some of them after asking for the full text); %d stayed and talked: %llu lines, none lost",
                opened, waves, wave, storm_seconds, named, mid_frame, reset, kStay,
                static_cast<unsigned long long>(r.tally.sent)));
  r.Note(Format("server descriptors %d before, %d at most, %d after; resident %.1f MiB before, "
                "%.1f MiB after (bound +%.0f MiB)", fds_before, worst_fds, fds_after, rss_before,
                rss_after, kRssBound));
  // no ghost of the storm is left in the list, and one who is seen to come is seen to go
  auto room_lists = [&](std::size_t n) {
    return pool.PollUntil([&] {
      return std::all_of(stay.begin(), stay.end(), [&](const Conn* c) { return c->list_size == n; });
    }, 10s);
  };
  Conn* visitor = pool.Connect(Role::kDiscard, "visitor");
  r.Check(visitor != nullptr && room_lists(kStay + 1), "the room's list does not show a visitor");
  if (visitor != nullptr) pool.Close(*visitor);
  r.Check(pool.PollUntil([&] {
    return std::all_of(stay.begin(), stay.end(),
                       [&](const Conn* c) { return c->list_size == static_cast<std::size_t>(kStay); });
  }, 10s), "the room's list does not hold exactly the room");
  CheckServesAFreshClient(r, server, kStay);
  r.Check(server.Running(), "velserver is gone");
  CheckStopsCleanly(r, server);
  return r;
}

// ---- Scenario 4: frames at and past the limit, junk and half frames ----

// What one abusive connection sends, and what must come of it.
struct Abuse {
  const char* what;
  std::string name;                 // announced first unless empty
  std::vector<std::string> chunks;  // sent with a pause between them
  enum Outcome { kRelayed, kCutTooLong, kSurvived } outcome;
  std::string relayed;              // kRelayed: the frame every member gets
  std::string forbidden;            // the start of lines nobody may get ("" for none)
  bool close_after = false;         // drop the connection once everything is sent
};

std::vector<Abuse> AbuseCases() {
  std::mt19937 rng(7);
  auto random_bytes = [&](std::size_t n, int terminator_bias) {
    std::string s(n, '\0');
    for (char& b : s) b = static_cast<char>(rng() % terminator_bias == 0 ? 2 : rng() % 3 == 0 ? 1 : rng());
    return s;
  };
  auto body = [](const std::string& name, std::size_t size, char fill) {
    std::string b = name + ": ";
    b.resize(size, fill);
    return b;
  };
  const std::string limit1 = body("Lim1", kMaxFrame, 'a');
  const std::string limit2 = body("Lim2", kMaxFrame, 'b');
  const std::string limit3 = body("Lim3", kMaxFrame, 'c');
  const std::string over1 = body("Over1", kMaxFrame + 1, 'o');
  const std::string over2 = body("Over2", kMaxFrame + 1, 'p');
  const std::string nuls = "Nul: " + std::string(4000, '\0') + "\r\n" + std::string(10, '\0');
  // line breaks go out as blanks, every other byte as it came
  const std::string nuls_relayed = "Nul: " + std::string(4000, '\0') + "  " + std::string(10, '\0');
  const std::string x98 = "X98: " + std::string(4000, '\x98') + "\x98\x02\x01\x98";
  const std::string near = "Near: \x02\x01 \x01\x02 \x02\x02\x01\x01 \x02" + std::string(100, '\x02');
  return {
      {"limit, one piece", "Lim1", {limit1 + T}, Abuse::kRelayed, limit1, "", false},
      {"limit, terminator split 1+2", "Lim2", {limit2 + T.substr(0, 1), T.substr(1)},
       Abuse::kRelayed, limit2, "", false},
      {"limit, byte by byte at the end", "Lim3",
       {limit3.substr(0, kMaxFrame - 1), limit3.substr(kMaxFrame - 1), T.substr(0, 2), T.substr(2)},
       Abuse::kRelayed, limit3, "", false},
      {"limit + 1, one piece", "Over1", {over1 + T}, Abuse::kCutTooLong, "", "Over1:", false},
      {"limit + 1, last byte alone", "Over2",
       {over2.substr(0, kMaxFrame), over2.substr(kMaxFrame) + T}, Abuse::kCutTooLong, "", "Over2:",
       false},
      {"NULs and CR LF", "Nul", {nuls + T}, Abuse::kRelayed, nuls_relayed, "", false},
      {"0x98 bytes and a half terminator", "X98", {x98 + T}, Abuse::kRelayed, x98, "", false},
      {"terminator look-alikes", "Near", {near + T}, Abuse::kRelayed, near, "", false},
      {"half frame, then close", "Half", {"Half: never finished\x02\x01"}, Abuse::kSurvived, "",
       "Half:", true},
      {"half frame at the limit, then close", "HalfBig", {body("HalfBig", kMaxFrame, 'q')},
       Abuse::kSurvived, "", "HalfBig:", true},
      {"4 MiB without a terminator", "Huge", {body("Huge", 4u << 20, 'h')}, Abuse::kCutTooLong, "",
       "Huge:", false},
      {"random bytes, no name", "", {random_bytes(256 * 1024, 5)}, Abuse::kSurvived, "", "", true},
      {"random bytes after a name", "Rnd", {random_bytes(256 * 1024, 50)}, Abuse::kSurvived, "",
       "", true},
      {"NULs without a name", "", {std::string(60000, '\0') + T}, Abuse::kSurvived, "", "", true},
  };
}

Report Frames(const Options& o) {
  Report r;
  r.scenario = "frames: limit, past it, junk";
  ScratchDir dir;
  Server server(o.server, dir.path());
  r.Check(server.port() != 0, "velserver did not start");
  if (server.port() == 0) return r;

  constexpr int kClients = 20, kSenders = 4;
  Pool pool(server.port(), 64, 8);
  std::vector<Conn*> members;
  for (int i = 0; i < kClients; ++i) members.push_back(pool.Connect(Role::kMember));
  r.Check(pool.PollUntil([&] { return pool.AllListed(kClients); }, 20s), "the room did not form");
  pool.SetSenders({members.begin(), members.begin() + kSenders});

  const std::vector<Abuse> cases = AbuseCases();
  std::vector<Conn*> abusers;
  std::vector<int> special_of(cases.size(), -1);
  int specials = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].outcome == Abuse::kRelayed) {
      pool.ExpectSpecial(cases[i].relayed);
      special_of[i] = specials++;
    }
    if (!cases[i].forbidden.empty()) pool.Forbid(cases[i].forbidden);
  }

  const std::string too_long = "кадр длиннее 64 КиБ";
  std::size_t cut_expected = 0;
  const auto start = SteadyClock::now();
  auto chat = [&](std::chrono::milliseconds length) {
    const auto end = SteadyClock::now() + length;
    while (SteadyClock::now() < end) {
      pool.Pump();
      pool.Poll(1);
    }
  };
  chat(300ms);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Abuse& a = cases[i];
    Conn* c = pool.Connect(Role::kDiscard, a.name);
    r.Check(c != nullptr, std::string(a.what) + ": could not connect");
    if (c == nullptr) continue;
    if (!a.name.empty()) abusers.push_back(c);
    for (const std::string& chunk : a.chunks) {
      pool.Send(*c, chunk);
      // the rest waits until this piece has left, so the server reads it on its own
      pool.PollUntil([&] {
        pool.Pump();
        return !pool.Unsent(*c);
      }, 10s);
      chat(30ms);
    }
    switch (a.outcome) {
      case Abuse::kRelayed: {
        const auto k = static_cast<std::size_t>(special_of[i]);
        const bool got = pool.PollUntil([&] {
          pool.Pump();
          return std::all_of(members.begin(), members.end(), [&](const Conn* m) {
            return !m->open || m->special_hits[k] > 0;
          });
        }, 20s);
        r.Check(got, std::string(a.what) + ": not relayed to every member verbatim");
        r.Check(c->open, std::string(a.what) + ": its sender was cut");
        break;
      }
      case Abuse::kCutTooLong: {
        ++cut_expected;
        const bool ended = pool.PollUntil([&] {
          pool.Pump();
          return !c->open;
        }, 20s);
        r.Check(ended, std::string(a.what) + ": the connection was not cut");
        const bool logged = pool.PollUntil([&] {
          pool.Pump();
          return server.CountInLog(too_long) >= cut_expected;
        }, 10s);
        r.Check(logged, std::string(a.what) + ": the log does not say the frame was too long");
        break;
      }
      case Abuse::kSurvived: break;
    }
    if (a.close_after) pool.Close(*c);
    chat(100ms);
    r.Check(server.Running(), std::string(a.what) + ": velserver is gone");
    if (!server.Running()) break;
  }
  chat(300ms);
  r.seconds = SecondsSince(start);
  const bool arrived = pool.Drain(30s);
  r.tally = pool.Totals();
  r.clients = r.tally.members + cases.size();
  r.hwm_mib = server.HwmMib();
  r.fds = server.Descriptors();
  CheckRoom(r, r.tally, arrived);

  std::uint64_t forbidden = 0, foreign = 0, twice = 0;
  std::string forbidden_seen;
  for (const Conn* m : members) {
    forbidden += m->forbidden;
    foreign += m->foreign;
    if (!m->forbidden_seen.empty()) forbidden_seen = m->forbidden_seen;
    for (const std::uint32_t hits : m->special_hits) twice += hits > 1;
  }
  r.Check(forbidden == 0, Format("%llu relayed lines that should have reached nobody, e.g. %s",
                                 static_cast<unsigned long long>(forbidden), forbidden_seen.c_str()));
  r.Check(twice == 0, "a frame was relayed more than once");
  r.Check(server.CountInLog(too_long) == cut_expected,
          Format("the log tells of %zu frames too long, %zu were sent",
                 server.CountInLog(too_long), cut_expected));
  r.Note(Format("%zu abusive connections beside %d chatting clients (%d senders): %zu cut for a "
                "frame past %zu bytes, %d frames (3 of exactly the limit) relayed verbatim, %llu "
                "lines of junk relayed to members as public lines",
                cases.size(), kClients, kSenders, cut_expected, kMaxFrame, specials,
                static_cast<unsigned long long>(foreign)));
  // the named abusers that were neither cut nor closed are still listed
  CheckServesAFreshClient(r, server, kClients + static_cast<std::size_t>(std::count_if(
      abusers.begin(), abusers.end(), [](const Conn* c) { return c->open; })));
  r.Check(server.Running(), "velserver is gone");
  CheckStopsCleanly(r, server);
  return r;
}

// ---- main ----

std::optional<Options> Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const std::string v = argv[++i];
    auto number = [&](int& out, int lo, int hi) {
      const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
      return ec == std::errc{} && end == v.data() + v.size() && out >= lo && out <= hi;
    };
    bool ok = true;
    if (a == "--server") o.server = v;
    else if (a == "--seconds") ok = number(o.seconds, 1, 3600);
    else if (a == "--clients") ok = number(o.clients, 1, 3000);
    else if (a == "--senders") ok = number(o.senders, 1, 3000);
    else if (a == "--window") ok = number(o.window, 1, 1000);
    else if (a == "--connections") ok = number(o.connections, 1, 1000000);
    else if (a == "--wave") ok = number(o.wave, 1, 2000);
    else if (a == "--only") {
      std::stringstream s(v);
      for (std::string part; std::getline(s, part, ',');) o.only.push_back(part);
    } else ok = false;
    if (!ok) return std::nullopt;
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const auto o = Parse(argc, argv);
  if (!o) {
    std::fprintf(stderr,
                 "usage: velserver_soak [--server PATH] [--seconds 5] [--clients 999] "
                 "[--senders 100] [--window 8] [--connections 10000] [--wave 500] "
                 "[--only chat,stuck,storm,frames]\n");
    return 2;
  }
  const rlim_t descriptors = vel::testing::PrepareForManySockets();
  if (descriptors != RLIM_INFINITY && descriptors < static_cast<rlim_t>(o->clients) + 200) {
    // not a fault of the server: this machine cannot hold the room (77: skipped)
    std::fprintf(stderr, "velserver_soak: %d clients need more descriptors than %llu\n",
                 o->clients, static_cast<unsigned long long>(descriptors));
    return 77;
  }

  const struct {
    const char* key;
    Report (*run)(const Options&);
  } scenarios[] = {{"chat", Chat}, {"stuck", Stuck}, {"storm", Storm}, {"frames", Frames}};

  std::printf("load average before: %s (%u cores)\n", LoadAverage().c_str(),
              std::thread::hardware_concurrency());
  std::printf("| scenario | clients | s | lines sent | lines delivered | lost | reordered | cut "
              "| server VmHWM (MiB) | server fds | result |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|\n");
  std::fflush(stdout);
  std::vector<std::string> notes;
  int failed = 0;
  for (const auto& s : scenarios) {
    if (!o->only.empty() && std::find(o->only.begin(), o->only.end(), s.key) == o->only.end()) {
      continue;
    }
    const Report r = s.run(*o);
    std::printf("| %s | %zu | %.1f | %llu | %llu | %llu | %llu | %llu | %.1f | %d | %s |\n",
                r.scenario.c_str(), r.clients, r.seconds,
                static_cast<unsigned long long>(r.tally.sent),
                static_cast<unsigned long long>(r.tally.delivered),
                static_cast<unsigned long long>(r.tally.lost),
                static_cast<unsigned long long>(r.tally.reordered),
                static_cast<unsigned long long>(r.tally.cut), r.hwm_mib, r.fds,
                r.failures.empty() ? "ok" : "FAILED");
    std::fflush(stdout);
    for (const auto& n : r.notes) notes.push_back(std::string(s.key) + ": " + n);
    for (const auto& f : r.failures) std::fprintf(stderr, "%s: FAILED: %s\n", s.key, f.c_str());
    failed += !r.failures.empty();
  }
  for (const auto& n : notes) std::printf("%s\n", n.c_str());
  std::printf("load average after: %s\n", LoadAverage().c_str());
  return failed == 0 ? 0 : 1;
}
