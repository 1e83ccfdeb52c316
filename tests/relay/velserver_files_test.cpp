// The server's files and control socket against another local user: a history path that is a
// link, a control socket in a directory anyone may write, a stranger listening where the server
// should.

#include <sys/stat.h>
#include <sys/un.h>

#include "history.h"
#include "velserver_harness.h"

namespace vel::relay_test {
namespace {

// A history file that is a link to a file of the server's user is neither read nor written, and
// the server does not start.
TEST(VelserverFiles, AHistoryThatIsALinkIsRefused) {
  TempDir dir;
  const std::string secret = "12:00:00 01.01.2026 the server user's own file\r\n";
  dir.Write("secret.txt", secret);
  ASSERT_EQ(::symlink(dir.File("secret.txt").c_str(), dir.File("VelServer.tlk").c_str()), 0);
  const std::string log = dir.File("velserver.log");
  const pid_t pid = Server::Spawn(testing::VelserverArgs(VELSERVER_BINARY, dir.path()), log);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(Server::WaitExit(pid, 30s), 1) << ReadFile(log);
  EXPECT_NE(ReadFile(log).find("символическая ссылка"), std::string::npos) << ReadFile(log);
  EXPECT_EQ(ReadFile(log).find("velserver слушает"), std::string::npos) << ReadFile(log);
  EXPECT_EQ(dir.Read("secret.txt"), secret);
}

// A control socket goes only where nobody else may put one of his own: not into a directory
// others may write, unless it is sticky and the server's user's.
TEST(VelserverFiles, TheControlSocketStaysOutOfDirectoriesOthersMayWrite) {
  const struct {
    const char* what;
    mode_t mode;
    bool given;  // --control names the socket; else it goes beside the history by default
    bool served;
  } cases[] = {
      {"anyone may write, given", 0777, true, false},
      {"the group may write, default", 0775, false, false},
      {"sticky and the server's own", 01777, true, true},
      {"the server's own", 0755, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string room = dir.File("room");
    ASSERT_EQ(::mkdir(room.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(room.c_str(), c.mode), 0);
    const std::string socket = room + "/velserver.sock";
    std::vector<std::string> args = testing::VelserverArgs(VELSERVER_BINARY, dir.path());
    args.back() = room + "/VelServer.tlk";  // the history
    if (c.given) args.insert(args.end(), {"--control", socket});
    const std::string log = dir.File("velserver.log");
    const pid_t pid = Server::Spawn(args, log);
    ASSERT_GT(pid, 0);
    if (c.given && !c.served) {
      EXPECT_EQ(Server::WaitExit(pid, 30s), 1) << ReadFile(log);
    } else {
      const auto end = SteadyClock::now() + 30s;
      while (testing::ListeningPort(ReadFile(log)) == 0 && SteadyClock::now() < end) {
        std::this_thread::sleep_for(10ms);
      }
      EXPECT_EQ(Ctl(dir, socket, {"who"}).status, c.served ? 0 : 1);
      ::kill(pid, SIGTERM);
      EXPECT_EQ(Server::WaitExit(pid, 30s), 0);
    }
    const bool refused = ReadFile(log).find("могут писать другие пользователи") != std::string::npos;
    EXPECT_EQ(refused, !c.served) << ReadFile(log);
    struct stat st {};
    EXPECT_FALSE(::lstat(socket.c_str(), &st) == 0 && !c.served);
  }
}

// Another user listening at the socket's path gets no command: "velserver ctl" sees whose program
// answers and says so; unless that user's own socket sits in his own directory nobody else may
// write, as a service's does (root's "velserver ctl" to a service of its own user).
TEST(VelserverFiles, CtlRefusesAnotherUsersSocketOutsideHisOwnDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's program needs root to start";
  const struct {
    const char* what;
    mode_t mode;
    bool his;  // the directory is the other user's
    bool served;
  } cases[] = {
      {"a stranger in a directory anyone may write", 0777, false, false},
      {"a service's user in his own directory", 0755, true, true},
      {"his own directory, but others may write it", 0775, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);  // the stranger reaches his directory
    const std::string room = dir.File("shared");
    ASSERT_EQ(::mkdir(room.c_str(), 0700), 0);
    if (c.his) {
      ASSERT_EQ(::chown(room.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chmod(room.c_str(), c.mode), 0);
    const std::string path = room + "/velserver.sock";
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
      // the other user: listens, says "ready", then tells how many bytes of a command reached him
      ::close(report[0]);
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) ::_exit(4);
      if (::write(report[1], "r", 1) != 1) ::_exit(5);
      pollfd waiting{fd, POLLIN, 0};
      if (::poll(&waiting, 1, 60000) != 1) ::_exit(7);  // nobody came: never left behind
      const int conn = ::accept(fd, nullptr, nullptr);
      // the command line, or nothing when the client goes first; then a server's answer
      std::string got;
      char buf[256];
      for (ssize_t n; got.find('\n') == std::string::npos && (n = ::recv(conn, buf, sizeof buf, 0)) > 0;) {
        got.append(buf, static_cast<std::size_t>(n));
      }
      static constexpr char kAnswer[] = "ok\n#1 mute done\n";
      [[maybe_unused]] const ssize_t w = ::send(conn, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
      ::close(conn);
      const char count = static_cast<char>(std::min<std::size_t>(got.size(), 100));
      if (::write(report[1], &count, 1) != 1) ::_exit(6);
      ::_exit(0);
    }
    ::close(report[1]);
    char ready = 0;
    ASSERT_EQ(::read(report[0], &ready, 1), 1);
    const CtlResult r = Ctl(dir, path, {"mute", "Петя", "10"});
    char received = -1;
    EXPECT_EQ(::read(report[0], &received, 1), 1);
    ::close(report[0]);
    EXPECT_EQ(Server::WaitExit(other, 30s), 0);
    if (c.served) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "#1 mute done\n");
      EXPECT_GT(received, 0);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(r.out.empty()) << r.out;
      EXPECT_NE(r.err.find("программа другого пользователя (uid 65534)"), std::string::npos) << r.err;
      EXPECT_EQ(received, 0);  // not a byte of the command
    }
  }
}

}  // namespace
}  // namespace vel::relay_test

namespace vel::relay_test {
namespace {

// The history file is rotated at its bound: the older half goes to <name>.1 (the one before is
// dropped), and the full text still holds the last lines, across a restart too.
TEST(VelserverFiles, TheHistoryIsRotatedAtItsSize) {
  TempDir dir;
  std::vector<std::string> extra = TrustedRoom();
  extra.insert(extra.end(), {"--history-max", "4096"});
  const auto line = [](int i) { return "Petya: line " + std::to_string(i) + " " + std::string(60, '.'); };
  constexpr int kLines = 200;  // about three bounds' worth
  std::string want = "UnSend:AllText";
  for (int i = 0; i < kLines; ++i) want += "\r\n" + line(i);
  {
    Server server(dir, extra);
    ASSERT_NE(server.port(), 0) << server.Log();
    Client a(server.port());
    Join(a, "Petya");
    for (int i = 0; i < kLines; ++i) {
      ASSERT_TRUE(a.SendFrame(line(i)));
      ASSERT_EQ(a.NextLine(), line(i));  // one line at a time: each written before the next
    }
    ASSERT_TRUE(a.SendFrame(FullTextRequestBody()));
    EXPECT_EQ(a.NextLine(), want);
    EXPECT_EQ(server.Stop(SIGTERM), 0);
  }
  const std::string current = dir.Read("VelServer.tlk"), older = dir.Read("VelServer.tlk.1");
  EXPECT_LT(current.size(), 4096u + 100);
  EXPECT_GE(older.size(), 4096u);
  EXPECT_LT(older.size(), 4096u + 100);
  EXPECT_EQ(older.find(line(0) + "\r\n"), std::string::npos) << "the first .1 was replaced";
  // together the two files end with the last line, each entry whole
  const std::vector<std::string> entries = testing::CrLfLines(older + current);
  ASSERT_FALSE(entries.empty());
  EXPECT_TRUE(entries.back().ends_with(" " + line(kLines - 1)));
  for (const auto& e : entries) EXPECT_NE(e.find(" Petya: line "), std::string::npos) << e;
  {
    Server server(dir, extra);
    ASSERT_NE(server.port(), 0) << server.Log();
    Client a(server.port());
    ASSERT_TRUE(a.SendFrame(FullTextRequestBody()));
    const auto text = a.NextLine();
    ASSERT_TRUE(text.has_value());
    // what the two files hold, oldest first, read from the older file as needed
    std::string held = "UnSend:AllText";
    for (const auto& e : entries) held += "\r\n" + std::string(relay::WithoutHistoryStamp(e));
    EXPECT_EQ(*text, held);
    EXPECT_TRUE(want.ends_with(held.substr(std::string("UnSend:AllText").size())));
  }
}

}  // namespace
}  // namespace vel::relay_test
