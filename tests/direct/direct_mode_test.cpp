#include "direct/direct_mode.h"

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "text/ansi.h"

namespace vel {
namespace {

using testing::Bench;
using testing::CrLfLines;
using testing::kTerm;

TEST(DirectMode, DatagramContent) {
  EXPECT_EQ(DirectDatagram("ROOM-7", "Guest", "hello"), "ROOM-7:Guest: hello");
  EXPECT_EQ(DirectDatagram("pc", "Петя"_ansi, "a\r\nb\r\n\r\nc"), "pc:" + std::string("Петя"_ansi) + ": a  b    c");
  EXPECT_EQ(DirectDatagram("pc", "x", "lone\rcr\nlf"), "pc:x: lone\rcr\nlf");  // only CR LF pairs
  EXPECT_EQ(DirectDatagram("", "", ""), ":: ");
}

TEST(DirectMode, ArrivalsAreShownAnnouncedAndLoggedByteForByte) {
  std::string big(65507, 'x');
  big[0] = '\0';
  big[1] = '\x98';
  const std::string payloads[] = {"ROOM-7:Guest: hi", "Маша: привет"_ansi_string, std::string("\0\x01\x98\x1b", 4), "",
                                  big};
  for (Flag mode : {Flag{0}, Flag{1}}) {  // reception does not depend on the working mode
    Bench b;
    Form1& f = b.form();
    f.settings.InstantMode = mode;
    f.settings.SavePhaseToFile = 1;
    f.settings.WillSound = 1;
    std::string view, history;
    for (const std::string& p : payloads) {
      b.udp.Arrive(p);
      view += p + "\r\n";
      history += "14:05:09 06.12.2026 " + p + "\r\n";
    }
    EXPECT_EQ(f.Text4.Text(), view);
    EXPECT_EQ(b.dir.Read("UDPHistory.tlk"), history);
    EXPECT_EQ(b.sound.played.size(), std::size(payloads));
  }
}

TEST(DirectMode, BlacklistedArrivalsLeaveNoTrace) {
  Bench b;
  Form1& f = b.form();
  f.settings.SavePhaseToFile = 1;
  f.settings.WillSound = 1;
  f.black_list.Assign({"ROOM-7", "Вася"_ansi_string});
  b.udp.Arrive("room-7:Guest: hi");
  b.udp.Arrive("ВАСЯ: спам"_ansi_string);
  EXPECT_EQ(f.Text4.Text(), "");
  EXPECT_FALSE(b.dir.Exists("UDPHistory.tlk"));
  EXPECT_TRUE(b.sound.played.empty());
  b.udp.Arrive("ROOM-8:Guest: hi");
  EXPECT_EQ(f.Text4.Text(), "ROOM-8:Guest: hi\r\n");
}

TEST(DirectMode, HistoryIsKeptOnlyWhenAskedAndItsLossIsSilent) {
  Bench b;
  b.form();
  b.udp.Arrive("one");
  EXPECT_FALSE(b.dir.Exists("UDPHistory.tlk"));
  b.form().settings.SavePhaseToFile = 1;
  std::filesystem::create_directory(b.dir.File("UDPHistory.tlk"));  // cannot be written
  b.udp.Arrive("two");
  EXPECT_EQ(b.form().Text4.Text(), "one\r\ntwo\r\n");
  EXPECT_TRUE(b.dialogs.shown.empty());
}

// An address entry drops whatever comes from that address (or network), whatever name the line
// gives; the text of an entry still matches the beginning of a line, as every entry does.
TEST(DirectMode, AddressEntriesDropEverythingFromThatComputer) {
  Bench b;
  Form1& f = b.form();
  f.settings.SavePhaseToFile = 1;
  f.settings.WillSound = 1;
  f.black_list.Assign({"127.0.0.9", "10.0.5.0/24", "Вася"_ansi_string});
  struct Case {
    std::string line, source;
    bool shown;
  };
  const Case cases[] = {
      {"ROOM-7:Vasya: hi", "127.0.0.9", false},
      {"TEACHER:Мария Ивановна: новое имя"_ansi_string, "127.0.0.9", false},  // a name change does not help
      {"", "127.0.0.9", false},
      {"ROOM-7:Vasya: hi", "10.0.5.1", false},
      {"ROOM-7:Vasya: hi", "10.0.5.254", false},
      {"ROOM-7:Vasya: hi", "10.0.6.1", true},
      {"ROOM-7:Vasya: hi", "127.0.0.10", true},
      {"ROOM-7:Vasya: hi", "127.0.0.1", true},
      {"127.0.0.9:Vasya: hi", "127.0.0.1", false},  // the entry's text matches as a prefix too
      {"ROOM-7:Vasya: hi", "", true},               // no address known: only the text counts
  };
  std::string shown;
  for (const Case& c : cases) {
    b.udp.Arrive(c.line, c.source);
    if (c.shown) shown += c.line + "\r\n";
  }
  EXPECT_EQ(f.Text4.Text(), shown);
  EXPECT_EQ(CrLfLines(b.dir.Read("UDPHistory.tlk")).size(), 4u);
  EXPECT_EQ(b.sound.played.size(), 4u);

  // in server mode the server hides addresses: an address entry drops no server line
  b.wsk.ReportConnected();
  b.wsk.Arrive("Маша: привет"_ansi_string + kTerm);
  EXPECT_TRUE(f.Text4.Text().ends_with("Маша: привет\r\n"_ansi_string));
}

// A line whose computer name is not where it came from is set apart as forged; one whose name
// cannot be looked up only as unverified; an honest one not at all. Text and history unchanged.
TEST(DirectMode, SendersAreCheckedAgainstTheAddressTheLineCameFrom) {
  Bench b;
  Form1& f = b.form();
  f.settings.SavePhaseToFile = 1;
  b.udp.names = {{"localhost", {"127.0.0.1"}}, {"ROOM-7", {"10.0.5.7", "192.0.2.7"}}};
  struct Case {
    std::string line, source;
    std::uint8_t mark;
  };
  const Case cases[] = {
      {"localhost:Учитель: сдаём тетради"_ansi_string, "127.0.0.9", kForgedLine},
      {"localhost:Петя: честно"_ansi_string, "127.0.0.1", kPlainLine},
      {"ROOM-7:Guest: hi", "192.0.2.7", kPlainLine},
      {"ROOM-7:Guest: hi", "10.0.5.8", kForgedLine},
      {"10.0.5.8:Guest: hi", "10.0.5.8", kPlainLine},  // an address as the name: compared directly
      {"10.0.5.8:Guest: hi", "10.0.5.9", kForgedLine},
      {"nowhere-at-all:Guest: hi", "10.0.5.8", kUnverifiedLine},
      {"no colon at all", "10.0.5.8", kUnverifiedLine},
      {"TESTHOST:Я: с этого же компьютера"_ansi_string, "127.0.0.5", kPlainLine},  // its own name, from loopback
      {"ROOM-7:Guest: hi", "", kPlainLine},  // no address known: nothing to check against
  };
  std::vector<LineNote> expected;
  std::string shown;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    b.udp.Arrive(c.line, c.source);
    shown += c.line + "\r\n";
    if (c.mark != kPlainLine) {
      const std::string name(ClaimedComputer(c.line));
      expected.push_back({i, c.mark,
                          SenderNote(c.mark == kForgedLine ? SenderVerdict::kForged : SenderVerdict::kUnverified,
                                     name, c.source)});
    }
  }
  EXPECT_EQ(f.Text4.Text(), shown);
  EXPECT_EQ(f.Text4.Notes(), expected);
  EXPECT_EQ(b.dir.Read("UDPHistory.tlk"), [&] {
    std::string h;
    for (const Case& c : cases) h += "14:05:09 06.12.2026 " + c.line + "\r\n";
    return h;
  }());
  EXPECT_EQ(expected.front().note, "Отправлено с адреса 127.0.0.9, а не с компьютера localhost"_ansi_string);
}

// A name still being looked up: the line is shown at once and its mark follows the answer; lines
// of a conversation cleared meanwhile are left alone.
TEST(DirectMode, SenderMarksFollowASlowLookup) {
  Bench b;
  Form1& f = b.form();
  b.udp.names.clear();
  b.udp.slow_names = {"ROOM-9"};
  b.udp.Arrive("ROOM-9:a: honest", "10.0.5.9");
  b.udp.Arrive("ROOM-9:b: forged", "10.0.5.66");
  b.udp.Arrive("10.0.5.1:c: at once", "10.0.5.2");
  EXPECT_EQ(f.Text4.Text(), "ROOM-9:a: honest\r\nROOM-9:b: forged\r\n10.0.5.1:c: at once\r\n");
  ASSERT_EQ(f.Text4.Notes().size(), 1u);
  EXPECT_EQ(f.Text4.Notes()[0].line, 2u);
  b.udp.names["ROOM-9"] = {"10.0.5.9"};
  b.udp.FinishNameLookup("ROOM-9");
  ASSERT_EQ(f.Text4.Notes().size(), 2u);
  EXPECT_EQ(f.Text4.Notes()[1], (LineNote{1, kForgedLine, "Отправлено с адреса 10.0.5.66, а не с компьютера ROOM-9"_ansi_string}));
  EXPECT_TRUE(f.direct.pending_checks.empty());

  b.udp.slow_names = {"ROOM-9"};
  b.udp.Arrive("ROOM-9:b: forged again", "10.0.5.66");
  f.Text4.Clear();
  b.udp.FinishNameLookup("ROOM-9");
  EXPECT_TRUE(f.Text4.Notes().empty());
  EXPECT_TRUE(f.direct.pending_checks.empty());
}

}  // namespace
}  // namespace vel
