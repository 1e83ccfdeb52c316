// The real velserver, started on a free loopback port with a history file of its own, driven with
// raw sockets as clients (and hostile programs) would drive it: what it does for a room.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>

#include "protocol/frame_protocol.h"
#include "relay_core.h"
#include "text/ansi.h"
#include "velserver_harness.h"

namespace vel {
namespace {

// Windows-1251 text as clients send it.
constexpr std::string_view kMasha = "Маша"_ansi;
constexpr std::string_view kPetya = "Петя"_ansi;
constexpr std::string_view kPetyaLine = "Петя: привет, ёлка №1"_ansi;
constexpr std::string_view kToOperator = "Привет, оператор\r\nвторая строка\x1b[2J"_ansi;
constexpr std::string_view kMore = "ещё"_ansi;
constexpr std::string_view kHello = "привет"_ansi;

using namespace relay_test;

using Velserver = RoomTest<Room::kProtected>;
using TrustedVelserver = RoomTest<Room::kTrusted>;

TEST_F(Velserver, KeepsTheParticipantListInJoinOrder) {
  const std::string masha(kMasha);
  Client a(server_.port());
  // the first in an empty room gets no empty list (its client would keep the recipient box blank
  // for good), but the one with its own name in it
  ASSERT_TRUE(a.SendFrame(NameAnnouncementBody("Petya")));
  const auto first = a.Next();
  ASSERT_TRUE(first);
  const std::int16_t na = ReadParticipantEntries(ClassifyReceivedFrame(*first).payload).at(0).number;
  EXPECT_EQ(*first, ParticipantListBody({{na, "Petya"}}));
  Client b(server_.port());
  EXPECT_EQ(b.Next(), ParticipantListBody({{na, "Petya"}})) << "a newcomer gets the list at once";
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

  // a name cannot break the list's layout (refused, with the server's word why), nor grow
  // without bound
  Client c(server_.port());
  ASSERT_TRUE(c.SendFrame(NameAnnouncementBody("x\r\n5\r\nfake\r\n" + std::string(100, 'n'))));
  EXPECT_EQ(c.NextLine(), std::string(":Сервер: имя не принято: в нём невидимый или управляющий знак (0x0D), выберите другое"_ansi));
  ASSERT_TRUE(c.SendFrame(NameAnnouncementBody("x 5 fake " + std::string(100, 'n'))));
  const std::string safe = "x 5 fake " + std::string(64 - 9, 'n');
  ASSERT_TRUE(a.WaitForList(NamesAre({"Pyotr", masha, safe})));

  a.Close();
  const auto left = b.WaitForList(NamesAre({masha, safe}));
  ASSERT_TRUE(left);
  EXPECT_EQ(left->front().number, nb);
  EXPECT_TRUE(server_.WaitForLog("«Pyotr» отключился"));
}

TEST_F(Velserver, RelaysPublicLinesToEveryoneWithLineBreaksAsBlanks) {
  Client a(server_.port()), b(server_.port()), unnamed(server_.port()), send(server_.port());
  Join(a, std::string(kPetya));
  Join(b, "Masha");
  Join(send, "Send");
  const std::string petya(kPetya);
  const std::vector<std::string> lines = {std::string(kPetyaLine), petya + ": ",
                                          petya + ": x\x02y\r\nsecond half\rthird\nfourth",
                                          petya + ": " + std::string(60000, 'w')};
  std::string batch;
  for (const auto& l : lines) AppendFrame(batch, l);
  ASSERT_TRUE(a.Send(batch));  // many frames in one write
  // a line break would start a line of the sender's choosing on every client
  std::vector<std::string> relayed = lines;
  relayed[2] = petya + ": x\x02y  second half third fourth";
  for (Client* c : {&a, &b, &unnamed, &send}) {
    for (const auto& want : relayed) EXPECT_EQ(c->NextLine(), want);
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

  ASSERT_TRUE(a.SendFrame(PrivateLineBody(nb, "Petya", "psst\r\ntwo lines\nMasha: forged")));
  ASSERT_TRUE(a.SendFrame(PrivateLineBody(na, "Petya", "note to self")));
  ASSERT_TRUE(a.SendFrame(PrivateLineBody(static_cast<std::int16_t>(nb + 1000), "Petya", "nobody")));
  ASSERT_TRUE(a.SendFrame("Send:PriVateabc\r\nPetya: no number"));
  ASSERT_TRUE(a.SendFrame("Petya: marker"));

  EXPECT_EQ(b.NextLine(), ":Petya: psst  two lines Masha: forged");
  EXPECT_EQ(b.NextLine(), "Petya: marker");
  EXPECT_EQ(a.NextLine(), ":Petya: psst  two lines Masha: forged");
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
  // converted for the console on one line, with the line break and escape sequence shown
  EXPECT_TRUE(server_.WaitForLog("«Petya» пишет компьютеру: Привет, оператор\\r\\nвторая строка\\x1B[2J\n"));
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
TEST_F(TrustedVelserver, LogsAFloodOfForgeriesOnceAndCountsThem) {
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
TEST_F(TrustedVelserver, PrivateLinesStayPrivateUnderLoadWhileOthersComeAndGo) {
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
  ASSERT_EQ(lines.size(), 3u) << file;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(std::regex_search(lines[i], entry, std::regex_constants::match_continuous)) << lines[i];
  }
  EXPECT_TRUE(lines[0].ends_with(" Petya: first"));
  EXPECT_TRUE(lines[1].ends_with(" " + cyr));
  EXPECT_TRUE(lines[2].ends_with(" Petya: a  b")) << "one entry, the line break a blank";
  EXPECT_FALSE(lines[0][0] == '0' && lines[0][1] != ':') << "no leading zero in the hour";
  const std::string want = "UnSend:AllText\r\nPetya: first\r\n" + cyr + "\r\nPetya: a  b";
  {
    Server server(dir);
    Client a(server.port());
    ASSERT_TRUE(a.SendFrame(FullTextRequestBody()));
    EXPECT_EQ(a.NextLine(), want);
    EXPECT_EQ(server.Stop(SIGINT), 0);
  }
}

// On Windows the log goes to velserver.log beside the history as well as to the console, the
// last lines of a Ctrl+C stop included; on Linux standard output alone has it.
TEST(VelserverHistory, TheLogFileBesideItHoldsWhatTheConsoleShows) {
  TempDir dir;
  {
    Server server(dir);
    ASSERT_NE(server.port(), 0) << server.Log();
    Client a(server.port());
    Join(a, "Petya");
    ASSERT_TRUE(server.WaitForLog("подключился")) << server.Log();
    EXPECT_EQ(server.Stop(SIGINT), 0);
    EXPECT_TRUE(server.WaitForLog("сервер остановлен")) << server.Log();
  }
  const std::string console = ReadFile(dir.File("velserver.out"));
  if (!testing::VelserverEmulated()) {
    EXPECT_FALSE(dir.Exists("velserver.log"));
    return;
  }
  const std::string file = ReadFile(dir.File("velserver.log"));
  EXPECT_NE(file.find("velserver слушает 127.0.0.1:"), std::string::npos) << file;
  EXPECT_NE(file.find(" подключился (соединений: 1)"), std::string::npos) << file;
  EXPECT_NE(file.find("сервер остановлен"), std::string::npos) << file;
  EXPECT_EQ(file, console);
}

// A start that fails says why in its console; on Windows the log file keeps it too, for a server
// started with no console anyone reads: beside the history, or beside the program when the
// history's folder takes no file. The Linux server keeps no log file.
TEST(VelserverStart, AFailedStartLeavesItsReasonInTheLogFile) {
  const bool windows = testing::VelserverEmulated();
  // a port another program listens on
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &size), 0);
  const std::string taken = std::to_string(ntohs(a.sin_port));

  TempDir dir;
  std::filesystem::create_directory(dir.File("room"));
  std::vector<std::string> command = testing::VelserverCommand(VELSERVER_BINARY);
  if (windows) {  // the program in a folder of the test's own, to find what it leaves beside itself
    std::filesystem::create_directory(dir.File("program"));
    std::filesystem::copy_file(command.back(), dir.File("program/velserver.exe"));
    command.back() = dir.File("program/velserver.exe");
  }
  const struct {
    const char* what;
    std::vector<std::string> options;
    std::string says;
    const char* log_folder;  // where Windows keeps the log
  } cases[] = {
      {"a taken port", {"--port", taken, "--web", "off", "--history", dir.File("room/VelServer.tlk")},
       "velserver: не удаётся слушать 127.0.0.1:" + taken, "room"},
      {"a taken web port", {"--port", "0", "--web", taken, "--history", dir.File("room/VelServer.tlk")},
       "velserver: не удаётся слушать 127.0.0.1:" + taken + " для веб-страницы", "room"},
      {"a history folder that takes no file",
       {"--port", "0", "--web", "off", "--history", dir.File("missing/VelServer.tlk")},
       "teacher.key", "program"},
  };
  const std::string out = dir.File("out.txt");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* folder : {"room", "missing", "program"}) {
      std::filesystem::remove(dir.File(std::string(folder) + "/velserver.log"));
    }
    std::vector<std::string> args = command;
    args.insert(args.end(), {"--listen", "127.0.0.1", "--control", "off"});
    args.insert(args.end(), c.options.begin(), c.options.end());
    const pid_t pid = Server::Spawn(args, out);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(Server::WaitExit(pid, testing::VelserverStartBound()), 1);
    const std::string console = ReadFile(out);
    const std::size_t said = console.find(c.says);
    ASSERT_NE(said, std::string::npos) << console;
    if (!windows) {
      for (const char* folder : {"room", "missing", "program"}) {
        EXPECT_FALSE(dir.Exists(std::string(folder) + "/velserver.log")) << folder;
      }
      continue;
    }
    // the console's line of the reason, as the file has it after its time
    const std::size_t start = console.rfind('\n', said) + 1;
    std::string reason = console.substr(start, console.find('\n', said) - start);
    if (reason.starts_with("velserver: ")) {
      reason = reason.substr(11) + "; сервер не запущен";
    } else {
      reason = reason.substr(reason.find(' ', reason.find(' ') + 1) + 1);  // after the time
    }
    const std::string file = ReadFile(dir.File(std::string(c.log_folder) + "/velserver.log"));
    EXPECT_NE(file.find(" " + reason + "\n"), std::string::npos) << file << "\n---\n" << console;
  }
  ::close(holder);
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

// A reader that stays behind the room for longer than kMaxLag is cut (one that catches up in
// time is not); the others are served throughout.
TEST_F(TrustedVelserver, CutsAReaderThatFallsBehindWithoutSlowingTheOthers) {
  Client sender(server_.port()), reader(server_.port());
  Client sleeper(server_.port(), 4096);  // never reads
  Join(sender, "S");
  Join(reader, "Reader");
  const std::string line = "S: " + std::string(1000, 'l');
  int received = 0;
  int sent = 0;
  bool cut = false;
  const auto end = SteadyClock::now() + relay::kMaxLag + 40s;
  for (int batches = 0; batches < 100000 && !cut && SteadyClock::now() < end; ++batches) {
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
    cut = server_.Log().find("не успевает читать") != std::string::npos;
  }
  EXPECT_TRUE(cut) << "the sleeper was not cut";
  EXPECT_EQ(received, sent) << "the reader kept up and got every line";
  EXPECT_TRUE(sleeper.WaitClosed(20s));
  EXPECT_EQ(CountInLog(server_, "«Reader» отключён"), 0);
  ExpectStillServing(server_.port());
}

TEST_F(TrustedVelserver, SurvivesJunkHalfFramesAndConnectionStorms) {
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

// The help and the operator's errors speak of the control channel the system has: a Unix socket
// on Linux, a named pipe on Windows, where no word of sockets, signals or root is left.
TEST(VelserverHelp, SpeaksOfTheControlChannelThisSystemHas) {
  TempDir dir;
  const std::string out = dir.File("out.txt");
  const bool windows = testing::VelserverEmulated();
  const struct {
    std::vector<std::string> args;
    int status;
    const char* linux_says;
    const char* windows_says;
  } cases[] = {
      {{"--help"}, 0, "управляющий сокет для команд оператора", "канал управления для команд оператора"},
      {{"--help"}, 0, "Ctrl+C или сигнал SIGTERM", "Ctrl+C, Ctrl+Break или закрытие окна"},
      {{"--help"}, 0, "идёт в стандартный вывод", "в окно сервера и в\nфайл velserver.log"},
      {{"--control="}, 2, "нужен путь к сокету или off", "нужен путь канала управления или off"},
      {{"ctl", "--control", dir.File("nobody.sock"), "who"}, 1, "нет сервера на /",
       "нет сервера на канале управления "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    std::vector<std::string> args = testing::VelserverCommand(VELSERVER_BINARY);
    args.insert(args.end(), c.args.begin(), c.args.end());
    const pid_t pid = Server::Spawn(args, out);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(Server::WaitExit(pid, testing::VelserverStartBound()), c.status);
    const std::string said = ReadFile(out);
    EXPECT_NE(said.find(windows ? c.windows_says : c.linux_says), std::string::npos) << said;
    if (!windows) continue;
    for (const char* posix_word : {"сокет", "SIGTERM", "root", "/run/", "текущем каталоге"}) {
      EXPECT_EQ(said.find(posix_word), std::string::npos) << posix_word << " in " << said;
    }
  }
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
      {{"--help"}, 0, "velserver ctl"},
      {{"--bogus"}, 2, "неизвестный параметр"},
      {{"--port", "70000"}, 2, "порт должен быть"},
      {{"--port"}, 2, "нужно значение"},
      {{"--listen", "not-an-address", "--port", "0", "--history", dir.File("h1")}, 1, "не понят"},
      {{"--control="}, 2, "нужен путь к сокету"},
      {{"--listen", "127.0.0.1", "--port", "0", "--history", dir.File("h3"), "--control",
        dir.File("no-such-dir/velserver.sock")},
       1,
       "не удаётся создать управляющий сокет"},
      {{"--listen", "127.0.0.1", "--port", "0", "--history", dir.File("h4"), "--control",
        dir.File(std::string(120, 's'))},
       1,
       "путь к управляющему сокету длиннее"},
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
