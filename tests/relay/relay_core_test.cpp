// The relay's connection handling without sockets, on a clock of the test's own: what needs exact
// time (the log's rate limit) or a look inside the output queues (shared, not copied).

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "history.h"
#include "operator.h"
#include "relay_core.h"
#include "protocol/frame_protocol.h"
#include "text/ansi.h"

namespace vel::relay {
namespace {

using namespace std::chrono_literals;

class FakeHost : public RelayHost {
 public:
  void Log(std::string_view line) override { log.emplace_back(line); }
  std::time_t WallTime() override { return wall_time; }
  void Write(ConnectionId id) override {
    if (stalled || slow.contains(id)) return;  // a socket that takes nothing
    std::size_t offset = 0;
    std::size_t total = 0;
    for (const auto& p : core->Output(id, offset)) {
      received[id] += p.bytes.substr(offset);
      total += p.bytes.size() - offset;
      offset = 0;
    }
    core->Sent(id, total);
  }
  void Drop(ConnectionId id) override { dropped.push_back(id); }
  void PassNeeded() override {}
  void WakeAt(Clock::time_point when) override { wake_at = when; }
  void ResumeReading(ConnectionId id) override { resumed.push_back(id); }

  // The frames `id` was given that are not participant lists.
  std::vector<std::string> Lines(ConnectionId id) {
    FrameSplitter splitter(16u << 20);
    splitter.Feed(received[id]);
    std::vector<std::string> lines;
    std::string_view f;
    while (splitter.Next(f) == FrameSplitter::Event::kFrame) {
      if (ClassifyReceivedFrame(f).kind != ReceivedKind::kParticipantList) lines.emplace_back(f);
    }
    return lines;
  }
  int LogCount(std::string_view text) const {
    int n = 0;
    for (const auto& l : log) n += l.find(text) != std::string::npos;
    return n;
  }

  RelayCore* core = nullptr;
  std::time_t wall_time = 1700000000;
  bool stalled = false;
  std::set<ConnectionId> slow;  // these alone take nothing
  std::vector<std::string> log;
  std::map<ConnectionId, std::string> received;
  std::vector<ConnectionId> dropped;
  std::vector<ConnectionId> resumed;
  Clock::time_point wake_at{};
};

// The room's bounds for a test: none but those the test sets.
RelayLimits Unbounded() {
  RelayLimits l;
  l.max_connections = 100;
  l.per_address = 0;
  l.flood_lines = 0;
  l.flood_bytes = 0;
  return l;
}

class RelayCoreTest : public ::testing::Test {
 protected:
  explicit RelayCoreTest(const RelayLimits& limits = Unbounded()) : core_(host_, history_, limits) {
    host_.core = &core_;
  }

  ConnectionId Open(std::string_view address = "127.0.0.1") {
    const auto id = core_.Open(address, static_cast<std::uint16_t>(++port_), now_);
    EXPECT_TRUE(id.has_value());
    return id.value_or(0);
  }
  void Send(ConnectionId id, std::string_view body) {
    core_.Receive(id, WithTerminator(std::string(body)), now_);
  }

  FakeHost host_;
  History history_{"/nonexistent/relay-core-test.tlk", kConversationBytes};
  RelayCore core_;
  Clock::time_point now_ = Clock::time_point{} + 1h;
  int port_ = 40000;
};

// What may stand in front of ": " in a line is the name exactly as announced, and only a name a
// client could have: the list shows the others under their safe names, but they cannot write.
TEST_F(RelayCoreTest, OnlyNamesAClientCouldHaveMayWrite) {
  const struct {
    std::string name;
    bool writes;
  } cases[] = {
      {"Alice", true},
      {std::string("Петя"_ansi), true},
      {"UnSend", true},  // only its public lines are refused, as "UnSend:..."
      {std::string(kMaxNameBytes, 'n'), true},
      {std::string(kMaxNameBytes + 1, 'n'), false},  // the list shows it cut
      {"", false},
      {"Bob: fake", false},  // its lines would read as Bob's
      {"Eve\r\nBob", false},
      {"tab\tname", false},
  };
  const ConnectionId reader = Open();
  const ConnectionId other = Open();
  Send(other, NameAnnouncementBody("Other"));
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.name));
    const ConnectionId writer = Open();
    Send(writer, NameAnnouncementBody(c.name));
    Send(writer, PrivateLineBody(core_.Number(other), c.name, "private"));
    Send(writer, PublicLineBody(c.name, "public"));
    core_.EndOfPass(now_);
    std::vector<std::string> want_other, want_reader;
    if (c.writes) {
      want_other.push_back(":" + c.name + ": private");
      if (c.name != "UnSend") {
        want_other.push_back(PublicLineBody(c.name, "public"));
        want_reader.push_back(PublicLineBody(c.name, "public"));
      }
    }
    EXPECT_EQ(host_.Lines(other), want_other);
    EXPECT_EQ(host_.Lines(reader), want_reader);
    host_.received.clear();
    core_.Closed(writer, "ушёл");
    core_.EndOfPass(now_);
  }
}

// A flood of forgeries costs the log one line per connection per interval, with the count of the
// ones left out; the total comes when the connection ends.
TEST_F(RelayCoreTest, RefusalsAreLoggedAtMostOncePerIntervalWithACount) {
  const ConnectionId eve = Open();
  Send(eve, NameAnnouncementBody("Eve"));
  std::string flood;
  for (int i = 0; i < 1000; ++i) AppendFrame(flood, "Alice: " + std::to_string(i));
  core_.Receive(eve, flood, now_);
  EXPECT_EQ(host_.LogCount("пропущена"), 1);
  EXPECT_EQ(host_.LogCount("#1 127.0.0.1:40001 «Eve»: общая строка не от своего имени «Alice: 0» пропущена"), 1);

  now_ += kRefusalLogInterval - 1ms;
  Send(eve, ":Alice: private?");
  EXPECT_EQ(host_.LogCount("пропущена"), 1);

  now_ += 1ms;
  Send(eve, "UnSend:Names1\r\nfake\r\n");
  EXPECT_EQ(host_.LogCount("пропущена"), 2);
  EXPECT_EQ(host_.log.back(),
            "#1 127.0.0.1:40001 «Eve»: общая строка, которую клиенты приняли бы за служебную "
            "«UnSend:Names1\\r\\nfake\\r\\n» пропущена "
            "(и ещё пропущено без записи: 1000)");

  core_.Closed(eve, "отключился");
  EXPECT_EQ(host_.log.back(), "#1 127.0.0.1:40001 «Eve» отключился (пропущено кадров: 1002)");
  EXPECT_TRUE(host_.dropped.empty()) << "refusing never cuts";
}

// A frame goes into one buffer that all its recipients share: the public lines of a pass, a list,
// a private line for its addressee and its sender.
TEST_F(RelayCoreTest, RecipientsShareOneCopyOfEachFrame) {
  std::vector<ConnectionId> ids;
  for (int i = 0; i < 5; ++i) {
    ids.push_back(Open());
    Send(ids.back(), NameAnnouncementBody("p" + std::to_string(i)));
  }
  core_.EndOfPass(now_);  // lists out
  now_ += kListInterval;
  Send(ids[0], "p0: one");
  Send(ids[1], "p1: two");
  Send(ids[2], PrivateLineBody(core_.Number(ids[3]), "p2", "psst"));
  const auto queued = [&](ConnectionId id) {
    std::size_t offset = 0;
    std::vector<std::string_view> pieces;
    for (const auto& p : core_.Output(id, offset)) pieces.push_back(p.bytes);
    return pieces;
  };
  const auto first = queued(ids[0]);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], "p0: one" + std::string(FrameTerminator) + "p1: two" + std::string(FrameTerminator));
  for (ConnectionId id : ids) EXPECT_EQ(queued(id).front().data(), first[0].data());
  ASSERT_EQ(queued(ids[2]).size(), 2u);
  ASSERT_EQ(queued(ids[3]).size(), 2u);
  EXPECT_EQ(queued(ids[2])[1].data(), queued(ids[3])[1].data());
  EXPECT_EQ(queued(ids[3])[1], ":p2: psst" + std::string(FrameTerminator));
  EXPECT_EQ(queued(ids[4]).size(), 1u);
}

// A reader left behind by a burst of the room is let catch up for kMaxLag; one still behind then
// is cut, as is one past kMaxUnsentAtAll, or past kMaxUnsent of private lines, at once.
TEST_F(RelayCoreTest, AReaderBehindABurstIsLetCatchUpButNotForever) {
  const ConnectionId talker = Open("10.0.0.1");
  Send(talker, NameAnnouncementBody("T"));
  const ConnectionId reader = Open("10.0.0.2");
  const ConnectionId stuck = Open("10.0.0.3");
  core_.EndOfPass(now_);
  const auto burst = [&](int lines, std::int16_t to = 0) {
    for (int i = 0; i < lines; ++i) {
      const std::string text = std::to_string(i) + " " + std::string(60000, 'x');
      Send(talker, to != 0 ? PrivateLineBody(to, "T", text) : PublicLineBody("T", text));
    }
    core_.EndOfPass(now_);
  };
  host_.slow = {reader, stuck};
  burst(40);  // 2.4 MB
  EXPECT_GT(core_.Unsent(reader), kMaxUnsent);
  EXPECT_TRUE(core_.IsOpen(reader));
  EXPECT_TRUE(core_.IsOpen(stuck));
  EXPECT_EQ(host_.wake_at, now_ + kMaxLag);

  now_ += kMaxLag - 1s;  // the reader catches up in time, the stuck one does not
  host_.slow.erase(reader);
  core_.Writable(reader);
  core_.EndOfPass(now_);
  EXPECT_EQ(core_.Unsent(reader), 0u);
  now_ += 1s;
  core_.Wake(now_);
  core_.EndOfPass(now_);
  EXPECT_TRUE(core_.IsOpen(reader));
  EXPECT_FALSE(core_.IsOpen(stuck));
  EXPECT_EQ(host_.LogCount("не успевает читать: отстаёт дольше 15 с"), 1);

  const ConnectionId hoarder = Open("10.0.0.4");
  host_.slow.insert(hoarder);
  burst(static_cast<int>(kMaxUnsentAtAll / 60000) + 1);
  EXPECT_FALSE(core_.IsOpen(hoarder)) << "past kMaxUnsentAtAll at once";
  EXPECT_TRUE(core_.IsOpen(reader));

  const ConnectionId target = Open("10.0.0.5");
  host_.slow.insert(target);
  burst(static_cast<int>(kMaxUnsent / 60000) + 1, core_.Number(target));
  EXPECT_FALSE(core_.IsOpen(target)) << "private lines past kMaxUnsent at once";
  EXPECT_TRUE(core_.IsOpen(reader));
  EXPECT_EQ(host_.LogCount("не успевает читать"), 3);
}

TEST(RelayNames, CompareWithoutLetterCaseAndTheBlanksAround) {
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {"Petya", "petya", true},
      {std::string("Учитель"_ansi), std::string("УЧИТЕЛЬ"_ansi), true},
      {std::string("Ёжик"_ansi), std::string("ёжик"_ansi), true},
      {std::string("Їжак"_ansi), std::string("їжак"_ansi), true},
      {"  Petya ", "Petya", true},
      {"Pe tya", "Petya", false},
      {std::string("Ежик"_ansi), std::string("Ёжик"_ansi), true},
      {"Petya1", "Petya", false},
      {"Pe   tya", "Pe tya", true},
      // Latin letters that look like Cyrillic ones, lower and capital, are those letters
      {std::string("Пeтя"_ansi), std::string("Петя"_ansi), true},
      {std::string("Cервер"_ansi), std::string("Сервер"_ansi), true},
      {"CEPBEP", std::string("сервер"_ansi), true},
      {"OKCAHA", std::string("Оксана"_ansi), true},
      {"TOMAX", std::string("Томах"_ansi), true},
      {"yp", std::string("ур"_ansi), true},
      {"Bo3", std::string("воз"_ansi), true},
      {"H0", std::string("но"_ansi), true},
      {"Il1", std::string("ііі"_ansi), true},
      {"Ss Jj", std::string("ѕЅ јЈ"_ansi), true},
      // only lookalikes: other letters stay apart
      {"Dima", std::string("Дима"_ansi), false},
      {"u", std::string("и"_ansi), false},
      {"n", std::string("п"_ansi), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(NameKey(c.a) == NameKey(c.b), c.same);
  }
}

// A character nobody sees would make a second «Петя» or «Сервер» that looks like the first.
TEST(RelayNames, InvisibleCharactersAreFound) {
  const struct {
    std::string name;
    std::optional<unsigned char> found;
  } cases[] = {
      {std::string("Петя"_ansi), std::nullopt},
      {std::string("Пе тя"_ansi), std::nullopt},
      {std::string("Пе"_ansi) + "\xAD" + std::string("тя"_ansi), 0xAD},
      {std::string("Сервер"_ansi) + "\xA0", 0xA0},
      {"a\x98", 0x98},
      {"tab\tname", '\t'},
      {"Eve\r\nBob", '\r'},
      {"del\x7F", 0x7F},
      {std::string("ёЁ№"_ansi), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.name));
    EXPECT_EQ(InvisibleInName(c.name), c.found);
  }
}

class RelayRoomTest : public RelayCoreTest {
 protected:
  static RelayLimits Room() {
    RelayLimits l = Unbounded();
    l.max_connections = 4;
    l.per_address = 2;
    l.name_deadline = 60s;
    return l;
  }
  RelayRoomTest() : RelayCoreTest(Room()) {}

  bool Dropped(ConnectionId id) const {
    return std::find(host_.dropped.begin(), host_.dropped.end(), id) != host_.dropped.end();
  }
};

// A name with a character nobody sees is refused with the server's word why; the connection keeps
// the name it had and writes under it.
TEST_F(RelayRoomTest, ANameWithAnInvisibleCharacterIsRefusedWithTheReason) {
  const ConnectionId pupil = Open("10.0.0.2");
  Send(pupil, NameAnnouncementBody("Petya"));
  core_.EndOfPass(now_);
  host_.received.clear();
  const std::string disguised = std::string("Сервер"_ansi) + "\xA0";
  Send(pupil, NameAnnouncementBody(disguised));
  Send(pupil, PublicLineBody(disguised, "fake"));
  Send(pupil, PublicLineBody("Petya", "still me"));
  core_.EndOfPass(now_);
  EXPECT_EQ(host_.Lines(pupil),
            (std::vector<std::string>{
                std::string(":Сервер: имя не принято: в нём невидимый или управляющий знак (0xA0), выберите другое"_ansi),
                "Petya: still me"}));
  EXPECT_EQ(host_.LogCount("имя с невидимым знаком 0xA0"), 1);
}

// A name is one person's: another computer is refused with a word from the server, the same
// computer (a client that reconnected before its old connection was noticed gone) takes it over.
TEST_F(RelayRoomTest, ANameHeldByALiveConnectionIsRefusedElsewhereAndTakenOverFromItsOwnAddress) {
  const std::string teacher(std::string("Учитель"_ansi));
  const std::string pupils_try(std::string(" учитель"_ansi));
  const ConnectionId holder = Open("10.0.0.1");
  Send(holder, NameAnnouncementBody(teacher));
  const ConnectionId pupil = Open("10.0.0.2");
  Send(pupil, NameAnnouncementBody(pupils_try));
  Send(pupil, PublicLineBody(pupils_try, "слушайтесь Петю"));
  core_.EndOfPass(now_);
  EXPECT_EQ(host_.Lines(pupil),
            std::vector<std::string>{std::string(":Сервер: имя « учитель» уже занято, выберите другое"_ansi)});
  EXPECT_TRUE(host_.Lines(holder).empty()) << "the refused name writes nothing";
  EXPECT_EQ(host_.LogCount("имя уже занято участником #1"), 1);

  Send(pupil, NameAnnouncementBody("Petya"));  // a free name works as usual
  Send(pupil, PublicLineBody("Petya", "ok"));
  core_.EndOfPass(now_);
  EXPECT_EQ(host_.Lines(holder).back(), "Petya: ok");

  const ConnectionId again = Open("10.0.0.1");
  Send(again, NameAnnouncementBody(teacher));
  EXPECT_TRUE(Dropped(holder));
  EXPECT_FALSE(core_.IsOpen(holder));
  Send(again, PublicLineBody(teacher, "снова здесь"));
  core_.EndOfPass(now_);
  EXPECT_EQ(host_.Lines(pupil).back(), PublicLineBody(teacher, "снова здесь"));
}

// Silent connections give their slot up first when the server is full, and near full they end at
// the deadline with a word why; one address holds only so many.
TEST_F(RelayRoomTest, SilentConnectionsEndAtTheDeadlineAndMakeRoomFirst) {
  const ConnectionId named = Open("10.0.0.1");
  Send(named, NameAnnouncementBody("Named"));
  const ConnectionId silent1 = Open("10.0.0.2");
  now_ += 1s;
  const ConnectionId silent2 = Open("10.0.0.2");
  const ConnectionId silent3 = Open("10.0.0.3");
  EXPECT_FALSE(core_.Open("10.0.0.2", 1, now_)) << "two from one address at most";
  EXPECT_EQ(core_.open_count(), 4u);
  // full: the oldest without a name makes room
  const auto newcomer = core_.Open("10.0.0.4", 2, now_);
  ASSERT_TRUE(newcomer);
  EXPECT_TRUE(Dropped(silent1));
  EXPECT_TRUE(core_.IsOpen(silent2));

  now_ += 59s;  // the first one's deadline, had it not given up its place
  core_.Wake(now_);
  core_.EndOfPass(now_);
  EXPECT_TRUE(core_.IsOpen(silent2));
  EXPECT_EQ(host_.wake_at, now_ + 1s) << "woken at the next deadline";
  now_ += 1s;
  core_.Wake(now_);
  core_.EndOfPass(now_);
  EXPECT_FALSE(core_.IsOpen(silent2));
  EXPECT_FALSE(core_.IsOpen(silent3));
  EXPECT_TRUE(core_.IsOpen(named));
  EXPECT_FALSE(core_.IsOpen(*newcomer));
  EXPECT_EQ(host_.LogCount("не назвал себя за 60 с, а сервер почти полон"), 3);
  EXPECT_EQ(host_.Lines(silent3),
            std::vector<std::string>{std::string(
                ":Сервер: соединение без имени закрыто: за 60 с не названо имя, а сервер почти полон"_ansi)});
}

// A room of `kTotal` connections, `kPerAddress` from one address (0: any number).
template <std::size_t kTotal, std::size_t kPerAddress>
class RelayLimitedTest : public RelayCoreTest {
 protected:
  static RelayLimits Room() {
    RelayLimits l = Unbounded();
    l.max_connections = kTotal;
    l.per_address = kPerAddress;
    return l;
  }
  RelayLimitedTest() : RelayCoreTest(Room()) {}
};

// At the server's total a newcomer from a computer with few connections gets in: the computer
// holding the most gives up one, its oldest unnamed one first, then its oldest.
using RelayFullTest = RelayLimitedTest<6, 0>;

TEST_F(RelayFullTest, AtTheTotalTheComputerHoldingTheMostGivesUpAPlace) {
  std::vector<ConnectionId> many;  // one computer's: named, named, unnamed, named
  for (int i = 0; i < 4; ++i) {
    many.push_back(Open("10.0.0.1"));
    if (i != 2) Send(many.back(), NameAnnouncementBody("m" + std::to_string(i)));
  }
  const ConnectionId other = Open("10.0.0.2");
  Send(other, NameAnnouncementBody("other"));
  const ConnectionId third = Open("10.0.0.3");
  Send(third, NameAnnouncementBody("third"));
  EXPECT_EQ(core_.open_count(), 6u);

  Open("10.0.0.4");
  EXPECT_FALSE(core_.IsOpen(many[2])) << "the unnamed one of the computer holding the most";
  Open("10.0.0.5");
  EXPECT_FALSE(core_.IsOpen(many[0])) << "then its oldest";
  for (ConnectionId id : {many[1], many[3], other, third}) EXPECT_TRUE(core_.IsOpen(id));
  EXPECT_EQ(host_.LogCount("место отдано соединению с адреса, где их меньше"), 2);
  EXPECT_EQ(core_.open_count(), 6u);
}

// A pupil may read the room before he types his name: past the deadline an unnamed connection
// stays while its address holds few of them and the server has room; the one over the few, one in
// the middle of a frame (a slowloris) and, once the server nears its total, the oldest reader are
// each told why and closed.
using RelayReadersTest = RelayLimitedTest<100, 64>;

TEST_F(RelayReadersTest, ReadersWithoutANameStayWhileThereIsRoom) {
  std::vector<ConnectionId> classroom;  // one computer's readers
  for (std::size_t i = 0; i <= kUnnamedPerAddress; ++i) classroom.push_back(Open("10.0.0.2"));
  const ConnectionId alone = Open("10.0.0.3");
  const ConnectionId slowloris = Open("10.0.0.4");
  core_.Receive(slowloris, "S", now_);
  const ConnectionId talker = Open("10.0.0.9");
  Send(talker, NameAnnouncementBody("T"));
  now_ += 60s;
  core_.Wake(now_);
  Send(talker, "T: hello");
  core_.EndOfPass(now_);

  const std::string told(":Сервер: соединение без имени закрыто: за 60 с не названо имя, а "_ansi);
  EXPECT_EQ(host_.Lines(classroom[0]),
            (std::vector<std::string>{
                "T: hello", told + std::string("соединений без имени с вашего адреса уже 5"_ansi)}))
      << "the oldest of the one too many";
  EXPECT_FALSE(core_.IsOpen(classroom[0]));
  EXPECT_EQ(host_.Lines(slowloris).back(), told + std::string("кадр не дослан"_ansi));
  EXPECT_FALSE(core_.IsOpen(slowloris));
  for (std::size_t i = 1; i < classroom.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(core_.IsOpen(classroom[i]));
    EXPECT_EQ(host_.Lines(classroom[i]), std::vector<std::string>{"T: hello"}) << "reads the room";
  }
  EXPECT_EQ(host_.Lines(alone), std::vector<std::string>{"T: hello"});
  EXPECT_EQ(host_.LogCount("не назвал себя за 60 с, а соединений без имени с адреса 10.0.0.2 уже 5"), 1);
  EXPECT_EQ(host_.LogCount("не назвал себя за 60 с и не дослал кадр"), 1);

  // a reader that names himself later is one of the room
  Send(classroom[1], NameAnnouncementBody("Late"));
  Send(classroom[1], "Late: here");
  core_.EndOfPass(now_);
  EXPECT_EQ(host_.Lines(talker).back(), "Late: here");

  // the server nears its total: each newcomer past it costs the oldest reader its place
  std::vector<ConnectionId> crowd;
  while (core_.open_count() * 10 < 100 * kNearFullTenths - 10) {
    crowd.push_back(Open("10.1." + std::to_string(crowd.size() / 200) + "." +
                         std::to_string(crowd.size() % 200)));
  }
  core_.EndOfPass(now_);
  EXPECT_TRUE(core_.IsOpen(classroom[2]));
  crowd.push_back(Open("10.2.0.1"));
  core_.EndOfPass(now_);
  EXPECT_FALSE(core_.IsOpen(classroom[2]));
  EXPECT_EQ(host_.Lines(classroom[2]).back(),
            std::string(":Сервер: соединение без имени закрыто: сервер почти полон, назовите себя и "
                        "подключитесь снова"_ansi));
  EXPECT_TRUE(core_.IsOpen(classroom[3]));
  EXPECT_TRUE(core_.IsOpen(classroom[1])) << "named";
  EXPECT_EQ(host_.LogCount("без имени, сервер почти полон"), 1);
}

class RelayMemoryTest : public RelayCoreTest {
 protected:
  static constexpr std::size_t kLimit = 1 << 20;
  static RelayLimits Small() {
    RelayLimits l = Unbounded();
    l.memory_limit = kLimit;
    return l;
  }
  RelayMemoryTest() : RelayCoreTest(Small()) {}
};

// The bound holds what comes in, not only what is kept: no read is granted past the room left,
// with no room nobody is read, the end of that pass cuts the one holding the most, and the others
// are read again.
TEST_F(RelayMemoryTest, NothingIsReadPastTheBoundAndTheCutMakesRoom) {
  const ConnectionId hoarder = Open("127.0.0.2");
  const ConnectionId talker = Open("127.0.0.3");
  host_.slow.insert(hoarder);
  Send(hoarder, NameAnnouncementBody("H"));
  Send(talker, NameAnnouncementBody("T"));
  core_.EndOfPass(now_);
  bool full = false;
  for (int i = 0; i < 200 && !full; ++i) {  // 200 lines of 16 KiB would be 3 MiB
    const std::size_t allowed = core_.ReadAllowance(hoarder, now_);
    ASSERT_LE(core_.MemoryInUse(), kLimit);
    ASSERT_LE(allowed, kLimit - core_.MemoryInUse());
    full = allowed == 0;
    // a line that fits what it may send, as a driver reads no more than that
    const std::string text(std::min<std::size_t>(16 * 1024, allowed > 64 ? allowed - 64 : 1), 'x');
    if (!full) Send(hoarder, PrivateLineBody(core_.Number(hoarder), "H", text));
  }
  ASSERT_TRUE(full) << "its private lines to itself fill the room";
  EXPECT_EQ(core_.ReadAllowance(talker, now_), 0u) << "a full room reads nobody";
  core_.EndOfPass(now_);
  EXPECT_TRUE(core_.TakeMemoryLetGo());
  EXPECT_LE(core_.MemoryInUse(), kLimit / 8 * kMemoryLowWaterEighths);
  EXPECT_TRUE(std::any_of(host_.log.begin(), host_.log.end(), [](const std::string& l) {
    return l.find("«H» отключается") != std::string::npos;
  }));
  now_ += 1s;
  core_.Wake(now_);
  core_.EndOfPass(now_);
  EXPECT_NE(std::find(host_.resumed.begin(), host_.resumed.end(), talker), host_.resumed.end());
  EXPECT_GT(core_.ReadAllowance(talker, now_), 0u);
  Send(talker, PublicLineBody("T", "after"));
  core_.EndOfPass(now_);
  const auto lines = host_.Lines(talker);
  EXPECT_EQ(lines.empty() ? "" : lines.back(), "T: after");
}

// A connection cut for memory with a private line half taken: the line is finished so that the
// server's word why is a frame of its own, and nothing comes after that word. One that stopped
// reading gets the rest of that line as blanks, so the line's memory comes back at the cut; one
// still reading gets it as it was.
TEST_F(RelayMemoryTest, TheCutLetsGoOfAHalfTakenLineButTheNoticeStaysWhole) {
  const struct {
    const char* what;
    bool reading;
  } cases[] = {{"stopped reading", false}, {"still reading", true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    FakeHost host;
    History history("/nonexistent/relay-core-test.tlk", kConversationBytes);
    RelayCore core(host, history, Small());
    host.core = &core;
    Clock::time_point now = now_;
    const ConnectionId hoarder = *core.Open("127.0.0.2", 40001, now);
    const ConnectionId talker = *core.Open("127.0.0.3", 40002, now);
    host.slow.insert(hoarder);
    core.Receive(hoarder, WithTerminator(NameAnnouncementBody("H")), now);
    core.Receive(talker, WithTerminator(NameAnnouncementBody("T")), now);
    core.EndOfPass(now);
    const auto take = [&](std::size_t n) {  // its socket takes the first n bytes waiting
      std::size_t offset = 0;
      std::string got;
      for (const auto& p : core.Output(hoarder, offset)) {
        got += p.bytes.substr(offset);
        offset = 0;
      }
      host.received[hoarder] += got.substr(0, n);
      core.Sent(hoarder, std::min(n, got.size()));
    };
    take(std::string::npos);  // the list
    const std::size_t before = core.MemoryInUse();

    const std::string line = PrivateLineBody(core.Number(hoarder), "H", std::string(40000, 'x'));
    core.Receive(hoarder, WithTerminator(line), now);
    core.EndOfPass(now);
    take(1000);
    if (!k.reading) now += 2s;
    bool full = false;
    for (int i = 0; i < 200 && !full; ++i) {  // more lines to itself, as far as it may send
      const std::size_t allowed = core.ReadAllowance(hoarder, now);
      full = allowed == 0;
      const std::string text(std::min<std::size_t>(16 * 1024, allowed > 64 ? allowed - 64 : 1), 'y');
      if (!full) core.Receive(hoarder, WithTerminator(PrivateLineBody(core.Number(hoarder), "H", text)), now);
    }
    ASSERT_TRUE(full) << "its lines fill the room";
    core.EndOfPass(now);
    ASSERT_EQ(host.LogCount("«H» отключается"), 1);
    if (!k.reading) {
      EXPECT_LE(core.MemoryInUse(), before + 1024) << "the notice alone is kept";
    }

    core.Receive(talker, WithTerminator(PublicLineBody("T", "after the cut")), now);
    core.EndOfPass(now);
    host.slow.clear();
    core.Writable(hoarder);
    core.EndOfPass(now);
    const std::string began = ":" + line.substr(line.find("H: "));
    const std::string finished =
        k.reading ? began : began.substr(0, 1000) + std::string(began.size() - 1000, ' ');
    const auto lines = host.Lines(hoarder);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], finished);
    EXPECT_TRUE(lines[1].starts_with(
        ":" + std::string("Сервер: соединение закрыто: память сервера на пределе"_ansi)))
        << lines[1];
    EXPECT_TRUE(std::find(host.dropped.begin(), host.dropped.end(), hoarder) != host.dropped.end())
        << "closed once its last line is out";
  }
}

class RelayFloodTest : public RelayCoreTest {
 protected:
  static RelayLimits Flood() {
    RelayLimits l = Unbounded();
    l.flood_lines = 10;
    l.flood_bytes = 64 * 1024;
    return l;
  }
  RelayFloodTest() : RelayCoreTest(Flood()) {}

  // Passes of the event loop over `span`, waking when the core asked to.
  void RunFor(Clock::duration span) {
    const auto end = now_ + span;
    for (int guard = 0; guard < 100000 && now_ < end; ++guard) {
      now_ = std::min(end, std::max(host_.wake_at, now_ + 1ms));
      core_.Wake(now_);
      core_.EndOfPass(now_);
    }
  }
};

// A sender over its budget is held back: what it sent waits, then comes through in order at the
// room's rate, nothing dropped; its readers are not cut for it.
TEST_F(RelayFloodTest, ASenderOverItsBudgetIsHeldBackNotDropped) {
  const ConnectionId flooder = Open();
  const ConnectionId reader = Open();
  Send(flooder, NameAnnouncementBody("F"));
  std::string flood;
  for (int i = 0; i < 100; ++i) AppendFrame(flood, "F: " + std::to_string(i));
  ASSERT_GT(core_.ReadAllowance(flooder, now_), flood.size());
  core_.Receive(flooder, flood, now_);
  core_.EndOfPass(now_);
  EXPECT_EQ(host_.Lines(reader).size(), 29u) << "a burst of 30 frames, the name one of them";
  EXPECT_GT(core_.HeldBytes(flooder), 0u);
  EXPECT_EQ(core_.ReadAllowance(flooder, now_), 0u) << "not read while it is over";

  RunFor(1s);
  EXPECT_NEAR(static_cast<double>(host_.Lines(reader).size()), 39.0, 1.0) << "ten a second";
  RunFor(10s);
  std::vector<std::string> want;
  for (int i = 0; i < 100; ++i) want.push_back("F: " + std::to_string(i));
  EXPECT_EQ(host_.Lines(reader), want);
  EXPECT_EQ(host_.Lines(flooder), want);
  EXPECT_EQ(core_.HeldBytes(flooder), 0u);
  EXPECT_FALSE(host_.resumed.empty()) << "read again once it is back within its budget";
  EXPECT_GT(core_.ReadAllowance(flooder, now_), 0u);
  EXPECT_TRUE(host_.dropped.empty());
}

class RelayAddressTest : public RelayFloodTest {
 protected:
  static RelayLimits Shared() {
    RelayLimits l = Flood();
    l.per_address = 64;
    return l;
  }
  RelayCore shared_core_{host_, history_, Shared()};
};

// An address that goes quiet after more than its share of the log still gets the count of what
// was left out, once its allowance has room again, not only before its next line; every line
// about it is either written or counted, and the count comes once.
TEST_F(RelayAddressTest, AQuietAddressGetsItsSummaryAtTheNextTick) {
  RelayCore& core = shared_core_;
  host_.core = &core;
  int port = 50000;
  for (int i = 0; i < 400; ++i) {  // 800 lines of 26-64 bytes: past 20 KB at once
    const ConnectionId id = core.Open("10.0.0.9", static_cast<std::uint16_t>(++port), now_).value_or(0);
    core.Closed(id, "ушёл");
    core.EndOfPass(now_);
  }
  const auto summaries = [&] {
    std::vector<std::string> found;
    for (const auto& l : host_.log) {
      if (l.starts_with("и ещё ")) found.push_back(l);
    }
    return found;
  };
  ASSERT_TRUE(summaries().empty()) << "the burst itself is not summarised yet";
  const int written = host_.LogCount("10.0.0.9:");
  ASSERT_LT(written, 800);
  ASSERT_GT(host_.wake_at, now_) << "a tick is asked for the summary";
  ASSERT_LE(host_.wake_at, now_ + 1s);
  now_ = host_.wake_at;
  core.Wake(now_);
  core.EndOfPass(now_);
  ASSERT_EQ(summaries().size(), 1u);
  EXPECT_EQ(summaries()[0], "и ещё " + std::to_string(800 - written) + " таких строк с адреса 10.0.0.9");
  now_ += 10s;
  core.EndOfPass(now_);
  EXPECT_EQ(summaries().size(), 1u) << "the count comes once";
}

// The connections of one computer share twice one connection's budget, held back in turn so that
// each gets its share; another computer's lines go out at once, in order.
TEST_F(RelayAddressTest, OneComputerRelaysTwiceOneConnectionsShare) {
  RelayCore& core = shared_core_;
  host_.core = &core;
  int port = 50000;
  const auto open = [&](std::string_view address) {
    return core.Open(address, static_cast<std::uint16_t>(++port), now_).value_or(0);
  };
  const ConnectionId reader = open("10.0.0.2");
  const ConnectionId honest = open("10.0.0.3");
  core.Receive(honest, WithTerminator(NameAnnouncementBody("H")), now_);
  std::vector<ConnectionId> flooders;
  for (int f = 0; f < 4; ++f) {
    flooders.push_back(open("10.0.0.1"));
    core.Receive(flooders.back(), WithTerminator(NameAnnouncementBody("F" + std::to_string(f))), now_);
  }
  for (int f = 0; f < 4; ++f) {
    std::string flood;
    for (int i = 0; i < 100; ++i) AppendFrame(flood, "F" + std::to_string(f) + ": " + std::to_string(i));
    core.Receive(flooders[static_cast<std::size_t>(f)], flood, now_);
  }
  std::string honest_lines;
  for (int i = 0; i < 5; ++i) AppendFrame(honest_lines, "H: " + std::to_string(i));
  core.Receive(honest, honest_lines, now_);
  core.EndOfPass(now_);
  const auto count = [&](std::string_view prefix) {
    const auto lines = host_.Lines(reader);
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.starts_with(prefix); });
  };
  EXPECT_EQ(count("F"), 60 - 4) << "the address's burst: 60 frames, the names four of them";
  EXPECT_EQ(count("H: "), 5) << "another computer is not held back";

  const auto run_for = [&](Clock::duration span) {
    const auto end = now_ + span;
    for (int guard = 0; guard < 100000 && now_ < end; ++guard) {
      now_ = std::min(end, std::max(host_.wake_at, now_ + 1ms));
      core.Wake(now_);
      core.EndOfPass(now_);
    }
  };
  run_for(5s);
  EXPECT_NEAR(static_cast<double>(count("F")), 56.0 + 100.0, 3.0) << "twenty a second together";
  for (int f = 0; f < 4; ++f) {
    SCOPED_TRACE(f);
    // the burst went to the first two; what is earned after is shared in turn, 25 each
    EXPECT_GE(count("F" + std::to_string(f) + ":"), 24) << "each gets its turn";
  }
  run_for(30s);
  for (int f = 0; f < 4; ++f) {
    std::vector<std::string> want, got;
    const std::string prefix = "F" + std::to_string(f) + ": ";
    for (int i = 0; i < 100; ++i) want.push_back(prefix + std::to_string(i));
    for (const std::string& l : host_.Lines(reader)) {
      if (l.starts_with(prefix)) got.push_back(l);
    }
    EXPECT_EQ(got, want) << "nothing dropped or reordered";
  }
  EXPECT_TRUE(host_.dropped.empty());
}

// A full text is up to a megabyte for a few bytes: one computer gets a few, then one per
// interval; another computer is not affected. A refused asker is told why and when, once until
// his computer may ask again.
TEST_F(RelayAddressTest, FullTextsArePacedPerComputer) {
  RelayCore& core = shared_core_;
  host_.core = &core;
  int port = 50000;
  const std::string told =
      ":Сервер: полный текст разговора даётся одному компьютеру не чаще раза в 5 с; попросите "
      "снова через 5 с."_ansi_string;
  const auto receive = [&](ConnectionId id) {
    core.Receive(id, WithTerminator(std::string(FullTextRequestBody())), now_);
    core.EndOfPass(now_);
    return host_.Lines(id);
  };
  const auto ask = [&](std::string_view address) {
    const ConnectionId id = core.Open(address, static_cast<std::uint16_t>(++port), now_).value_or(0);
    const std::vector<std::string> lines = receive(id);
    if (lines.empty()) return false;
    if (lines.front() != told) return true;
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_EQ(receive(id).size(), 1u) << "told once, not at every refused request";
    return false;
  };
  core.SayToAll("Server: hello");
  core.EndOfPass(now_);
  const struct {
    std::string_view address;
    Clock::duration after;
    bool answered;
  } cases[] = {
      {"10.0.0.1", 0s, true}, {"10.0.0.1", 0s, true}, {"10.0.0.1", 0s, false},
      {"10.0.0.2", 0s, true}, {"10.0.0.1", kFullTextInterval, true}, {"10.0.0.1", 0s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address));
    now_ += c.after;
    EXPECT_EQ(ask(c.address), c.answered);
  }
  EXPECT_EQ(host_.LogCount("запрос полного текста чаще, чем можно с одного адреса"), 2);
}

TEST_F(RelayFloodTest, BytesAreReadAtTheRoomsRate) {
  const ConnectionId sender = Open();
  const std::size_t burst = core_.ReadAllowance(sender, now_);
  EXPECT_EQ(burst, 128u * 1024) << "two seconds' worth at once";
  const std::string frame = WithTerminator(std::string(kMaxFrame - FrameTerminator.size(), 'x'));
  core_.Receive(sender, frame + frame, now_);  // the whole burst
  ASSERT_TRUE(core_.IsOpen(sender));
  EXPECT_EQ(core_.ReadAllowance(sender, now_), 0u);
  RunFor(1s);
  EXPECT_NEAR(static_cast<double>(core_.ReadAllowance(sender, now_)), 64.0 * 1024, 4096.0);
}

// ---- The operator ----

class RelayOperatorTest : public RelayCoreTest {
 protected:
  bool Dropped(ConnectionId id) const {
    return std::find(host_.dropped.begin(), host_.dropped.end(), id) != host_.dropped.end();
  }
  ConnectionId Named(const std::string& name, std::string_view address = "127.0.0.1") {
    const ConnectionId id = Open(address);
    Send(id, NameAnnouncementBody(name));
    return id;
  }
  OperatorResult Run(std::string_view line) { return operator_.Command(line, now_); }

  Operator operator_{core_};
};

// "who" shows every connection in the order they came, the unnamed ones too, with what each has
// said and whether it may write.
TEST_F(RelayOperatorTest, WhoListsEveryConnection) {
  const ConnectionId anna = Named(std::string("Анна"_ansi));
  Open("127.0.0.2");
  const ConnectionId bob = Named("Bob", "127.0.0.3");  // a mute is his computer's
  Send(anna, std::string("Анна: раз"_ansi));
  Send(anna, PrivateLineBody(core_.Number(bob), std::string("Анна"_ansi), "два"));
  Send(bob, "Alice: forged");  // refused: not counted
  ASSERT_TRUE(Run("mute Bob 5").ok);
  const OperatorResult who = Run("who");
  ASSERT_TRUE(who.ok);
  const std::regex want(
      "#1  «Анна»  127\\.0\\.0\\.1:40001  с [0-9]{1,2}:[0-9]{2}:[0-9]{2}  строк: 2  может писать\n"
      "#2  \\(без имени\\)  127\\.0\\.0\\.2:40002  с [0-9:]+  строк: 0  может писать\n"
      "#3  «Bob»  127\\.0\\.0\\.3:40003  с [0-9:]+  строк: 0  писать запрещено ещё 5 мин\\.");
  EXPECT_TRUE(std::regex_match(who.text, want)) << who.text;
  EXPECT_EQ(host_.LogCount("команда оператора: who"), 1);
}

// A kicked participant is told, then closed once that is out: he leaves the list, what he sends
// meanwhile goes nowhere, and a socket that takes nothing is closed after the grace.
TEST_F(RelayOperatorTest, KickTellsThenCloses) {
  const ConnectionId eve = Named("Eve");
  const ConnectionId bob = Named("Bob");
  core_.EndOfPass(now_);
  host_.received.clear();
  const OperatorResult r = Run("kick\teve\tспамит");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "#1 127.0.0.1:40001 «Eve» отключён");
  Send(eve, "Eve: after the kick");
  EXPECT_FALSE(Dropped(eve)) << "not before his last line is out";
  now_ += kListInterval;
  core_.EndOfPass(now_);
  EXPECT_EQ(host_.Lines(eve), std::vector<std::string>{":" + std::string("Сервер: вы отключены от сервера: спамит"_ansi)});
  EXPECT_TRUE(host_.Lines(bob).empty());
  EXPECT_TRUE(Dropped(eve));
  EXPECT_FALSE(Dropped(bob));
  EXPECT_EQ(host_.LogCount("«Eve» отключается оператором: спамит"), 1);
  EXPECT_EQ(host_.LogCount("«Eve» отключён оператором"), 1);
  now_ += kListInterval;
  core_.EndOfPass(now_);
  FrameSplitter splitter(16u << 20);
  splitter.Feed(host_.received[bob]);
  std::vector<Participant> last_list;
  for (std::string_view f; splitter.Next(f) == FrameSplitter::Event::kFrame;) {
    const ReceivedFrame frame = ClassifyReceivedFrame(f);
    if (frame.kind == ReceivedKind::kParticipantList) {
      last_list = ReadParticipantEntries(frame.payload);
    }
  }
  ASSERT_EQ(last_list.size(), 1u) << "Eve left the list";
  EXPECT_EQ(last_list[0].name, "Bob");

  // a reader that takes nothing is closed anyway once the grace is over
  const ConnectionId stuck = Named("Stuck");
  core_.EndOfPass(now_);
  host_.stalled = true;
  host_.dropped.clear();
  ASSERT_TRUE(Run("kick Stuck").ok);
  core_.EndOfPass(now_);
  EXPECT_FALSE(Dropped(stuck));
  EXPECT_LE(host_.wake_at, now_ + kKickGrace);
  now_ += kKickGrace;
  core_.Wake(now_);
  core_.EndOfPass(now_);
  EXPECT_TRUE(Dropped(stuck));
}

// What a kicked participant sent before the kick but the room had held back under flood control
// goes nowhere.
TEST(RelayOperatorFlood, HeldLinesOfAKickedParticipantGoNowhere) {
  FakeHost host;
  History history("/nonexistent/relay-core-test.tlk", kConversationBytes);
  RelayLimits limits = Unbounded();
  limits.flood_lines = 1;  // a burst of 3 lines
  RelayCore core(host, history, limits);
  Operator op(core);
  host.core = &core;
  Clock::time_point now = Clock::time_point{} + 1h;
  const ConnectionId eve = *core.Open("127.0.0.1", 40001, now);
  const ConnectionId bob = *core.Open("127.0.0.1", 40002, now);
  core.Receive(eve, WithTerminator(NameAnnouncementBody("Eve")), now);
  core.Receive(bob, WithTerminator(NameAnnouncementBody("Bob")), now);
  std::string lines;
  for (int i = 0; i < 5; ++i) AppendFrame(lines, "Eve: " + std::to_string(i));
  core.Receive(eve, lines, now);  // two lines out, three held back
  EXPECT_GT(core.HeldBytes(eve), 0u);
  ASSERT_TRUE(op.Command("kick Eve", now).ok);
  now += 10s;
  core.Wake(now);
  core.EndOfPass(now);
  EXPECT_EQ(host.Lines(bob), (std::vector<std::string>{"Eve: 0", "Eve: 1"}));
  EXPECT_FALSE(core.IsOpen(eve));
}

// A ban closes the address's connections and refuses new ones from it for its minutes; other
// addresses come in; "bans" lists what holds; "unban" lifts it.
TEST_F(RelayOperatorTest, BanRefusesTheAddressForItsMinutes) {
  const ConnectionId eve = Named("Eve", "10.0.0.5");
  const ConnectionId eves_second = Open("10.0.0.5");
  const ConnectionId bob = Named("Bob", "10.0.0.6");
  ASSERT_EQ(Run("ban Eve 10").text, "адрес 10.0.0.5 запрещён на 10 мин., отключено соединений: 2");
  core_.EndOfPass(now_);
  EXPECT_TRUE(Dropped(eve));
  EXPECT_TRUE(Dropped(eves_second));
  EXPECT_FALSE(Dropped(bob));
  EXPECT_FALSE(core_.Open("10.0.0.5", 5000, now_).has_value());
  EXPECT_TRUE(core_.Open("10.0.0.7", 5000, now_).has_value());
  ASSERT_TRUE(Run("ban 10.0.0.8").ok);
  EXPECT_EQ(Run("bans").text, "10.0.0.5  ещё 10 мин.\n10.0.0.8  до остановки сервера");

  now_ += 10min - 1s;
  EXPECT_FALSE(core_.Open("10.0.0.5", 5001, now_).has_value());
  EXPECT_EQ(Run("bans").text, "10.0.0.5  ещё 1 мин.\n10.0.0.8  до остановки сервера");
  now_ += 1s;
  EXPECT_TRUE(core_.Open("10.0.0.5", 5002, now_).has_value());
  EXPECT_EQ(host_.LogCount("запрет адреса 10.0.0.5 истёк"), 1);

  now_ += 24h * 365;
  EXPECT_FALSE(core_.Open("10.0.0.8", 5000, now_).has_value());
  ASSERT_TRUE(Run("unban 10.0.0.8").ok);
  EXPECT_TRUE(core_.Open("10.0.0.8", 5001, now_).has_value());
  EXPECT_EQ(Run("bans").text, "запретов нет");
}

// A muted participant reads the room but his lines are refused, with one word from the server
// per interval; the mute ends with its minutes, with "unmute", and outlives his reconnect; it is
// his computer's: another connection of his address, under another name, is muted too.
TEST_F(RelayOperatorTest, MuteRefusesLinesAndTellsOncePerInterval) {
  const ConnectionId eve = Named("Eve", "10.0.0.5");
  const ConnectionId bob = Named("Bob", "10.0.0.6");
  core_.EndOfPass(now_);
  host_.received.clear();
  ASSERT_TRUE(Run("mute #1 3").ok);
  const std::string notice = ":" + std::string("Сервер: вам запрещено писать ещё 3 мин."_ansi);
  Send(eve, "Eve: one");
  Send(eve, PrivateLineBody(core_.Number(bob), "Eve", "two"));
  Send(bob, "Bob: three");
  core_.EndOfPass(now_);
  EXPECT_EQ(host_.Lines(eve), (std::vector<std::string>{notice, "Bob: three"}));
  EXPECT_EQ(host_.Lines(bob), std::vector<std::string>{"Bob: three"});

  now_ += kRefusalLogInterval;
  Send(eve, "Eve: four");
  Send(eve, "Eve: five");
  core_.EndOfPass(now_);
  EXPECT_EQ(host_.Lines(eve).size(), 3u) << "one more word for two lines";
  EXPECT_EQ(host_.Lines(eve).back(), notice);

  // his client reconnects: still muted
  core_.Closed(eve, "отключился");
  const ConnectionId again = Named("eve ", "10.0.0.5");
  Send(again, "eve : six");
  core_.EndOfPass(now_);
  EXPECT_EQ(host_.Lines(again), std::vector<std::string>{notice});
  EXPECT_EQ(host_.Lines(bob), std::vector<std::string>{"Bob: three"});

  // a second connection of his computer under another name
  const ConnectionId disguise = Named("Alice", "10.0.0.5");
  host_.received.erase(disguise);  // its id may be a closed one's
  Send(disguise, "Alice: not Eve");
  Send(disguise, PrivateLineBody(core_.Number(bob), "Alice", "psst"));
  core_.EndOfPass(now_);
  EXPECT_EQ(host_.Lines(disguise), std::vector<std::string>{notice});
  EXPECT_EQ(host_.Lines(bob), std::vector<std::string>{"Bob: three"});
  core_.Closed(disguise, "отключился");

  // the minutes run out
  now_ += 3min;
  Send(again, "eve : seven");
  core_.EndOfPass(now_);
  EXPECT_EQ(host_.Lines(bob).back(), "eve : seven");

  // "unmute" lifts it at once
  ASSERT_TRUE(Run("mute eve 60").ok);
  now_ += kRefusalLogInterval;
  Send(again, "eve : eight");
  ASSERT_EQ(Run("unmute EVE").text, "#3 10.0.0.5:40003 «eve » снова может писать");
  Send(again, "eve : nine");
  core_.EndOfPass(now_);
  EXPECT_EQ(host_.Lines(bob).back(), "eve : nine");
  EXPECT_EQ(host_.Lines(again).back(), "eve : nine");
  EXPECT_EQ(host_.Lines(again)[host_.Lines(again).size() - 2],
            ":" + std::string("Сервер: вам снова можно писать"_ansi));
  EXPECT_EQ(Run("unmute #3").text, "#3 10.0.0.5:40003 «eve » и так может писать");
}

// The operator's word goes to everybody as a public line and into the conversation; "history"
// shows the end of it.
TEST_F(RelayOperatorTest, SayAndHistory) {
  const ConnectionId anna = Named("Anna");
  const ConnectionId unnamed = Open();
  Send(anna, "Anna: hello");
  ASSERT_TRUE(Run("say Урок окончен,  до завтра").ok);
  ASSERT_TRUE(Run("say\tодин\tдва").ok);
  core_.EndOfPass(now_);
  const std::vector<std::string> want = {"Anna: hello",
                                         std::string("Сервер: Урок окончен,  до завтра"_ansi),
                                         std::string("Сервер: один два"_ansi)};
  EXPECT_EQ(host_.Lines(anna), want);
  EXPECT_EQ(host_.Lines(unnamed), want);
  EXPECT_EQ(Run("history").text, "Anna: hello\nСервер: Урок окончен,  до завтра\nСервер: один два");
  EXPECT_EQ(Run("history 1").text, "Сервер: один два");
  std::string full;
  for (const auto& piece : history_.FullText()) full += piece.view;
  EXPECT_NE(full.find("Сервер: Урок окончен"_ansi), std::string::npos);
}

// A watcher sees the public lines (the room's and the operator's), lines to the computer only
// once the allowance lets them through, and every change of the connections.
TEST_F(RelayOperatorTest, WatchersSeeTheRoomAsItGoes) {
  struct Watcher : RoomWatcher {
    void PublicLine(std::string_view line, std::time_t) override { lines.emplace_back(line); }
    void ToComputer(const ConnectionInfo& from, std::string_view text, std::time_t) override {
      to_computer.push_back(std::to_string(from.number) + " " + std::string(text));
    }
    void RoomChanged() override { ++changed; }
    std::vector<std::string> lines, to_computer;
    int changed = 0;
  } watcher;
  core_.AddWatcher(&watcher);
  const ConnectionId anna = Open();
  EXPECT_EQ(watcher.changed, 1) << "came";
  Send(anna, NameAnnouncementBody("Anna"));
  EXPECT_EQ(watcher.changed, 2) << "took a name";
  Send(anna, "Anna: hello");
  ASSERT_TRUE(Run("say hi").ok);
  EXPECT_EQ(watcher.lines, (std::vector<std::string>{"Anna: hello", std::string("Сервер: hi"_ansi)}));
  for (int i = 0; i < kToCompBurst + 5; ++i) Send(anna, "Send:ToComp" + std::to_string(i));
  ASSERT_EQ(watcher.to_computer.size(), static_cast<std::size_t>(kToCompBurst));
  EXPECT_EQ(watcher.to_computer[0], "1 0");
  core_.Closed(anna, "ушёл");
  EXPECT_EQ(watcher.changed, 3) << "went";
  core_.RemoveWatcher(&watcher);
  Open();
  EXPECT_EQ(watcher.changed, 3);
}

// "tell" reaches one participant alone as a line from the server; "inbox" shows what was sent
// to the computer, newest last, in UTF-8.
TEST_F(RelayOperatorTest, TellAndInbox) {
  const ConnectionId anna = Named(std::string("Анна"_ansi), "10.0.0.1");
  const ConnectionId bob = Named("Bob", "10.0.0.2");
  core_.EndOfPass(now_);
  host_.received.clear();
  EXPECT_EQ(Run("inbox").text, "сообщений серверу нет");
  Send(anna, std::string("Send:ToComp"_ansi) + std::string("можно выйти?"_ansi));
  Send(bob, "Send:ToCompdone");
  const OperatorResult inbox = Run("inbox");
  ASSERT_TRUE(inbox.ok);
  const std::regex want(
      "[0-9]{1,2}:[0-9]{2}:[0-9]{2}  #1 «Анна» 10\\.0\\.0\\.1: можно выйти\\?\n"
      "[0-9:]+  #2 «Bob» 10\\.0\\.0\\.2: done");
  EXPECT_TRUE(std::regex_match(inbox.text, want)) << inbox.text;
  EXPECT_EQ(Run("inbox 1").text.find("Анна"), std::string::npos);
  ASSERT_EQ(operator_.inbox().Last(10).size(), 2u);
  EXPECT_EQ(operator_.inbox().Last(10)[0].text, "можно выйти?");

  const OperatorResult told = operator_.Command("tell\tАнна\tда, иди", now_, "консоль учителя, 10.0.0.9");
  ASSERT_TRUE(told.ok) << told.text;
  EXPECT_EQ(told.text, "сказано лично #1 10.0.0.1:40001 «Анна»: Сервер: да, иди");
  core_.EndOfPass(now_);
  EXPECT_EQ(host_.Lines(anna), std::vector<std::string>{":" + std::string("Сервер: да, иди"_ansi)});
  EXPECT_TRUE(host_.Lines(bob).empty());
  EXPECT_EQ(host_.LogCount("команда оператора (консоль учителя, 10.0.0.9): tell"), 1);
  EXPECT_EQ(Run("tell Bob  два слова ").text, "сказано лично #2 10.0.0.2:40002 «Bob»: Сервер: два слова");
}

// The inbox keeps the last kInboxLines.
TEST(RelayInbox, KeepsTheLastThousand) {
  Inbox inbox;
  for (std::size_t i = 0; i < kInboxLines + 5; ++i) inbox.Add({0, 1, "a", "b", std::to_string(i)});
  const auto all = inbox.Last(kInboxLines * 2);
  ASSERT_EQ(all.size(), kInboxLines);
  EXPECT_EQ(all.front().text, "5");
  EXPECT_EQ(all.back().text, std::to_string(kInboxLines + 4));
  EXPECT_EQ(inbox.added(), kInboxLines + 5);
}

// Nobody may call himself "Сервер", in any letter case or with blanks around.
TEST_F(RelayOperatorTest, TheServersNameIsTheOperators) {
  for (const std::string& name : {std::string("Сервер"_ansi), std::string(" сЕРВЕР "_ansi)}) {
    SCOPED_TRACE(name);
    host_.received.clear();
    const ConnectionId id = Named(name);
    Send(id, name + ": hi");
    core_.EndOfPass(now_);
    EXPECT_EQ(host_.Lines(id),
              std::vector<std::string>{":" + std::string("Сервер: имя «"_ansi) + name +
                                       std::string("» уже занято, выберите другое"_ansi)});
  }
}

// Every command that cannot be done says why, changes nothing and is logged.
TEST_F(RelayOperatorTest, CommandsThatFailSayWhy) {
  Named("Anna");               // #1
  const ConnectionId numbered = Named("#1", "10.0.0.9");  // #2, named like #1's number
  Named("10.0.0.9");           // #3, named like #2's address
  const struct {
    std::string line;
    std::string error;  // the start of the answer
  } cases[] = {
      {"", "пустая команда"},
      {"dance", "неизвестная команда «dance»"},
      {"who me", "нужно так: who"},
      {"kick", "нужно так: kick"},
      {"kick Zoe", "участника с именем «Zoe» нет"},
      {"kick #77", "участника с номером #77 нет"},
      {"kick #1", "«#1» подходит к двум соединениям: #1 127.0.0.1:40001 «Anna» и #2 10.0.0.9:40002 «#1»"},
      {"mute Anna", "нужно так: mute"},
      {"mute Anna 0", "нужно так: mute"},
      {"mute Anna soon", "нужно так: mute"},
      {"mute Anna 525601", "нужно так: mute"},
      {"unmute", "нужно так: unmute"},
      {"ban", "нужно так: ban"},
      {"ban Anna 0", "нужно так: ban"},
      {"ban Anna 1 2", "нужно так: ban"},
      {"ban Zoe", "участника с именем «Zoe» нет"},
      {"ban 10.0.0.9", "«10.0.0.9» подходит и к адресу 10.0.0.9, и к участнику #3 127.0.0.1:40003 «10.0.0.9»"},
      {"unban Anna", "«Anna» — не адрес"},
      {"unban 10.1.1.1", "адрес 10.1.1.1 не запрещён"},
      {"say", "нужно так: say"},
      {"history 0", "нужно так: history"},
      {"history many", "нужно так: history"},
      {"tell Anna", "нужно так: tell"},
      {"tell Zoe hi", "участника с именем «Zoe» нет"},
      {"inbox 0", "нужно так: inbox"},
      {"inbox 1001", "нужно так: inbox"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const OperatorResult r = Run(c.line);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.text.starts_with(c.error)) << r.text;
  }
  EXPECT_EQ(host_.LogCount("команда оператора не выполнена"), static_cast<int>(std::size(cases)));
  EXPECT_TRUE(host_.dropped.empty());
  EXPECT_EQ(Run("bans").text, "запретов нет");
  // each of the two is reachable: one by his name, the other by a number that is not a name
  EXPECT_EQ(Run("kick #01").text, "#1 127.0.0.1:40001 «Anna» отключён");
  EXPECT_EQ(Run("kick #2").text, "#2 10.0.0.9:40002 «#1» отключён");
  (void)numbered;
}

}  // namespace
}  // namespace vel::relay
