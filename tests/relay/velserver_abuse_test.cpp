// The real velserver against its own users: what one pupil with a socket and time on his hands
// can try on the room, and the room still working for the others afterwards.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console_log.h"
#include "protocol/frame_protocol.h"
#include "relay_core.h"
#include "text/ansi.h"
#include "velserver_harness.h"

namespace vel {
namespace {

using namespace relay_test;

using Velserver = RoomTest<Room::kProtected>;

// Two good clients, from addresses of their own, still talk through the server.
void ExpectStillServing(std::uint16_t port) {
  Client x(port, 0, "127.0.9.1"), y(port, 0, "127.0.9.2");
  ASSERT_TRUE(x.SendFrame(NameAnnouncementBody("X")));
  ASSERT_TRUE(x.SendFrame("X: still there?"));
  EXPECT_EQ(y.NextLine(10s), "X: still there?");
}

// A thousand connections each ask for the full text after a new public line (so that each answer
// is of another conversation) and never read: the answers share the conversation's memory.
TEST(VelserverAbuse, FullTextAskersThatNeverReadStayInsideTheBound) {
  TempDir dir;
  WriteLongHistory(dir);
  // flood control off: the test's own writer sends a thousand lines quickly
  Server server(dir, {"--flood-lines", "0", "--flood-bytes", "0"});
  ASSERT_NE(server.port(), 0) << server.Log();
  rlimit lim{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur < 2200) GTEST_SKIP() << "needs 2200 descriptors";

  Client writer(server.port(), 0, "127.0.8.1"), echo(server.port(), 0, "127.0.8.2");
  Join(writer, "W");
  constexpr int kAskers = 1000;
  std::vector<std::unique_ptr<Client>> askers;
  for (int i = 0; i < kAskers; ++i) {
    // sixty from each address, as sixteen computers of a classroom would
    const std::string from = "127.0.7." + std::to_string(1 + i / 60);
    askers.push_back(std::make_unique<Client>(server.port(), 4096, from));
    ASSERT_TRUE(askers.back()->ok());
  }
  for (int i = 0; i < kAskers; ++i) {
    const std::string line = "W: new line " + std::to_string(i);
    ASSERT_TRUE(writer.SendFrame(line));
    ASSERT_EQ(echo.NextLine(10s), line);  // the server has it: the next answer differs
    ASSERT_TRUE(askers[static_cast<std::size_t>(i)]->SendFrame(FullTextRequestBody()));
    writer.Drain();
    writer.frames().clear();
  }
  ASSERT_TRUE(writer.SendFrame("W: marker"));
  ASSERT_EQ(echo.NextLine(10s), "W: marker");
  EXPECT_TRUE(server.WaitForLog("запросил полный текст", 1s));
  const Resident r = ResidentOf(server.pid());
#if defined(__SANITIZE_ADDRESS__)
  // the sanitizer's shadow memory and its quarantine of freed blocks (up to 256 MiB of them, so
  // the more buffers the server gives back, the more it holds) count as resident too
  constexpr double kPeakBound = 224;
#else
  constexpr double kPeakBound = 64;
#endif
  EXPECT_LT(r.peak, kPeakBound) << "resident now " << r.now << " MiB";
  RecordProperty("velserver_peak_mib", std::to_string(r.peak));
  ExpectStillServing(server.port());
}

// One participant sends as fast as he can: he is held to the room's rate, nothing he sent is lost
// or reordered, and the others' lines go through meanwhile.
TEST_F(Velserver, AFlooderIsHeldBackWhileTheOthersTalk) {
  Client flooder(server_.port(), 0, "127.0.6.1"), honest(server_.port(), 0, "127.0.6.2");
  Client reader(server_.port(), 0, "127.0.6.3");
  Join(flooder, "F");
  Join(honest, "H");
  Join(reader, "R");
  constexpr int kLines = 100;
  std::string flood;
  for (int i = 0; i < kLines; ++i) AppendFrame(flood, "F: " + std::to_string(i));
  const auto start = SteadyClock::now();
  ASSERT_TRUE(flooder.Send(flood));
  // the burst comes through at once, the rest at ten a second; an honest line overtakes them
  std::vector<std::string> got;
  for (int i = 0; i < 25; ++i) {
    auto line = reader.NextLine(10s);
    ASSERT_TRUE(line);
    got.push_back(*line);
  }
  ASSERT_TRUE(honest.SendFrame("H: hello"));
  const auto sent_at = SteadyClock::now();
  bool honest_seen = false;
  while (!honest_seen) {
    auto line = reader.NextLine(10s);
    ASSERT_TRUE(line);
    if (*line == "H: hello") honest_seen = true;
    else got.push_back(*line);
  }
  EXPECT_LT(SteadyClock::now() - sent_at, 3s) << "the honest line did not wait for the flood";
  EXPECT_LT(got.size(), static_cast<std::size_t>(kLines)) << "the flood was not held back";
  while (got.size() < static_cast<std::size_t>(kLines)) {
    auto line = reader.NextLine(15s);
    ASSERT_TRUE(line) << got.size() << " lines came";
    got.push_back(*line);
  }
  for (int i = 0; i < kLines; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], "F: " + std::to_string(i));
  // 29 in the burst (the name took one), then ten a second
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  EXPECT_GT(seconds, (kLines - 30) / 10.0 - 1.0);
  EXPECT_EQ(CountInLog(server_, "не успевает читать"), 0) << server_.Log();
}

// Lines "A<n>: <k> xxx…" (private ones after a ":") of each sender come in order without a gap,
// from 0 on.
void ExpectInOrderPerSender(const std::vector<std::string>& lines, const std::string& who) {
  std::map<std::string, int> next;
  for (std::string_view v : lines) {
    if (v.starts_with(':')) v.remove_prefix(1);
    if (!v.starts_with('A')) continue;
    const std::string l(v);
    const auto colon = l.find(": ");
    const std::string sender = l.substr(0, colon);
    const int k = std::atoi(l.c_str() + colon + 2);
    EXPECT_EQ(k, next[sender]) << who << ": " << sender << " out of order or a line lost";
    next[sender] = k + 1;
  }
}

// One computer bursting 64 KB lines from many connections at once (public lines to everybody,
// or private lines at one reader) cuts no honest reader: a desktop client reading at full speed
// and readers at 500 KB/s and 1 MB/s get every line relayed, in order, while it goes on. Nor do
// eight computers bursting together, megabytes at once: a reader is bounded by how long it stays
// behind the room, not by what one pass gives it.
TEST_F(Velserver, ABurstFromOneComputerCutsNoHonestReader) {
  const struct {
    const char* what;
    int connections;
    int computers;
    int lines_each;
    bool at_the_slow_reader;  // private lines to it, else public lines
    double slow_rate;
  } cases[] = {
      {"60 connections, two public lines each", 60, 1, 2, false, 500e3},
      {"16 connections, two private lines each at a reader of 1 MB/s", 16, 1, 2, true, 1e6},
      {"8 computers of 8 connections, a public line each", 64, 8, 1, false, 500e3},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tag = std::to_string(round);
    Client anna(server_.port(), 0, "127.0.1.1"), bob(server_.port(), 0, "127.0.1.2");
    PacedReader slow(server_.port(), "127.0.1.3", c.slow_rate);
    Join(anna, "Anna" + tag);
    Join(bob, "Bob" + tag);
    const std::int16_t slow_number = Join(slow.client(), "Slow" + tag);
    std::vector<std::unique_ptr<Client>> burst;
    for (int i = 0; i < c.connections; ++i) {
      const int computer = round * 10 + i % c.computers + 1;
      burst.push_back(
          std::make_unique<Client>(server_.port(), 0, "127.0.9." + std::to_string(computer)));
      Join(*burst.back(), "A" + std::to_string(i));
    }
    slow.Start();
    for (int i = 0; i < c.connections; ++i) {
      const std::string name = "A" + std::to_string(i);
      std::string frames;
      for (int k = 0; k < c.lines_each; ++k) {
        const std::string text = std::to_string(k) + " " + std::string(60000, 'x');
        AppendFrame(frames, c.at_the_slow_reader ? PrivateLineBody(slow_number, name, text)
                                                 : PublicLineBody(name, text));
      }
      ASSERT_TRUE(burst[static_cast<std::size_t>(i)]->Send(frames));
    }
    // the burst is relayed as the computer's budget allows; once the slow reader has some of
    // it, an honest line follows and must reach both readers behind what came before it
    std::vector<std::string> annas;
    const std::string marker = "Bob" + tag + ": still here";
    bool marker_sent = false;
    const auto start = SteadyClock::now();
    for (int i = 0; i < 200000 && SteadyClock::now() - start < 90s; ++i) {
      slow.Pump();
      if (!anna.Drain()) break;
      for (auto& f : anna.frames()) {
        if (ClassifyReceivedFrame(f).kind != ReceivedKind::kParticipantList) annas.push_back(f);
      }
      anna.frames().clear();
      for (auto& b : burst) {  // the burst's own connections read, as readers of the room
        b->Drain();
        b->frames().clear();
      }
      const auto& slows = slow.lines();
      if (!marker_sent && slows.size() >= 4) {
        ASSERT_TRUE(bob.SendFrame(marker));
        marker_sent = true;
      }
      const bool anna_done = std::find(annas.begin(), annas.end(), marker) != annas.end();
      const bool slow_done = std::find(slows.begin(), slows.end(), marker) != slows.end();
      if (anna_done && slow_done) break;
      std::this_thread::sleep_for(2ms);
    }
    EXPECT_NE(std::find(annas.begin(), annas.end(), marker), annas.end()) << server_.Log();
    EXPECT_NE(std::find(slow.lines().begin(), slow.lines().end(), marker), slow.lines().end())
        << server_.Log();
    ExpectInOrderPerSender(annas, "Anna");
    ExpectInOrderPerSender(slow.lines(), "Slow");
    if (!c.at_the_slow_reader) {  // both read the same room
      const auto until = [&](const std::vector<std::string>& v) {
        return std::vector<std::string>(v.begin(), std::find(v.begin(), v.end(), marker));
      };
      EXPECT_EQ(until(annas).size(), until(slow.lines()).size());
      EXPECT_TRUE(until(annas) == until(slow.lines())) << "the two readers saw different rooms";
    }
    EXPECT_EQ(CountInLog(server_, "«Anna" + tag + "» отключён"), 0) << server_.Log();
    EXPECT_EQ(CountInLog(server_, "«Slow" + tag + "» отключён"), 0) << server_.Log();
    ++round;
  }
}

// Connections that never say a word: one address holds 64 of the server's places at most, and
// keeps only a few of them past the name deadline (here 3 s), each of the others told why; a
// slowloris ends at the same deadline.
TEST(VelserverAbuse, SilentConnectionsCannotFillTheRoom) {
  TempDir dir;
  Server server(dir, {"--name-deadline", "3"});
  ASSERT_NE(server.port(), 0) << server.Log();
  std::vector<std::unique_ptr<Client>> silent;
  for (int i = 0; i < 200; ++i) silent.push_back(std::make_unique<Client>(server.port()));
  ASSERT_TRUE(server.WaitForLog("с адреса 127.0.0.1 их уже 64"));
  ExpectStillServing(server.port());  // from other addresses

  Client slowloris(server.port(), 0, "127.0.5.1");
  const auto start = SteadyClock::now();
  bool closed = false;
  for (int i = 0; i < 40 && !closed; ++i) {
    closed = !slowloris.Send("S") || slowloris.WaitClosed(250ms);
  }
  EXPECT_TRUE(closed) << "one byte at a time never ends";
  EXPECT_LT(SteadyClock::now() - start, 9s);
  EXPECT_TRUE(server.WaitForLog("не назвал себя за 3 с и не дослал кадр", 10s));
  ASSERT_TRUE(server.WaitForLog("соединений без имени с адреса 127.0.0.1 уже 5", 10s));
  // the first 60 let in are told and closed, the last few read on
  const std::string told = ":" + std::string("Сервер: соединение без имени закрыто: за 3 с не "
                                             "названо имя, а соединений без имени с вашего адреса "
                                             "уже 64"_ansi);
  std::optional<std::string> line = silent.front()->NextLine(10s);  // the room's lines, then why
  for (int i = 0; i < 10 && line && *line != told; ++i) line = silent.front()->NextLine(10s);
  EXPECT_EQ(line, told);
  for (std::size_t i = 0; i < 64 - relay::kUnnamedPerAddress; ++i) {
    EXPECT_TRUE(silent[i]->WaitClosed(10s)) << i;
  }
  for (std::size_t i = 64 - relay::kUnnamedPerAddress; i < 64; ++i) {
    EXPECT_FALSE(silent[i]->WaitClosed(100ms)) << i;
  }
  // their places are free again
  Client back(server.port());
  Join(back, "Back");
  ASSERT_TRUE(back.SendFrame("Back: hi"));
  EXPECT_EQ(back.NextLine(), "Back: hi");
}

// A name belongs to whoever holds it: a pupil cannot write under the teacher's name from his own
// computer; the teacher's own computer coming back takes it over.
TEST_F(Velserver, ANameIsOnePersons) {
  const std::string teacher(std::string("Учитель"_ansi));
  Client t(server_.port(), 0, "127.0.4.1"), pupil(server_.port(), 0, "127.0.4.2");
  Join(t, teacher);
  ASSERT_TRUE(pupil.SendFrame(NameAnnouncementBody(std::string("учитель "_ansi))));
  ASSERT_TRUE(pupil.SendFrame(PublicLineBody(std::string("учитель "_ansi), "Петя дежурный")));
  EXPECT_EQ(pupil.NextLine(), std::string(":Сервер: имя «учитель » уже занято, выберите другое"_ansi));
  Join(pupil, "Petya");  // a free name works as usual
  ASSERT_TRUE(pupil.SendFrame("Petya: ok"));
  EXPECT_EQ(t.NextLine(), "Petya: ok") << "nothing came under the teacher's name before";
  EXPECT_EQ(pupil.NextLine(), "Petya: ok");

  Client again(server_.port(), 0, "127.0.4.1");  // her computer reconnected
  ASSERT_TRUE(again.SendFrame(NameAnnouncementBody(teacher)));
  EXPECT_TRUE(t.WaitClosed());
  ASSERT_TRUE(again.WaitForList(NamesAre({"Petya", teacher})));
  ASSERT_TRUE(again.SendFrame(PublicLineBody(teacher, "снова здесь")));
  EXPECT_EQ(pupil.NextLine(), PublicLineBody(teacher, "снова здесь"));
}

// Twenty connections of one computer flood together: the room relays no more from them than the
// computer's share (twice one connection's: 60 at once, then 20 a second), while a reader and a
// writer on other computers get every line, in order.
TEST_F(Velserver, OneComputersConnectionsShareItsBudget) {
  Client reader(server_.port(), 0, "127.0.6.1"), honest(server_.port(), 0, "127.0.6.2");
  Join(reader, "Reader");
  Join(honest, "Honest");
  std::vector<std::unique_ptr<Client>> flooders;
  for (int f = 0; f < 20; ++f) {
    flooders.push_back(std::make_unique<Client>(server_.port(), 0, "127.0.6.3"));
    Join(*flooders.back(), "F" + std::to_string(f));
  }
  const auto start = SteadyClock::now();
  for (int f = 0; f < 20; ++f) {
    std::string burst;  // each within its own connection's burst of 30
    for (int i = 0; i < 10; ++i) AppendFrame(burst, "F" + std::to_string(f) + ": " + std::to_string(i));
    ASSERT_TRUE(flooders[static_cast<std::size_t>(f)]->Send(burst));
  }
  std::string honest_lines;
  for (int i = 0; i < 5; ++i) AppendFrame(honest_lines, "Honest: " + std::to_string(i));
  ASSERT_TRUE(honest.Send(honest_lines));

  // 100 of the flood: at most 60 at once, the rest at 20 a second, so no sooner than 2 s
  std::vector<int> next(20, 0);
  int flood = 0, honest_seen = 0;
  for (int guard = 0; guard < 1000 && (flood < 100 || honest_seen < 5); ++guard) {
    const auto line = reader.NextLine(30s);
    ASSERT_TRUE(line) << "flood lines " << flood << ", honest " << honest_seen;
    if (line->starts_with("Honest: ")) {
      EXPECT_EQ(*line, "Honest: " + std::to_string(honest_seen++));
      continue;
    }
    const int f = std::stoi(line->substr(1));
    EXPECT_EQ(*line, "F" + std::to_string(f) + ": " + std::to_string(next[static_cast<std::size_t>(f)]++))
        << "in order";
    ++flood;
  }
  EXPECT_GE(SteadyClock::now() - start, 1500ms) << "one computer relayed beyond its share";
  for (auto& f : flooders) EXPECT_FALSE(f->WaitClosed(0ms)) << "held back, not cut";
}

// One computer's lines to the operator full of line breaks, and a reconnect storm, leave the log
// bounded: short lines, line breaks shown as "\r\n", and what is past the address's share
// summarised. (Before: each CR LF a line of its own, 49 MB/s of log from 60 connections.)
TEST_F(Velserver, OneComputerCannotFloodTheLog) {
  const std::size_t log_before = server_.Log().size();
  const auto start = SteadyClock::now();
  std::string breaks;
  for (int i = 0; i < 1000; ++i) breaks += "\r\n";  // within the address's byte budget: 60 at once
  std::vector<std::unique_ptr<Client>> chatty;
  for (int c = 0; c < 8; ++c) {
    chatty.push_back(std::make_unique<Client>(server_.port(), 0, "127.0.7.1"));
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(chatty.back()->SendFrame(ToCompBody(breaks)));
  }
  for (int i = 0; i < 200; ++i) Client storm(server_.port(), 0, "127.0.7.1");  // and gone at once
  Client honest(server_.port(), 0, "127.0.7.2");
  Join(honest, "Honest");
  ASSERT_TRUE(honest.SendFrame("Honest: still here"));
  EXPECT_EQ(honest.NextLine(), "Honest: still here");
  EXPECT_TRUE(server_.WaitForLog("«Honest» представился"));
  chatty.clear();
  bool summarised = false;  // what was left out is counted once the address may log again
  for (int i = 0; i < 40 && !summarised; ++i) {
    Client again(server_.port(), 0, "127.0.7.1");
    summarised = server_.WaitForLog("таких строк с адреса 127.0.7.1", 500ms);
  }
  EXPECT_TRUE(summarised) << server_.Log().substr(server_.Log().size() > 3000 ? server_.Log().size() - 3000 : 0);

  const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  const std::string log = server_.Log().substr(log_before);
  // the address's 20 KB at once and 10 KB a second, each line's time stamp and the honest
  // client's few lines on top: generously bounded
  EXPECT_LT(static_cast<double>(log.size()), 64 * 1024 + 30 * 1024 * seconds)
      << log.size() << " bytes in " << seconds << " s";
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 20 + relay::kMaxLogLine + 3) << line.substr(0, 200);
  }
  EXPECT_NE(log.find("пишет компьютеру: \\r\\n\\r\\n"), std::string::npos);
}

// A lookalike of a held name (a Latin e in a Cyrillic name, a Latin C in «Сервер») is the same
// name; one with a soft hyphen in it is refused outright.
TEST_F(Velserver, ALookalikeNameIsRefused) {
  Client petya(server_.port(), 0, "127.0.4.3"), pupil(server_.port(), 0, "127.0.4.4");
  Join(petya, std::string("Петя"_ansi));
  const std::string latin_e = std::string("П"_ansi) + "e" + std::string("тя"_ansi);
  ASSERT_TRUE(pupil.SendFrame(NameAnnouncementBody(latin_e)));
  EXPECT_EQ(pupil.NextLine(), ":" + std::string("Сервер: имя «"_ansi) + latin_e +
                                  std::string("» уже занято, выберите другое"_ansi));
  const std::string latin_c = "C" + std::string("ервер"_ansi);
  ASSERT_TRUE(pupil.SendFrame(NameAnnouncementBody(latin_c)));
  EXPECT_EQ(pupil.NextLine(), ":" + std::string("Сервер: имя «"_ansi) + latin_c +
                                  std::string("» уже занято, выберите другое"_ansi));
  ASSERT_TRUE(pupil.SendFrame(NameAnnouncementBody(std::string("Пе"_ansi) + "\xAD" + std::string("тя"_ansi))));
  EXPECT_EQ(pupil.NextLine(),
            std::string(":Сервер: имя не принято: в нём невидимый или управляющий знак (0xAD), выберите другое"_ansi));
  Join(pupil, "Vasya");
  ASSERT_TRUE(pupil.SendFrame("Vasya: hi"));
  EXPECT_EQ(petya.NextLine(), "Vasya: hi") << "nothing came under a lookalike name before";
}

// The history's disk runs full (here: a file size limit the test sets on the running server):
// a line the disk took only part of is cut back off, and the lines after the disk has room again
// start on lines of their own.
TEST(VelserverAbuse, AFullDiskLeavesWholeHistoryLines) {
  TempDir dir;
  // a write past the limit is refused (EFBIG) instead of killing the server
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old);
  Server server(dir);
  ::sigaction(SIGXFSZ, &old, nullptr);
  ASSERT_NE(server.port(), 0) << server.Log();
  rlimit small{2000, RLIM_INFINITY};  // the soft limit only, so that it can be raised again
  if (::prlimit(server.pid(), RLIMIT_FSIZE, &small, nullptr) != 0) GTEST_SKIP() << "no prlimit here";

  Client a(server.port());
  Join(a, "A");
  const auto say = [&](int i) {
    const std::string line = "A: line " + std::to_string(i) + " " + std::string(60, '.');
    ASSERT_TRUE(a.SendFrame(line));
    ASSERT_EQ(a.NextLine(), line);
  };
  for (int i = 0; i < 40; ++i) say(i);  // about 3,400 bytes of entries: the disk is full halfway
  EXPECT_TRUE(server.WaitForLog("не удаётся дописать историю"));
  rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_FSIZE, &unlimited, nullptr), 0);
  for (int i = 40; i < 45; ++i) say(i);
  EXPECT_TRUE(server.WaitForLog("история снова записывается"));
  EXPECT_EQ(server.Stop(), 0) << server.Log();

  const std::string file = ReadFile(dir.File("VelServer.tlk"));
  ASSERT_TRUE(file.ends_with("\r\n"));
  const std::regex entry("[0-9]{1,2}:[0-9]{2}:[0-9]{2} [0-9]{2}\\.[0-9]{2}\\.[0-9]{4} A: line ([0-9]+) \\.{60}");
  std::vector<int> numbers;
  for (const std::string& line : testing::CrLfLines(file)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, entry)) << "not a whole entry: " << line;
    numbers.push_back(std::stoi(m[1]));
  }
  ASSERT_GE(numbers.size(), 10u);
  EXPECT_LT(numbers[numbers.size() - 6], 40) << "the lines before the disk was full";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(numbers[numbers.size() - 5 + static_cast<std::size_t>(i)], 40 + i);
}

}  // namespace
}  // namespace vel
