#include "direct/direct_mode.h"

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "text/ansi.h"

namespace vel {
namespace {

using testing::Bench;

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

}  // namespace
}  // namespace vel
