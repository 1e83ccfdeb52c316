// The real velserver, started on a free loopback port with a history file of its own, driven with
// raw sockets as clients (and hostile programs) would drive it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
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
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_platform.h"
#include "server/frame_protocol.h"
#include "text/ansi.h"

extern char** environ;

namespace vel {
namespace {

// Windows-1251 text as clients send it.
constexpr std::string_view kMasha = "Маша"_ansi;
constexpr std::string_view kPetya = "Петя"_ansi;
constexpr std::string_view kPetyaLine = "Петя: привет, ёлка №1"_ansi;
constexpr std::string_view kToOperator = "Привет, оператор\r\nвторая строка\x1b[2J"_ansi;
constexpr std::string_view kMore = "ещё"_ansi;
constexpr std::string_view kHello = "привет"_ansi;

using namespace std::chrono_literals;
using testing::TempDir;
using Ms = std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

const std::string T(FrameTerminator);

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// velserver as a child process; its standard output goes to a file the test reads.
class Server {
 public:
  explicit Server(const TempDir& dir, std::vector<std::string> extra = {})
      : log_path_(dir.File("velserver.log")) {
    std::vector<std::string> args = {VELSERVER_BINARY, "--listen", "127.0.0.1", "--port", "0",
                                     "--history", dir.File("VelServer.tlk")};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = Spawn(args, log_path_);
    // the first log line names the port
    const std::regex listening("слушает 127\\.0\\.0\\.1:([0-9]+)");
    const auto end = SteadyClock::now() + 10s;
    while (pid_ > 0 && port_ == 0 && SteadyClock::now() < end) {
      std::smatch m;
      const std::string log = Log();
      if (std::regex_search(log, m, listening)) port_ = static_cast<std::uint16_t>(std::stoi(m[1]));
      else std::this_thread::sleep_for(10ms);
    }
  }
  ~Server() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Starts a program with its output (both streams) in `out_path`; its pid or -1.
  static pid_t Spawn(const std::vector<std::string>& args, const std::string& out_path) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  }

  // Exit status (128 + signal when killed), or -1 while still running after `timeout`.
  static int WaitExit(pid_t pid, Ms timeout) {
    const auto end = SteadyClock::now() + timeout;
    while (SteadyClock::now() < end) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(5ms);
    }
    return -1;
  }

  std::uint16_t port() const { return port_; }
  std::string Log() const { return ReadFile(log_path_); }
  bool Running() const { return ::kill(pid_, 0) == 0 && !exited_; }

  // True when the log holds `text` within `timeout`.
  bool WaitForLog(const std::string& text, Ms timeout = 5s) const {
    const auto end = SteadyClock::now() + timeout;
    while (SteadyClock::now() < end) {
      if (Log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  int Stop(int signal = SIGTERM) {
    ::kill(pid_, signal);
    const int status = WaitExit(pid_, 10s);
    exited_ = status >= 0;
    return status;
  }

 private:
  std::string log_path_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  bool exited_ = false;
};

// One TCP connection to the server, reading frames with the protocol's own splitter.
class Client {
 public:
  explicit Client(std::uint16_t port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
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

int CountInLog(const Server& server, const std::string& text) {
  const std::string log = server.Log();
  int n = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

using List = std::vector<Participant>;

std::vector<std::string> Names(const List& list) {
  std::vector<std::string> names;
  for (const auto& p : list) names.push_back(p.name);
  return names;
}

auto NamesAre(std::vector<std::string> want) {
  return [want](const List& l) { return Names(l) == want; };
}

class Velserver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
      lim.rlim_cur = lim.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &lim);
    }
  }
  void SetUp() override { ASSERT_NE(server_.port(), 0) << server_.Log(); }

  // A connected client that has announced `name` and seen itself in the list; its number.
  std::int16_t Join(Client& c, const std::string& name) {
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

  TempDir dir_;
  Server server_{dir_};
};

TEST_F(Velserver, KeepsTheParticipantListInJoinOrder) {
  const std::string masha(kMasha);
  Client a(server_.port());
  EXPECT_EQ(a.Next(), "UnSend:Names") << "a new connection gets the list at once";

  const std::int16_t na = Join(a, "Petya");
  Client b(server_.port());
  EXPECT_TRUE(b.WaitForList(NamesAre({"Petya"})));
  const std::int16_t nb = Join(b, masha);
  EXPECT_NE(na, nb);
  ASSERT_TRUE(a.WaitForList(NamesAre({"Petya", masha})));

  // a rename keeps the place; an unnamed connection is not listed
  Client watcher(server_.port());
  ASSERT_TRUE(a.SendFrame(NameAnnouncementBody("Pyotr")));
  const auto renamed = b.WaitForList(NamesAre({"Pyotr", masha}));
  ASSERT_TRUE(renamed);
  EXPECT_EQ(*renamed, (List{{na, "Pyotr"}, {nb, masha}}));
  EXPECT_TRUE(watcher.WaitForList(NamesAre({"Pyotr", masha})));

  // a name cannot break the list's layout, nor grow without bound
  Client c(server_.port());
  ASSERT_TRUE(c.SendFrame(NameAnnouncementBody("x\r\n5\r\nfake\r\n" + std::string(100, 'n'))));
  const std::string safe = "x  5  fake  " + std::string(64 - 12, 'n');
  ASSERT_TRUE(a.WaitForList(NamesAre({"Pyotr", masha, safe})));

  a.Close();
  const auto left = b.WaitForList(NamesAre({masha, safe}));
  ASSERT_TRUE(left);
  EXPECT_EQ(left->front().number, nb);
  EXPECT_TRUE(server_.WaitForLog("«Pyotr» отключился"));
}

TEST_F(Velserver, RelaysPublicLinesVerbatimToEveryone) {
  Client a(server_.port()), b(server_.port()), unnamed(server_.port()), send(server_.port());
  Join(a, std::string(kPetya));
  Join(b, "Masha");
  Join(send, "Send");
  const std::string petya(kPetya);
  const std::vector<std::string> lines = {std::string(kPetyaLine), petya + ": ",
                                          petya + ": x\x02y\r\nsecond half",
                                          petya + ": " + std::string(60000, 'w')};
  std::string batch;
  for (const auto& l : lines) AppendFrame(batch, l);
  ASSERT_TRUE(a.Send(batch));  // many frames in one write
  for (Client* c : {&a, &b, &unnamed, &send}) {
    for (const auto& want : lines) EXPECT_EQ(c->NextLine(), want);
  }
  // "Send: " is a public line, not a command: it is what a participant named "Send" writes
  ASSERT_TRUE(send.SendFrame("Send: I am the one named Send"));
  for (Client* c : {&a, &b, &unnamed, &send}) EXPECT_EQ(c->NextLine(), "Send: I am the one named Send");
}

TEST_F(Velserver, DeliversPrivateLinesToTheAddresseeAndEchoesToTheSender) {
  Client a(server_.port()), b(server_.port()), c(server_.port());
  const std::int16_t na = Join(a, "Petya");
  const std::int16_t nb = Join(b, "Masha");
  Join(c, "Kolya");

  ASSERT_TRUE(a.SendFrame(PrivateLineBody(nb, "Petya", "psst\r\ntwo lines")));
  ASSERT_TRUE(a.SendFrame(PrivateLineBody(na, "Petya", "note to self")));
  ASSERT_TRUE(a.SendFrame(PrivateLineBody(static_cast<std::int16_t>(nb + 1000), "Petya", "nobody")));
  ASSERT_TRUE(a.SendFrame("Send:PriVateabc\r\nPetya: no number"));
  ASSERT_TRUE(a.SendFrame("Petya: marker"));

  EXPECT_EQ(b.NextLine(), ":Petya: psst\r\ntwo lines");
  EXPECT_EQ(b.NextLine(), "Petya: marker");
  EXPECT_EQ(a.NextLine(), ":Petya: psst\r\ntwo lines");
  EXPECT_EQ(a.NextLine(), ":Petya: note to self");  // once, not twice
  EXPECT_EQ(a.NextLine(), "Petya: marker");
  EXPECT_EQ(c.NextLine(), "Petya: marker");
}

TEST_F(Velserver, PrintsLinesToTheServerComputerForTheOperatorOnly) {
  Client a(server_.port()), b(server_.port());
  Join(a, "Petya");
  ASSERT_TRUE(a.SendFrame(ToCompBody(std::string(kToOperator))));
  ASSERT_TRUE(a.SendFrame("Petya: marker"));
  EXPECT_EQ(b.NextLine(), "Petya: marker");
  // converted for the console, with the escape sequence defused
  EXPECT_TRUE(server_.WaitForLog("«Petya» пишет компьютеру: Привет, оператор\n"));
  EXPECT_TRUE(server_.WaitForLog("вторая строка?[2J\n"));
}

TEST_F(Velserver, AnswersTheFullTextWithThePublicLinesOnly) {
  Client a(server_.port()), b(server_.port());
  const std::int16_t nb = Join(b, "Masha");
  Join(a, "Petya");
  const std::string cyr = "Petya: " + std::string(kMore);
  ASSERT_TRUE(a.SendFrame("Petya: one"));
  ASSERT_TRUE(a.SendFrame(PrivateLineBody(nb, "Petya", "secret")));
  ASSERT_TRUE(a.SendFrame(cyr));
  ASSERT_TRUE(b.SendFrame(FullTextRequestBody()));
  for (int i = 0; i < 5; ++i) {
    auto line = b.NextLine();
    ASSERT_TRUE(line);
    if (line->starts_with(kUnSendAllText)) {
      EXPECT_EQ(*line, "UnSend:AllText\r\nPetya: one\r\n" + cyr);
      return;
    }
  }
  ADD_FAILURE() << "no full text";
}

TEST_F(Velserver, ReadsFramesSplitAnywhere) {
  Client a(server_.port()), b(server_.port());
  Join(a, "Petya");
  Join(b, "Masha");
  const std::string stream = "Petya: split" + T + "Petya: " + std::string(3000, 's') + T;
  // byte by byte across the first frame, then the rest in uneven pieces
  for (std::size_t i = 0; i < 20; ++i) {
    ASSERT_TRUE(a.Send(stream.substr(i, 1)));
    std::this_thread::sleep_for(1ms);
  }
  for (std::size_t i = 20; i < stream.size(); i += 777) ASSERT_TRUE(a.Send(stream.substr(i, 777)));
  EXPECT_EQ(b.NextLine(), "Petya: split");
  EXPECT_EQ(b.NextLine(), "Petya: " + std::string(3000, 's'));
}

// No connection may make the others' clients show what it is not: each forgery is dropped (the
// connection stays) and logged, and what comes after it still goes through.
TEST_F(Velserver, RefusesForgedFramesBorrowedNamesAndLinesWithoutAName) {
  Client alice(server_.port()), watcher(server_.port());
  const std::int16_t na = Join(alice, "Alice");
  const std::string server_frame = "общая строка, которую клиенты приняли бы за служебную";
  const struct {
    bool named;  // as "Eve"
    std::string frame;
    std::string logged;
  } cases[] = {
      {true, "UnSend:AllText\r\nyou have been wiped", server_frame},
      {true, "UnSend:Names1\r\nfake\r\n", server_frame},
      {true, "UnSend:Names", server_frame},
      {true, ":Alice: fake private", server_frame},
      {true, "UnSend:SomethingNew", server_frame},
      {true, "Alice: hi", "общая строка не от своего имени"},
      {true, PrivateLineBody(na, "Alice", "hi"), "личная строка не от своего имени"},
      {true, "Evelyn: hi", "общая строка не от своего имени"},
      {true, "Eve:no blank", "общая строка не от своего имени"},
      {true, "", "общая строка не от своего имени"},
      {false, "Nobody: hi", "общая строка до объявления имени"},
      {false, PrivateLineBody(na, "Nobody", "hi"), "личная строка до объявления имени"},
      {false, ":Alice: fake private", server_frame},
      {true, "Send:Bogus", "неизвестная команда"},
      {true, "Send:myname lower case", "неизвестная команда"},
      {true, "Send:PriVateabc\r\nEve: no number", "личная строка без номера"},
  };
  int marker = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.frame));
    Client forger(server_.port());
    if (c.named) Join(forger, "Eve");
    ASSERT_TRUE(forger.SendFrame(c.frame));
    const std::string shown = c.frame.substr(0, c.frame.find('\r'));
    EXPECT_TRUE(server_.WaitForLog((c.named ? "«Eve»: " : "") + c.logged + " «" + shown))
        << server_.Log();
    // once refused, the next line is the first the others see; the connection goes on
    const std::string line = "Alice: marker " + std::to_string(++marker);
    ASSERT_TRUE(alice.SendFrame(line));
    for (Client* to : {&alice, &watcher, &forger}) EXPECT_EQ(to->NextLine(), line);
    if (c.named) {
      ASSERT_TRUE(forger.SendFrame("Eve: still here"));
      EXPECT_EQ(watcher.NextLine(), "Eve: still here");
      EXPECT_EQ(alice.NextLine(), "Eve: still here");
    }
  }
}

// A flood of forgeries costs the log one record (with a count of those not recorded) and the
// relay nothing else.
TEST_F(Velserver, LogsAFloodOfForgeriesOnceAndCountsThem) {
  Client eve(server_.port()), watcher(server_.port());
  Join(eve, "Eve");
  std::string flood;
  for (int i = 0; i < 5000; ++i) AppendFrame(flood, i % 2 ? "Alice: forged " + std::to_string(i) : ":Alice: psst");
  AppendFrame(flood, "Eve: after the flood");
  ASSERT_TRUE(eve.Send(flood));
  EXPECT_EQ(watcher.NextLine(), "Eve: after the flood");
  eve.Close();
  ASSERT_TRUE(server_.WaitForLog("(пропущено кадров: 5000)")) << server_.Log();
  EXPECT_EQ(CountInLog(server_, "пропущена"), 1) << server_.Log();
}

// A rename holds for the lines after it in the same stream, public and private alike.
TEST_F(Velserver, ARenameAppliesToTheLinesThatFollowIt) {
  Client alice(server_.port()), eve(server_.port()), watcher(server_.port());
  const std::int16_t na = Join(alice, "Alice");
  Join(eve, "Eve");
  std::string stream;
  for (const std::string& body :
       {std::string("Eve: before"), NameAnnouncementBody("Mallory"), std::string("Mallory: after"),
        std::string("Eve: stale"), PrivateLineBody(na, "Eve", "stale private"),
        PrivateLineBody(na, "Mallory", "private"), std::string("Mallory: marker")}) {
    AppendFrame(stream, body);
  }
  ASSERT_TRUE(eve.Send(stream));  // one write: the server takes it in one read
  for (const auto& want : {"Eve: before", "Mallory: after", "Mallory: marker"}) {
    EXPECT_EQ(watcher.NextLine(), want);
  }
  for (const auto& want : {"Eve: before", "Mallory: after", ":Mallory: private", "Mallory: marker"}) {
    EXPECT_EQ(alice.NextLine(), want);
    EXPECT_EQ(eve.NextLine(), want);
  }
  EXPECT_TRUE(server_.WaitForLog("«Mallory»: общая строка не от своего имени «Eve: stale» пропущена"));
}

// Private lines at speed among several participants while others come and go: each reaches its
// addressee and its sender once, and nobody else.
TEST_F(Velserver, PrivateLinesStayPrivateUnderLoadWhileOthersComeAndGo) {
  constexpr int kTalkers = 5;
  constexpr int kLinesEach = 3000;
  std::vector<std::unique_ptr<Client>> talkers;
  std::vector<std::int16_t> numbers;
  for (int t = 0; t < kTalkers; ++t) {
    talkers.push_back(std::make_unique<Client>(server_.port()));
    numbers.push_back(Join(*talkers.back(), "t" + std::to_string(t)));
  }
  Client bystander(server_.port()), unnamed(server_.port());
  Join(bystander, "Bystander");

  // who writes what to whom, fixed beforehand; every line is unique
  std::vector<std::vector<std::string>> expected(kTalkers);
  std::vector<std::string> plans(kTalkers);
  std::mt19937 rng(7);
  for (int t = 0; t < kTalkers; ++t) {
    const std::string name = "t" + std::to_string(t);
    for (int i = 0; i < kLinesEach; ++i) {
      const int to = static_cast<int>(rng() % kTalkers);
      const std::string text = std::to_string(i) + " to " + std::to_string(to);
      AppendFrame(plans[static_cast<std::size_t>(t)], PrivateLineBody(numbers[static_cast<std::size_t>(to)], name, text));
      const std::string delivered = ":" + name + ": " + text;
      expected[static_cast<std::size_t>(t)].push_back(delivered);
      if (to != t) expected[static_cast<std::size_t>(to)].push_back(delivered);
    }
  }

  // talkers: a thread each, sending in bursts and reading between them
  std::vector<std::vector<std::string>> got(kTalkers);
  std::vector<std::thread> threads;
  for (int t = 0; t < kTalkers; ++t) {
    threads.emplace_back([&, t] {
      Client& c = *talkers[static_cast<std::size_t>(t)];
      auto& mine = got[static_cast<std::size_t>(t)];
      const std::string& plan = plans[static_cast<std::size_t>(t)];
      const auto take = [&] {
        for (auto& f : c.frames()) {
          if (ClassifyReceivedFrame(f).kind == ReceivedKind::kPrivateLine) mine.push_back(std::move(f));
        }
        c.frames().clear();
      };
      // in bursts over about half a second, so that the others come and go meanwhile
      for (std::size_t at = 0; at < plan.size(); at += 2048) {
        if (!c.Send(std::string_view(plan).substr(at, 2048)) || !c.Drain()) return;
        take();
        std::this_thread::sleep_for(5ms);
      }
      const auto end = SteadyClock::now() + 20s;
      while (mine.size() < expected[static_cast<std::size_t>(t)].size() && SteadyClock::now() < end) {
        auto f = c.Next(100ms);
        if (!f) continue;
        c.frames().push_front(std::move(*f));
        c.Drain();
        take();
      }
    });
  }
  // meanwhile others join, write, read a little and leave; half of them never give a name
  std::vector<std::string> churn_private;
  threads.emplace_back([&] {
    const auto end = SteadyClock::now() + 20s;
    for (int k = 0; k < 100 && SteadyClock::now() < end; ++k) {
      Client c(server_.port());
      const std::string name = "c" + std::to_string(k);
      if (k % 2 == 0) {
        c.SendFrame(NameAnnouncementBody(name));
        c.SendFrame(name + ": hello");
        // a forgery now and then, to the talkers, under a talker's name
        c.SendFrame(PrivateLineBody(numbers[static_cast<std::size_t>(k % kTalkers)], "t0", "forged"));
      }
      c.Next(5ms);
      c.Drain();
      for (const auto& f : c.frames()) {
        if (f.starts_with(':')) churn_private.push_back(f);
      }
    }
  });
  for (auto& th : threads) th.join();

  for (int t = 0; t < kTalkers; ++t) {
    SCOPED_TRACE("t" + std::to_string(t));
    auto want = expected[static_cast<std::size_t>(t)];
    auto have = got[static_cast<std::size_t>(t)];
    std::sort(want.begin(), want.end());
    std::sort(have.begin(), have.end());
    EXPECT_EQ(have.size(), want.size());
    EXPECT_TRUE(have == want) << "a private line went astray, twice, or nowhere";
  }
  EXPECT_TRUE(churn_private.empty()) << churn_private.front();
  for (Client* c : {&bystander, &unnamed}) {
    ASSERT_TRUE(c->Drain());
    for (const auto& f : c->frames()) EXPECT_FALSE(f.starts_with(':')) << f;
  }
  EXPECT_TRUE(server_.Running());
}

TEST(VelserverHistory, TheConversationSurvivesARestart) {
  TempDir dir;
  const std::string cyr = "Petya: " + std::string(kHello);
  {
    Server server(dir);
    ASSERT_NE(server.port(), 0);
    Client a(server.port());
    ASSERT_TRUE(a.SendFrame(NameAnnouncementBody("Petya")));  // the lines follow it in the stream
    ASSERT_TRUE(a.SendFrame("Petya: first"));
    ASSERT_TRUE(a.SendFrame(cyr));
    ASSERT_TRUE(a.SendFrame("Petya: a\r\nb"));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(a.NextLine());
    EXPECT_EQ(server.Stop(SIGTERM), 0);
    EXPECT_TRUE(server.WaitForLog("сервер остановлен"));
  }
  const std::string file = ReadFile(dir.File("VelServer.tlk"));
  const std::regex entry("[0-9]{1,2}:[0-9]{2}:[0-9]{2} [0-9]{2}\\.[0-9]{2}\\.[0-9]{4} ");
  const std::vector<std::string> lines = testing::CrLfLines(file);
  ASSERT_EQ(lines.size(), 4u) << file;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(std::regex_search(lines[i], entry, std::regex_constants::match_continuous)) << lines[i];
  }
  EXPECT_TRUE(lines[0].ends_with(" Petya: first"));
  EXPECT_TRUE(lines[1].ends_with(" " + cyr));
  EXPECT_EQ(lines[3], "b");
  EXPECT_FALSE(lines[0][0] == '0' && lines[0][1] != ':') << "no leading zero in the hour";
  const std::string want = "UnSend:AllText\r\nPetya: first\r\n" + cyr + "\r\nPetya: a\r\nb";
  {
    Server server(dir);
    Client a(server.port());
    ASSERT_TRUE(a.SendFrame(FullTextRequestBody()));
    EXPECT_EQ(a.NextLine(), want);
    EXPECT_EQ(server.Stop(SIGINT), 0);
  }
}

TEST(VelserverHistory, ReloadsOnlyTheLastMegabyte) {
  TempDir dir;
  std::string file;
  for (int i = 0; i < 30000; ++i) file += "9:05:07 01.02.2026 line " + std::to_string(i) + " " + std::string(40, '.') + "\r\n";
  dir.Write("VelServer.tlk", file);
  Server server(dir);
  Client a(server.port());
  ASSERT_TRUE(a.SendFrame(FullTextRequestBody()));
  const auto text = a.NextLine();
  ASSERT_TRUE(text);
  const ReceivedFrame f = ClassifyReceivedFrame(*text);
  ASSERT_EQ(f.kind, ReceivedKind::kFullText);
  // whole entries only, without their time, in order, up to the last; as many as a megabyte
  // of the file holds (72 bytes an entry from line 10000 on)
  const std::vector<std::string> lines = testing::CrLfLines(std::string(f.payload));
  ASSERT_FALSE(lines.empty());
  const int first = std::stoi(lines.front().substr(5));
  EXPECT_EQ(static_cast<int>(lines.size()), 30000 - first);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ASSERT_EQ(lines[i], "line " + std::to_string(first + static_cast<int>(i)) + " " + std::string(40, '.'));
  }
  EXPECT_EQ(static_cast<int>(lines.size()), (1 << 20) / 72);
}

// ---- Hostile clients: each loses its own connection at most, the others go on ----

// Two good clients still talk through the server.
void ExpectStillServing(std::uint16_t port) {
  Client x(port), y(port);
  ASSERT_TRUE(x.SendFrame(NameAnnouncementBody("X")));
  ASSERT_TRUE(x.SendFrame("X: still there?"));
  EXPECT_EQ(y.NextLine(), "X: still there?");
}

TEST_F(Velserver, CutsAFrameLongerThan64KiB) {
  Client good(server_.port()), bad(server_.port());
  Join(good, "Good");
  ASSERT_TRUE(bad.Send("Bad: " + std::string(70 * 1024, 'z')));
  EXPECT_TRUE(bad.WaitClosed());
  EXPECT_TRUE(server_.WaitForLog("кадр длиннее 64 КиБ"));
  ASSERT_TRUE(good.SendFrame("Good: fine"));
  EXPECT_EQ(good.NextLine(), "Good: fine");
  ExpectStillServing(server_.port());
}

TEST_F(Velserver, CutsAReaderThatFallsBehindWithoutSlowingTheOthers) {
  Client sender(server_.port()), reader(server_.port());
  Client sleeper(server_.port(), 4096);  // never reads
  Join(sender, "S");
  Join(reader, "Reader");
  const std::string line = "S: " + std::string(1000, 'l');
  int received = 0;
  const int total = 3000;
  const auto end = SteadyClock::now() + 20s;
  for (int sent = 0; sent < total && SteadyClock::now() < end;) {
    std::string batch;
    for (int i = 0; i < 50; ++i) AppendFrame(batch, line);
    ASSERT_TRUE(sender.Send(batch));
    sent += 50;
    // the reader and the sender keep up; the sleeper does not
    while (received < sent && SteadyClock::now() < end) {
      ASSERT_TRUE(sender.Drain());
      ASSERT_TRUE(reader.Drain());
      for (const auto& f : reader.frames()) received += f == line;
      reader.frames().clear();
      sender.frames().clear();
      if (received < sent) std::this_thread::sleep_for(1ms);
    }
  }
  EXPECT_EQ(received, total) << "the reader kept up and got every line";
  EXPECT_TRUE(sleeper.WaitClosed());
  EXPECT_TRUE(server_.WaitForLog("не успевает читать"));
  ExpectStillServing(server_.port());
}

TEST_F(Velserver, SurvivesJunkHalfFramesAndConnectionStorms) {
  Client good(server_.port()), other(server_.port());
  Join(good, "Good");
  Join(other, "Other");

  std::mt19937 rng(4);
  {  // random bytes, terminators among them by chance, then gone
    Client junk(server_.port());
    std::string bytes(200 * 1024, '\0');
    for (char& b : bytes) b = static_cast<char>(rng() % 4 == 0 ? 2 : rng());
    junk.Send(bytes);
  }
  {  // half frames, then gone
    std::vector<std::unique_ptr<Client>> halves;
    for (int i = 0; i < 50; ++i) {
      halves.push_back(std::make_unique<Client>(server_.port()));
      halves.back()->Send("Half: never finished\x02\x01");
    }
  }
  {  // a few hundred connections, some naming themselves, dropped at once
    std::vector<std::unique_ptr<Client>> storm;
    for (int i = 0; i < 300; ++i) {
      storm.push_back(std::make_unique<Client>(server_.port()));
      ASSERT_TRUE(storm.back()->ok());
      if (i % 3 == 0) storm.back()->SendFrame(NameAnnouncementBody("storm" + std::to_string(i)));
    }
  }
  {  // a name changed without end
    Client renamer(server_.port());
    for (int i = 0; i < 40; ++i) renamer.SendFrame(NameAnnouncementBody("r" + std::to_string(i)));
    EXPECT_TRUE(renamer.WaitClosed());
    EXPECT_TRUE(server_.WaitForLog("меняет имя слишком часто"));
  }
  // every one of them gone: a newcomer's first list holds the two good ones only
  const auto end = SteadyClock::now() + 10s;
  while (CountInLog(server_, " отключ") < 352 && SteadyClock::now() < end) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(CountInLog(server_, " отключ"), 352) << server_.Log();
  Client late(server_.port());
  const auto first = late.Next();
  ASSERT_TRUE(first);
  EXPECT_EQ(Names(ReadParticipantEntries(ClassifyReceivedFrame(*first).payload)),
            (std::vector<std::string>{"Good", "Other"}));

  ASSERT_TRUE(good.SendFrame("Good: after the storm"));
  std::optional<std::string> line;
  for (int i = 0; i < 1000; ++i) {  // junk may have come through as public lines before
    line = other.NextLine();
    if (!line || *line == "Good: after the storm") break;
    EXPECT_FALSE(line->starts_with("Half:")) << "an unfinished frame is never relayed";
  }
  EXPECT_EQ(line, "Good: after the storm");
  ExpectStillServing(server_.port());
  EXPECT_TRUE(server_.Running());
}

TEST(VelserverCommandLine, ExplainsAndRefuses) {
  TempDir dir;
  const std::string out = dir.File("out.txt");
  const struct {
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {{"--help"}, 0, "--history ФАЙЛ"},
      {{"--bogus"}, 2, "неизвестный параметр"},
      {{"--port", "70000"}, 2, "порт должен быть"},
      {{"--port"}, 2, "нужно значение"},
      {{"--listen", "not-an-address", "--port", "0"}, 1, "не понят"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    std::vector<std::string> args = {VELSERVER_BINARY};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const pid_t pid = Server::Spawn(args, out);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(Server::WaitExit(pid, 10s), c.status);
    EXPECT_NE(ReadFile(out).find(c.says), std::string::npos) << ReadFile(out);
  }
  // a port that is taken
  Server first(dir);
  ASSERT_NE(first.port(), 0);
  const pid_t pid = Server::Spawn({VELSERVER_BINARY, "--listen", "127.0.0.1", "--port",
                                   std::to_string(first.port()), "--history", dir.File("h2")},
                                  out);
  EXPECT_EQ(Server::WaitExit(pid, 10s), 1);
  EXPECT_NE(ReadFile(out).find("не удаётся слушать"), std::string::npos);
}

}  // namespace
}  // namespace vel
