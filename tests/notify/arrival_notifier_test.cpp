#include "notify/arrival_notifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>

#include "fakes/fake_platform.h"
#include "text/ansi.h"

namespace vel {
namespace {

using testing::Bench;
using testing::CrLfLines;
using testing::kTerm;

struct Outcome {
  std::vector<std::string> sounds;
  bool flashing;
  bool raised;  // normal, visible and focused again
};

// Runs `event` on a window minimised into the tray with the given settings.
Outcome RunEvent(const std::function<void(SettingsRecord&)>& settings, const std::function<void(Form1&)>& event) {
  Bench b;
  Form1& f = b.form();
  settings(f.settings);
  f.settings.ComeSoundPath = "come.wav";
  b.window.state = WindowState::kMinimized;
  b.window.visible = false;
  b.tray.visible = true;
  event(f);
  return {b.sound.played, b.tray.flashing,
          b.window.state == WindowState::kNormal && b.window.visible && b.window.focus_count == 1};
}

TEST(ArrivalNotifier, ChatLines) {
  auto line = [](bool is_private) { return [=](Form1& f) { NotifyChatLine(f, is_private); }; };
  const struct {
    const char* what;
    std::function<void(SettingsRecord&)> settings;
    bool is_private;
    std::vector<std::string> sounds;
    bool flashing, raised;
  } cases[] = {
      {"silent by default", [](SettingsRecord&) {}, false, {}, false, false},
      {"beep", [](SettingsRecord& s) { s.WillSound = 1; }, false, {"<beep>"}, false, false},
      {"wav", [](SettingsRecord& s) { s.WillComeSound = "1"; }, false, {"come.wav"}, false, false},
      {"both sounds are independent", [](SettingsRecord& s) { s.WillSound = 1; s.WillComeSound = " 1 "; }, false,
       {"<beep>", "come.wav"}, false, false},
      {"wav switch that is not a number", [](SettingsRecord& s) { s.WillComeSound = "yes"; }, false, {}, false, false},
      {"flash only", [](SettingsRecord& s) { s.FlashTrayIcon = 1; }, false, {}, true, false},
      {"pop-up stops the flashing it follows", [](SettingsRecord& s) { s.FlashTrayIcon = 1; s.MesPopUp = 1; }, false,
       {}, false, true},
      {"only private: public line", [](SettingsRecord& s) { s.MesPopUp = 1; s.MesPopUpOnlyPrivate = 1; }, false, {},
       false, false},
      {"only private: private line", [](SettingsRecord& s) { s.MesPopUp = 1; s.MesPopUpOnlyPrivate = 1; }, true, {},
       false, true},
      {"only private stored as 2 pops nothing up", [](SettingsRecord& s) { s.MesPopUp = 1; s.MesPopUpOnlyPrivate = 2; },
       true, {}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = RunEvent(c.settings, line(c.is_private));
    EXPECT_EQ(o.sounds, c.sounds);
    EXPECT_EQ(o.flashing, c.flashing);
    EXPECT_EQ(o.raised, c.raised);
  }
}

TEST(ArrivalNotifier, NewcomersAndConnectionsAreSilent) {
  const std::function<void(Form1&)> events[] = {NotifyNewPerson, NotifyConnected};
  for (const auto& event : events) {
    auto flash_only = [](SettingsRecord& s) {
      s.WillSound = 1;
      s.FlashTrayIcon = 1;
      s.MesPopUpAfterNew = 1;
      s.MesPopUpAfterConnect = 1;
    };
    Outcome o = RunEvent(flash_only, event);
    EXPECT_TRUE(o.sounds.empty());
    EXPECT_TRUE(o.flashing);
    EXPECT_FALSE(o.raised);

    o = RunEvent([&](SettingsRecord& s) { flash_only(s); s.MesPopUp = 1; }, event);
    EXPECT_TRUE(o.raised);

    o = RunEvent([](SettingsRecord& s) { s.MesPopUp = 1; s.FlashTrayIcon = 1; }, event);  // not allowed
    EXPECT_FALSE(o.raised);
    EXPECT_FALSE(o.flashing);
  }
}

TEST(ArrivalNotifier, NoFlashingInTheNormalState) {
  Bench b;
  b.form().settings.FlashTrayIcon = 1;
  NotifyChatLine(b.form(), false);
  EXPECT_FALSE(b.tray.flashing);
}

TEST(ArrivalNotifier, PopUpKeepsTheIconWhenAlwaysShownAndAppliesStacking) {
  for (Flag always : {Flag{0}, Flag{1}}) {
    Bench b;
    Form1& f = b.form();
    f.settings.AlwaysShowTrayIcon = always;
    f.settings.MesTopAll = 1;
    b.tray.visible = true;
    RaiseMainWindow(f);
    EXPECT_EQ(b.tray.visible, always == 1);
    EXPECT_TRUE(b.window.topmost);
  }
}

// A flood of direct-mode lines: every line is shown and logged, but the sound, the flashing, the
// pop-up and the desktop notice come at most once a second from one address, and once a second
// from all of them together while more than ten addresses send. The injected clock stands for
// time, so nothing sleeps.
TEST(ArrivalNotifier, FloodsDrawAttentionAtMostOnceASecond) {
  struct Case {
    const char* what;
    int addresses;
    std::int64_t step_ms;  // the clock's advance between two datagrams
    int most;              // attention drawn at most this often
    int least;
  };
  const Case cases[] = {
      {"one address, 10 s", 1, 1, 10, 10},
      {"one address, all at once", 1, 0, 1, 1},
      // the first ten addresses each draw attention before there are more than ten
      {"100 addresses, 10 s", 100, 1, 10 + 10, 10},
      {"100 addresses, all at once", 100, 0, 10, 1},
  };
  constexpr int kDatagrams = 10000;
  for (const Case& c : cases) {
    for (bool pop_ups : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (pop_ups ? ", pop-ups" : ", flashing"));
      Bench b;
      Form1& f = b.form();
      f.settings.WillSound = 1;
      f.settings.WillComeSound = "1";
      f.settings.ComeSoundPath = "come.wav";
      f.settings.FlashTrayIcon = 1;
      f.settings.MesPopUp = pop_ups ? 1 : 0;
      f.settings.SavePhaseToFile = 1;
      for (int i = 0; i < kDatagrams; ++i) {
        b.window.state = WindowState::kMinimized;  // as if the user put it away again
        b.udp.Arrive("ROOM-7:Flood: " + std::to_string(i), "10.0.5." + std::to_string(1 + i % c.addresses));
        b.clock.steady_ms += c.step_ms;
      }
      const auto beeps = std::count(b.sound.played.begin(), b.sound.played.end(), "<beep>");
      const auto wavs = std::count(b.sound.played.begin(), b.sound.played.end(), "come.wav");
      const int drawn = pop_ups ? b.window.focus_count : b.tray.flash_requests;
      EXPECT_LE(beeps, c.most);
      EXPECT_GE(beeps, c.least);
      EXPECT_EQ(wavs, beeps);
      EXPECT_EQ(drawn, beeps);
      EXPECT_EQ(f.arrivals.notices, static_cast<std::uint64_t>(beeps));
      // every line shown, counted for the unread count, and logged
      EXPECT_EQ(f.Text4.LineCount(), static_cast<std::size_t>(kDatagrams));
      EXPECT_EQ(f.arrivals.count, static_cast<std::uint64_t>(kDatagrams));
      EXPECT_EQ(CrLfLines(b.dir.Read("UDPHistory.tlk")).size(), static_cast<std::size_t>(kDatagrams));
    }
  }
}

// A line the quiet second holds back is not lost to the notice: when the second is over, the
// newest held line replaces the notice, silently; a line that draws attention meanwhile wins.
TEST(ArrivalNotifier, TheNewestHeldLineUpdatesTheNoticeSilentlyWhenTheSecondIsOver) {
  Bench b;
  Form1& f = b.form();
  f.settings.WillSound = 1;
  f.settings.FlashTrayIcon = 1;
  b.window.state = WindowState::kMinimized;
  const ArrivalFeed& feed = f.arrivals;
  auto arrive_at = [&](std::int64_t ms, const std::string& text, const char* source) {
    b.clock.steady_ms = ms;
    b.udp.Arrive(Utf8ToAnsi(text), source);
  };
  auto notice = [&] { return std::make_tuple(feed.notices, AnsiToUtf8(feed.notice_line), feed.notice_silent); };

  arrive_at(10000, "ROOM-7:Маша: раз", "10.0.5.1");
  EXPECT_EQ(notice(), std::make_tuple(1u, std::string("ROOM-7:Маша: раз"), false));
  EXPECT_FALSE(b.notice_timer.enabled);
  arrive_at(10200, "ROOM-7:Маша: два", "10.0.5.1");
  arrive_at(10500, "ROOM-7:Маша: Ответ: x<3 и y>10", "10.0.5.1");
  EXPECT_EQ(feed.notices, 1u);  // held until the second is over
  ASSERT_TRUE(b.notice_timer.enabled);
  EXPECT_EQ(b.notice_timer.interval, 500);
  b.sound.played.clear();
  b.tray.flash_requests = 0;
  b.clock.steady_ms = 11000;
  b.notice_timer.Tick();
  EXPECT_EQ(notice(), std::make_tuple(2u, std::string("ROOM-7:Маша: Ответ: x<3 и y>10"), true));
  EXPECT_TRUE(b.sound.played.empty());
  EXPECT_EQ(b.tray.flash_requests, 0);
  EXPECT_FALSE(b.notice_timer.enabled);
  b.notice_timer.enabled = true;  // a stray tick shows nothing twice
  b.notice_timer.Tick();
  EXPECT_EQ(feed.notices, 2u);

  // a held line, then a line from another computer that draws attention: that one is the newest
  arrive_at(11100, "ROOM-7:Маша: три", "10.0.5.1");
  arrive_at(11200, "ROOM-7:Маша: четыре", "10.0.5.1");
  EXPECT_TRUE(feed.held);
  arrive_at(11250, "ROOM-8:Петя: пять", "10.0.5.2");
  EXPECT_EQ(notice(), std::make_tuple(4u, std::string("ROOM-8:Петя: пять"), false));
  EXPECT_FALSE(b.notice_timer.enabled);
  EXPECT_FALSE(feed.held);
  EXPECT_EQ(feed.count, 6u);  // every line counted all along
}

// The limits leave an ordinary conversation alone: a line a second or slower from each of a few
// computers, and every server line, draws attention every time.
TEST(ArrivalNotifier, OrdinaryConversationsAreNotSilenced) {
  Bench b;
  Form1& f = b.form();
  f.settings.WillSound = 1;
  for (int i = 0; i < 30; ++i) {
    b.udp.Arrive("ROOM-" + std::to_string(i % 3) + ":x: y", "10.0.5." + std::to_string(i % 3));
    b.clock.steady_ms += 340;  // each computer sends about once a second
  }
  EXPECT_EQ(b.sound.played.size(), 30u);

  // twenty addresses in a burst: the server's lines still sound every time
  for (int i = 0; i < 20; ++i) b.udp.Arrive("x:y: z", "10.0.6." + std::to_string(i));
  b.sound.played.clear();
  b.wsk.ReportConnected();
  for (int i = 0; i < 5; ++i) b.wsk.Arrive("Маша: привет"_ansi_string + kTerm);
  EXPECT_EQ(b.sound.played.size(), 5u);
}

}  // namespace
}  // namespace vel
