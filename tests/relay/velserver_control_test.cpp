// The operator runs the room: the real velserver driven by "velserver ctl" over its control
// socket, with raw sockets as the pupils' clients.

#include <sys/stat.h>
#include <sys/un.h>

#include "text/ansi.h"
#include "velserver_harness.h"

namespace vel::relay_test {
namespace {

std::string Ansi(std::string_view utf8_literal_as_ansi) { return std::string(utf8_literal_as_ansi); }

class VelserverControlTest : public RoomTest<Room::kProtected> {
 protected:
  CtlResult Run(const std::vector<std::string>& args) {
    return Ctl(dir_, server_.control_path(), args);
  }
  // Runs a command that must succeed; what it printed.
  std::string Ok(const std::vector<std::string>& args) {
    const CtlResult r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    return r.out;
  }
};

// The next line that is not a list nor a repeat of `notice` (which comes again when the machine is
// slow enough for the refusal interval to pass).
std::optional<std::string> NextLineBut(Client& c, const std::string& notice) {
  for (int guard = 0; guard < 100; ++guard) {
    auto line = c.NextLine();
    if (!line || *line != notice) return line;
  }
  return std::nullopt;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The socket is the server's user's alone; "who" shows every connection, named or not.
TEST_F(VelserverControlTest, WhoShowsEveryConnection) {
  struct stat st{};
  ASSERT_EQ(::stat(server_.control_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(Ok({"who"}), "соединений нет\n");
  Client anna(server_.port()), silent(server_.port()), bob(server_.port(), 0, "127.0.0.2");
  Join(anna, Ansi("Анна"_ansi));
  Join(bob, "Bob");
  const std::vector<std::string> who = Lines(Ok({"who"}));
  ASSERT_EQ(who.size(), 3u);
  const std::string since = "  с [0-9]{1,2}:[0-9]{2}:[0-9]{2}  строк: 0  может писать";
  EXPECT_TRUE(std::regex_match(who[0], std::regex("#1  «Анна»  127\\.0\\.0\\.1:[0-9]+" + since)))
      << who[0];
  EXPECT_TRUE(std::regex_match(who[1], std::regex("#2  \\(без имени\\)  127\\.0\\.0\\.1:[0-9]+" + since)))
      << who[1];
  EXPECT_TRUE(std::regex_match(who[2], std::regex("#3  «Bob»  127\\.0\\.0\\.2:[0-9]+" + since)))
      << who[2];
  EXPECT_TRUE(server_.WaitForLog("команда оператора: who"));

  // a line sent counts; the operator's command is answered while a silent control connection
  // holds its place
  ASSERT_TRUE(anna.SendFrame(Ansi("Анна: привет"_ansi)));
  ASSERT_TRUE(bob.NextLine().has_value());
  const int idle = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", server_.control_path().c_str());
  ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_NE(Ok({"who"}).find("«Анна»  127.0.0.1:"), std::string::npos);
  EXPECT_NE(Lines(Ok({"who"}))[0].find("строк: 1"), std::string::npos);
  ::close(idle);
}

// A kicked pupil gets the server's word, then the close; his client comes back and is welcome.
TEST_F(VelserverControlTest, KickTellsClosesAndAllowsAReconnect) {
  Client eve(server_.port()), bob(server_.port());
  Join(eve, "Eve");
  Join(bob, "Bob");
  const std::string kicked = Ok({"kick", "eve", "мешает", "на уроке"});
  EXPECT_TRUE(kicked.starts_with("#1 127.0.0.1:") && kicked.ends_with(" «Eve» отключён\n")) << kicked;
  EXPECT_EQ(eve.NextLine(), ":" + Ansi("Сервер: вы отключены от сервера: мешает на уроке"_ansi));
  EXPECT_TRUE(eve.WaitClosed());
  EXPECT_TRUE(bob.WaitForList(NamesAre({"Bob"})).has_value());
  EXPECT_TRUE(server_.WaitForLog("«Eve» отключается оператором: мешает на уроке"));
  EXPECT_TRUE(server_.WaitForLog("«Eve» отключён оператором"));

  Client again(server_.port());
  Join(again, "Eve");
  ASSERT_TRUE(again.SendFrame("Eve: I am back"));
  EXPECT_EQ(bob.NextLine(), "Eve: I am back");
}

// A ban closes the address's connections and refuses it for its minutes; other computers come
// in; "bans" and "unban" work on it. (Its end, by the clock, is a core test.)
TEST_F(VelserverControlTest, BanRefusesTheAddress) {
  Client eve(server_.port(), 0, "127.0.0.2"), bob(server_.port());
  Join(eve, "Eve");
  Join(bob, "Bob");
  EXPECT_EQ(Ok({"ban", "Eve", "30"}), "адрес 127.0.0.2 запрещён на 30 мин., отключено соединений: 1\n");
  EXPECT_EQ(eve.NextLine(), ":" + Ansi("Сервер: вы отключены от сервера"_ansi));
  EXPECT_TRUE(eve.WaitClosed());

  Client refused(server_.port(), 0, "127.0.0.2");
  EXPECT_TRUE(refused.WaitClosed());
  EXPECT_TRUE(server_.WaitForLog("соединение отклонено, адрес 127.0.0.2 запрещён оператором"));
  Client other(server_.port(), 0, "127.0.0.3");
  Join(other, "Other");
  EXPECT_EQ(Ok({"bans"}), "127.0.0.2  ещё 30 мин.\n");

  EXPECT_EQ(Ok({"unban", "127.0.0.2"}), "запрет с адреса 127.0.0.2 снят\n");
  Client back(server_.port(), 0, "127.0.0.2");
  Join(back, "Eve");
  EXPECT_EQ(Ok({"bans"}), "запретов нет\n");
}

// On an IPv6 listener that takes IPv4 too, a computer is still its IPv4 address: shown so in
// "who" and the log, and banned by it. (The listener is bound to loopback's IPv4-mapped form:
// the same dual-stack path as "::", without opening the room to the network.)
TEST(VelserverDualStack, AnIpv4BanHoldsOnAnIpv6Listener) {
  TempDir dir;
  Server server(dir, {"--listen", "::ffff:127.0.0.1"});
  ASSERT_NE(server.port(), 0) << server.Log();
  Client eve(server.port(), 0, "127.0.0.2"), bob(server.port());
  Join(eve, "Eve");
  Join(bob, "Bob");
  const CtlResult who = Ctl(dir, server.control_path(), {"who"});
  EXPECT_NE(who.out.find("«Eve»  127.0.0.2:"), std::string::npos) << who.out;
  EXPECT_TRUE(server.WaitForLog(" 127.0.0.2:")) << server.Log();
  EXPECT_EQ(server.Log().find("::ffff:127.0.0.2"), std::string::npos) << server.Log();

  const CtlResult ban = Ctl(dir, server.control_path(), {"ban", "127.0.0.2", "30"});
  EXPECT_EQ(ban.out, "адрес 127.0.0.2 запрещён на 30 мин., отключено соединений: 1\n") << ban.err;
  EXPECT_TRUE(eve.WaitClosed());
  Client refused(server.port(), 0, "127.0.0.2");
  EXPECT_TRUE(refused.WaitClosed()) << "a new connection of the banned computer is served";
  EXPECT_TRUE(server.WaitForLog("соединение отклонено, адрес 127.0.0.2 запрещён оператором"));
  EXPECT_EQ(Ctl(dir, server.control_path(), {"unban", "::ffff:127.0.0.2"}).out,
            "запрет с адреса 127.0.0.2 снят\n");
  ASSERT_TRUE(bob.SendFrame("Bob: still here"));
  EXPECT_EQ(bob.NextLine(), "Bob: still here");
}

// A muted pupil still reads the room; his lines go nowhere and he is told why, also from a second
// connection of his computer under another name; unmute lifts it.
TEST_F(VelserverControlTest, MuteRefusesLinesUntilUnmute) {
  Client eve(server_.port()), bob(server_.port(), 0, "127.0.0.2");
  Join(eve, "Eve");
  Join(bob, "Bob");
  EXPECT_EQ(Run({"mute", "Eve", "15"}).status, 0);
  const std::string notice = ":" + Ansi("Сервер: вам запрещено писать ещё 15 мин."_ansi);
  EXPECT_EQ(eve.NextLine(), notice);
  ASSERT_TRUE(eve.SendFrame("Eve: can you hear me?"));
  ASSERT_TRUE(eve.SendFrame(PrivateLineBody(2, "Eve", "psst")));
  ASSERT_TRUE(bob.SendFrame("Bob: quiet here"));
  EXPECT_EQ(bob.NextLine(), "Bob: quiet here") << "Eve's lines never came";
  EXPECT_EQ(NextLineBut(eve, notice), "Bob: quiet here") << "Eve still reads";
  EXPECT_TRUE(server_.WaitForLog("«Eve»: общая строка участника, которому запрещено писать"));
  EXPECT_NE(Ok({"who"}).find("«Eve»  127.0.0.1:"), std::string::npos);
  EXPECT_NE(Lines(Ok({"who"}))[0].find("писать запрещено ещё 15 мин."), std::string::npos);

  Client disguise(server_.port());  // his computer again, under another name
  Join(disguise, "Alice");
  ASSERT_TRUE(disguise.SendFrame("Alice: it is not Eve"));
  EXPECT_EQ(disguise.NextLine(), notice);
  ASSERT_TRUE(bob.SendFrame("Bob: still quiet"));
  EXPECT_EQ(bob.NextLine(), "Bob: still quiet") << "Alice's line never came";
  EXPECT_EQ(NextLineBut(eve, notice), "Bob: still quiet");
  disguise.Close();

  EXPECT_EQ(Run({"unmute", "#1"}).status, 0);
  EXPECT_EQ(NextLineBut(eve, notice), ":" + Ansi("Сервер: вам снова можно писать"_ansi));
  ASSERT_TRUE(eve.SendFrame("Eve: thanks"));
  EXPECT_EQ(bob.NextLine(), "Eve: thanks");
}

// The operator's word reaches everybody, unnamed connections too, and stays in the conversation.
TEST_F(VelserverControlTest, SayGoesToEverybodyAndIntoTheFullText) {
  Client anna(server_.port()), silent(server_.port());
  Join(anna, "Anna");
  ASSERT_TRUE(anna.SendFrame("Anna: hello"));
  EXPECT_EQ(anna.NextLine(), "Anna: hello");
  EXPECT_EQ(Ok({"say", "Урок", "окончен"}), "сказано всем: Сервер: Урок окончен\n");
  const std::string said = Ansi("Сервер: Урок окончен"_ansi);
  EXPECT_EQ(anna.NextLine(), said);
  EXPECT_EQ(silent.NextLine(), "Anna: hello");
  EXPECT_EQ(silent.NextLine(), said);

  ASSERT_TRUE(anna.SendFrame(FullTextRequestBody()));
  const auto full = anna.NextLine();
  ASSERT_TRUE(full.has_value());
  EXPECT_TRUE(full->ends_with("Anna: hello\r\n" + said)) << *full;
  EXPECT_EQ(Ok({"history"}), "Anna: hello\nСервер: Урок окончен\n");
  EXPECT_EQ(Ok({"history", "1"}), "Сервер: Урок окончен\n");
  server_.Stop();
  EXPECT_NE(ReadFile(dir_.File("VelServer.tlk")).find(said), std::string::npos);
  EXPECT_FALSE(dir_.Exists("velserver.sock")) << "the socket goes with the server";
}

// Nobody may call himself "Сервер".
TEST_F(VelserverControlTest, TheServersNameIsRefused) {
  Client c(server_.port());
  ASSERT_TRUE(c.SendFrame(NameAnnouncementBody(Ansi("сервер"_ansi))));
  EXPECT_EQ(c.NextLine(), ":" + Ansi("Сервер: имя «сервер» уже занято, выберите другое"_ansi));
}

// Every command that cannot be done exits 1 with the reason on standard error.
// Without --control, `ctl --room PORT` and plain `ctl` go where this system keeps a room's
// channel: on Linux the socket of the velserver@PORT unit, on Windows the pipe the server of that
// port listens on by default.
TEST_F(VelserverControlTest, TheRoomsPortNamesItsChannel) {
  const bool windows = testing::VelserverEmulated();
  const std::string port = std::to_string(server_.port());
  ASSERT_TRUE(server_.WaitForLog("команды оператора принимаются на " + server_.control_path() +
                                 " (velserver ctl)"))
      << server_.Log();
  const struct {
    std::vector<std::string> args;
    int windows_status;  // -1: the answer depends on what else runs on this computer
    std::string linux_names;
    std::string windows_names;
  } cases[] = {
      {{"--room", port, "who"}, 0, "/run/velserver-" + port + "/velserver.sock", ""},
      {{"--room", "9", "who"}, 1, "/run/velserver-9/velserver.sock", "\\\\.\\pipe\\velserver-9:"},
      {{"who"}, -1, "velserver.sock", "\\\\.\\pipe\\velserver-3018"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : c.args[0]);
    const CtlResult r = Ctl(dir_, "", c.args);
    if (windows && c.windows_status == 0) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "соединений нет\n");
    } else if (windows) {
      if (c.windows_status > 0) {
        EXPECT_EQ(r.status, c.windows_status);
      }
      if (r.status != 0) {
        EXPECT_NE(r.err.find(c.windows_names), std::string::npos) << r.err;
      }
      EXPECT_EQ(r.err.find("sock"), std::string::npos) << r.err;
    } else if (c.args.size() > 1) {
      // no velserver@PORT unit runs the test's room
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("нет сервера на " + c.linux_names + ": "), std::string::npos) << r.err;
    } else if (r.status != 0) {
      EXPECT_NE(r.err.find(c.linux_names), std::string::npos) << r.err;
    }
  }
}

TEST_F(VelserverControlTest, FailuresExitOneWithTheReason) {
  Client anna(server_.port()), numbered(server_.port(), 0, "127.0.0.2");
  Join(anna, "Anna");   // #1
  Join(numbered, "#1");  // #2, named like the first one's number
  const std::string long_text(5000, 'x');
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"kick", "Zoe"}, "участника с именем «Zoe» нет"},
      {{"kick", "#9"}, "участника с номером #9 нет"},
      {{"kick", "#1"}, "«#1» подходит к двум соединениям"},
      {{"mute", "Anna"}, "нужно так: mute УЧАСТНИК МИНУТ"},
      {{"mute", "Anna", "скоро"}, "нужно так: mute УЧАСТНИК МИНУТ"},
      {{"ban", "Anna", "1", "2"}, "нужно так: ban"},
      {{"unban", "127.0.0.9"}, "адрес 127.0.0.9 не запрещён"},
      {{"history", "-3"}, "нужно так: history"},
      {{"dance"}, "неизвестная команда «dance»"},
      {{"say", long_text}, "команда длиннее 4096 байт"},
      {{}, "не указана команда"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("(nothing)") : c.args[0]);
    const CtlResult r = Run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
  EXPECT_TRUE(server_.WaitForLog("команда оператора не выполнена: участника с именем «Zoe» нет"));
  // nothing happened to anybody
  ASSERT_TRUE(numbered.SendFrame("#1: still here"));
  EXPECT_EQ(anna.NextLine(), "#1: still here");
  // the two are reachable apart: by a number that is nobody's name, and by the other's number
  EXPECT_EQ(Run({"kick", "#01"}).status, 0);
  EXPECT_EQ(anna.NextLine(), ":" + Ansi("Сервер: вы отключены от сервера"_ansi));

  // a line longer than the server takes, from a client of its own
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", server_.control_path().c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string flood(4097, 'x');  // all of it read before the answer: a clean close
    ::send(fd, flood.data(), flood.size(), MSG_NOSIGNAL);
    std::string answer;
    char buf[4096];
    for (int guard = 0; guard < 1000; ++guard) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) break;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      answer.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    EXPECT_EQ(answer, "error\nкоманда длиннее 4096 байт\n");
  }

  // no server on the socket
  server_.Stop();
  const CtlResult gone = Run({"who"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_NE(gone.err.find("нет сервера на " + server_.control_path()), std::string::npos) << gone.err;
}

// A socket that someone else's server answers on is left alone; a stale one is replaced.
TEST(VelserverControlSocket, ALiveSocketIsNotTakenOverAndAStaleOneIs) {
  TempDir dir;
  Server first(dir);
  ASSERT_NE(first.port(), 0);
  TempDir other;
  const std::string log = other.File("second.log");
  const pid_t second = Server::Spawn({VELSERVER_BINARY, "--listen", "127.0.0.1", "--port", "0",
                                      "--history", other.File("h.tlk"), "--control",
                                      first.control_path()},
                                     log);
  EXPECT_EQ(Server::WaitExit(second, 10s), 1);
  EXPECT_NE(ReadFile(log).find("уже отвечает другой сервер"), std::string::npos) << ReadFile(log);
  EXPECT_EQ(Ctl(dir, first.control_path(), {"who"}).status, 0);

  first.Stop(SIGKILL);  // leaves its socket file behind
  Server again(dir);
  ASSERT_NE(again.port(), 0) << again.Log();
  EXPECT_EQ(Ctl(dir, again.control_path(), {"who"}).status, 0);

  Server off(other, {"--control", "off"});
  ASSERT_NE(off.port(), 0);
  EXPECT_FALSE(other.Exists("velserver.sock"));
}

}  // namespace
}  // namespace vel::relay_test
