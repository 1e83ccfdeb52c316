#include "notify/arrival_notifier.h"

#include <gtest/gtest.h>

#include <functional>

#include "fakes/fake_platform.h"

namespace vel {
namespace {

using testing::Bench;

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

}  // namespace
}  // namespace vel
