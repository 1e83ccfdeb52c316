#pragma once
// The real velserver for tests: started on a free loopback port with a history file of its own,
// and driven with raw sockets as clients (and hostile programs) would drive it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_platform.h"
#include "fakes/velserver_process.h"
#include "protocol/frame_protocol.h"

extern char** environ;

namespace vel::relay_test {

using namespace std::chrono_literals;
using testing::TempDir;
using Ms = std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

// The options that turn off the room's protections against its own users, for tests that need a
// trusted room (floods at full speed, hundreds of connections from one address).
inline std::vector<std::string> TrustedRoom() {
  return {"--flood-lines", "0", "--flood-bytes", "0", "--per-address", "0"};
}

inline const std::string T(FrameTerminator);

inline std::string ReadFile(const std::string& path) { return testing::ReadWholeFile(path); }

// velserver as a child process with a history file of its own in `dir`; its output goes to a
// file the test reads.
class Server : public testing::VelserverProcess {
 public:
  explicit Server(const TempDir& dir, const std::vector<std::string>& extra = {})
      : VelserverProcess(VELSERVER_BINARY, dir.path(), extra),
        control_path_(testing::VelserverEmulated() ? "\\\\.\\pipe\\velserver-" + std::to_string(port())
                                                   : dir.File("velserver.sock")) {}

  // The operator's control channel by default: the socket beside the history file; Windows's
  // pipe of the room's port.
  const std::string& control_path() const { return control_path_; }

  // True when the log holds `text` within `timeout`.
  bool WaitForLog(const std::string& text, Ms timeout = 5s) const {
    const auto end = SteadyClock::now() + timeout;
    while (SteadyClock::now() < end) {
      if (Log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  std::string control_path_;
};

// One TCP connection to the server, reading frames with the protocol's own splitter.
class Client {
 public:
  // `source`: the loopback address to connect from (127.0.0.1 when empty), as another computer
  // of the room would.
  explicit Client(std::uint16_t port, int receive_buffer = 0, const std::string& source = {}) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    if (!source.empty()) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
      ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    const int on = 1;
    if (fd_ >= 0) ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  ~Client() { Close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }  // for a test that reads at its own pace
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  bool SendFrame(std::string_view body) { return Send(std::string(body) + T); }

  // The next frame, or nothing when none comes within `timeout` or the server closed.
  std::optional<std::string> Next(Ms timeout = 5s) {
    const auto end = SteadyClock::now() + timeout;
    while (frames_.empty()) {
      const auto left = std::chrono::duration_cast<Ms>(end - SteadyClock::now());
      if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return std::nullopt;
    }
    std::string f = std::move(frames_.front());
    frames_.pop_front();
    return f;
  }

  // The next frame that is not a participant list.
  std::optional<std::string> NextLine(Ms timeout = 5s) {
    const auto end = SteadyClock::now() + timeout;
    for (int guard = 0; guard < 100000; ++guard) {
      const auto left = std::chrono::duration_cast<Ms>(end - SteadyClock::now());
      auto f = Next(std::max(left, Ms(0)));
      if (!f || ClassifyReceivedFrame(*f).kind != ReceivedKind::kParticipantList) return f;
    }
    return std::nullopt;
  }

  // The first participant list that `accept` takes; earlier lines are kept for NextLine.
  std::optional<std::vector<Participant>> WaitForList(
      const std::function<bool(const std::vector<Participant>&)>& accept, Ms timeout = 5s) {
    const auto end = SteadyClock::now() + timeout;
    std::deque<std::string> lines;
    std::optional<std::vector<Participant>> found;
    for (int guard = 0; guard < 100000 && !found; ++guard) {
      const auto left = std::chrono::duration_cast<Ms>(end - SteadyClock::now());
      auto f = Next(std::max(left, Ms(0)));
      if (!f) break;
      const ReceivedFrame r = ClassifyReceivedFrame(*f);
      if (r.kind != ReceivedKind::kParticipantList) {
        lines.push_back(std::move(*f));
        continue;
      }
      auto list = ReadParticipantEntries(r.payload);
      if (accept(list)) found = std::move(list);
    }
    frames_.insert(frames_.begin(), lines.begin(), lines.end());
    return found;
  }

  // True when the server closes the connection within `timeout`; what comes meanwhile is dropped.
  bool WaitClosed(Ms timeout = 5s) {
    const auto end = SteadyClock::now() + timeout;
    while (SteadyClock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[65536];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;
    }
    return false;
  }

  // Reads whatever is waiting, without blocking; false once the server has closed.
  bool Drain() {
    for (int guard = 0; guard < 10000; ++guard) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) return true;
      if (!ReadSome(0)) return false;
    }
    return true;
  }
  std::deque<std::string>& frames() { return frames_; }

 private:
  bool ReadSome(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    splitter_.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
    std::string_view frame;
    while (splitter_.Next(frame) == FrameSplitter::Event::kFrame) frames_.emplace_back(frame);
    return true;
  }

  int fd_ = -1;
  FrameSplitter splitter_{16u << 20};
  std::deque<std::string> frames_;
};

inline int CountInLog(const Server& server, const std::string& text) {
  const std::string log = server.Log();
  int n = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}


// What "velserver ctl" did: its exit status and what it printed on each stream.
struct CtlResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs "velserver ctl --control SOCKET" + args (without --control when `socket` is empty) and
// waits for it.
inline CtlResult Ctl(const TempDir& dir, const std::string& socket,
                     const std::vector<std::string>& args) {
  std::vector<std::string> argv = testing::VelserverCommand(VELSERVER_BINARY);
  argv.push_back("ctl");
  if (!socket.empty()) argv.insert(argv.end(), {"--control", socket});
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string out = dir.File("ctl.out"), err = dir.File("ctl.err");
  CtlResult r;
  const pid_t pid = Server::Spawn(argv, out, err);
  if (pid < 0) return r;
  r.status = Server::WaitExit(pid, 30s);
  if (r.status < 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  r.out = ReadFile(out);
  r.err = ReadFile(err);
  return r;
}

using List = std::vector<Participant>;

inline std::vector<std::string> Names(const List& list) {
  std::vector<std::string> names;
  for (const auto& p : list) names.push_back(p.name);
  return names;
}

inline auto NamesAre(std::vector<std::string> want) {
  return [want](const List& l) { return Names(l) == want; };
}


// A connected client that has announced `name` and seen itself in the list; its number.
inline std::int16_t Join(Client& c, const std::string& name) {
  EXPECT_TRUE(c.SendFrame(NameAnnouncementBody(name)));
  std::int16_t number = 0;
  const auto list = c.WaitForList([&](const List& l) {
    for (const auto& p : l) {
      if (p.name == name) {
        number = p.number;
        return true;
      }
    }
    return false;
  });
  EXPECT_TRUE(list.has_value()) << name;
  return number;
}

// The server's resident memory now and at its peak, in MiB, from /proc.
struct Resident {
  double now = 0, peak = 0;
};
inline Resident ResidentOf(pid_t pid) {
  Resident r;
  std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    const auto kib = [&] { return std::stod(line.substr(line.find(':') + 1)) / 1024; };
    if (line.starts_with("VmRSS:")) r.now = kib();
    if (line.starts_with("VmHWM:")) r.peak = kib();
  }
  return r;
}

// A megabyte of conversation in the history file of `dir`, for full texts to answer with.
inline void WriteLongHistory(TempDir& dir) {
  std::string history;
  for (int i = 0; i < 16000; ++i) {
    history += "9:05:07 01.02.2026 line " + std::to_string(i) + " " + std::string(50, '.') + "\r\n";
  }
  dir.Write("VelServer.tlk", history);
}

// A reader of the room that takes at most `rate` bytes a second through a small receive buffer,
// as a pupil's slow computer or network does, keeping the frames `keep` takes (all but the lists
// when not told).
class PacedReader {
 public:
  PacedReader(std::uint16_t port, const std::string& source, double rate,
              std::function<bool(std::string_view)> keep = {})
      : client_(port, 16 * 1024, source), rate_(rate), keep_(std::move(keep)) {}
  Client& client() { return client_; }
  // Counts the rate from now on (else from the connection).
  void Start() { start_ = SteadyClock::now(); }
  // Reads what the rate allows by now, without waiting.
  void Pump() {
    const double allowed =
        rate_ * std::chrono::duration<double>(SteadyClock::now() - start_).count();
    if (allowed <= static_cast<double>(taken_)) return;
    std::string buf(std::min<std::size_t>(static_cast<std::size_t>(allowed) - taken_, 65536), '\0');
    const ssize_t got = ::recv(client_.fd(), buf.data(), buf.size(), MSG_DONTWAIT);
    if (got == 0) closed_ = true;
    if (got <= 0) return;
    taken_ += static_cast<std::size_t>(got);
    splitter_.Feed(std::string_view(buf.data(), static_cast<std::size_t>(got)));
    std::string_view frame;
    while (splitter_.Next(frame) == FrameSplitter::Event::kFrame) {
      if (keep_ ? keep_(frame) : ClassifyReceivedFrame(frame).kind != ReceivedKind::kParticipantList) {
        lines_.emplace_back(frame);
      }
    }
  }
  const std::vector<std::string>& lines() const { return lines_; }
  bool closed() const { return closed_; }

 private:
  Client client_;
  double rate_;
  std::function<bool(std::string_view)> keep_;
  SteadyClock::time_point start_ = SteadyClock::now();
  std::size_t taken_ = 0;
  bool closed_ = false;
  FrameSplitter splitter_{16u << 20};
  std::vector<std::string> lines_;
};

enum class Room { kProtected, kTrusted };

// A test with a server of its own: with the room's protections as they are by default, or
// without them.
template <Room kRoom>
class RoomTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
      lim.rlim_cur = lim.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &lim);
    }
  }
  void SetUp() override { ASSERT_NE(server_.port(), 0) << server_.Log(); }

  TempDir dir_;
  Server server_{dir_, kRoom == Room::kTrusted ? TrustedRoom() : std::vector<std::string>{}};
};

}  // namespace vel::relay_test
