/*
 * Checks how the started window answers close requests, minimising, tray clicks, session end and
 * the append timer under different settings. A refused close saves settings and lists and
 * minimises, into the tray when the icon is on. An accepted close destroys the window, and only
 * TerminateSequence releases the single-copy marker. EndSession saves like an accepted close,
 * whatever AllowClose says.
 */
#include "shell/window_rules.h"

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "shell/startup.h"
#include "store/settings_file.h"
#include "text/ansi.h"

namespace vel {
namespace {

using testing::Bench;
using testing::Dispatch;
using testing::CrLfLines;

// A started window with the given settings.
Form1& StartedWith(Bench& b, const std::function<void(SettingsRecord&)>& change) {
  // The change applies to the settings part of the stored state, before the start.
  b.WriteSettings([&](StoredState& s) { change(s.settings); });
  return b.Started();
}

// Counts log lines that begin with Closed; rfind from position 0 acts as a prefix test.
int ClosedLines(Bench& b) {
  int count = 0;
  for (const auto& line : CrLfLines(b.dir.Read("MesStart.log"))) count += line.rfind("Closed ", 0) == 0;
  return count;
}

TEST(WindowRules, RefusedCloseSavesAndHidesInTheTray) {
  Bench b;
  Form1& f = StartedWith(b, [](SettingsRecord& s) { s.ShowTrayIcon = 1; });
  // The window is moved before the close, so a saved left edge of 900 shows that the close wrote
  // the current position.
  b.window.Move(900, 450);
  f.black_list.Assign({"Vasya"});
  b.window.RequestClose();  // the close box
  EXPECT_FALSE(b.window.destroyed);
  EXPECT_EQ(b.window.state, WindowState::kMinimized);
  EXPECT_FALSE(b.window.visible);
  EXPECT_TRUE(b.tray.visible);
  EXPECT_EQ(LoadSettingsFile(b.dir.File("VelSetup.ini"), "").SavedWindowLeft, "900");
  EXPECT_EQ(b.dir.Read("Blacklist.lst"), "Vasya\r\n");

  // A tray click restores and focuses the window once, hides the icon again and stops any
  // flashing.
  b.tray.flashing = true;
  b.tray.listener->OnTrayClick();
  EXPECT_EQ(b.window.state, WindowState::kNormal);
  EXPECT_TRUE(b.window.visible);
  EXPECT_EQ(b.window.focus_count, 1);
  EXPECT_FALSE(b.tray.visible);
  EXPECT_FALSE(b.tray.flashing);
}

TEST(WindowRules, RefusedCloseWithoutTrayOnlyMinimises) {
  // The unary plus turns both captureless lambdas into plain function pointers of one type. The
  // menu exit and the toolbar close button must take the same refused route.
  for (auto* route : {+[](Form1& f) { Dispatch(f).mnuExit_Click(); }, +[](Form1& f) { Dispatch(f).Toolbar1_ButtonClick(kCloseButton); }}) {
    Bench b;
    Form1& f = StartedWith(b, [](SettingsRecord&) {});
    route(f);
    EXPECT_FALSE(b.window.destroyed);
    EXPECT_EQ(b.window.state, WindowState::kMinimized);
    EXPECT_TRUE(b.window.visible);
    EXPECT_FALSE(b.tray.visible);
    EXPECT_TRUE(b.dir.Exists("VelSetup.ini"));
  }
}

TEST(WindowRules, TrayNeedsANotificationArea) {
  Bench b;
  b.tray.available = false;
  StartedWith(b, [](SettingsRecord& s) { s.ShowTrayIcon = 1; });
  b.window.SetState(WindowState::kMinimized);
  EXPECT_TRUE(b.window.visible);  // hidden, it could never come back
}

TEST(WindowRules, AcceptedCloseWritesEverythingAndLogsOnce) {
  Bench b;
  Form1& f = StartedWith(b, [](SettingsRecord& s) {
    s.AllowClose = 1;
    s.DoRunLog = 1;
  });
  // Slot 1 becomes the first of the seven lines written to Address.lst, and the other slots are
  // written empty.
  f.address_list[1] = "ROOM-7";
  Dispatch(f).mnuExit_Click();
  ASSERT_TRUE(b.window.destroyed);
  EXPECT_EQ(b.marker.released, 0);  // still ours until the last file is written
  TerminateSequence(f);
  EXPECT_EQ(b.marker.released, 1);
  EXPECT_EQ(CrLfLines(b.dir.Read("VelSetup.ini")).size(), 58u);
  EXPECT_TRUE(b.dir.Exists("Blacklist.lst"));
  EXPECT_EQ(CrLfLines(b.dir.Read("Address.lst")),
            (std::vector<std::string>{"ROOM-7", "", "", "", "", "", ""}));
  // The log holds the launch line from the start and a single Closed line, both with the bench
  // clock's stamp.
  EXPECT_EQ(CrLfLines(b.dir.Read("MesStart.log")),
            (std::vector<std::string>{" 1 14:05:09 06.12.2026", "Closed 14:05:09 06.12.2026"}));
}

TEST(WindowRules, ClosingWhileMinimisedKeepsTheLastPosition) {
  Bench b;
  StartedWith(b, [](SettingsRecord&) {});
  b.window.Move(1200, 600);
  b.window.RequestClose();  // saves 1200,600 and minimises
  // This minimised spot is not saved, so the second close keeps 1200,600 from the first.
  b.window.Move(-32000, -32000);  // where a minimised window sits
  b.window.RequestClose();
  const StoredState s = LoadSettingsFile(b.dir.File("VelSetup.ini"), "");
  EXPECT_EQ(s.SavedWindowLeft, "1200");
  EXPECT_EQ(s.SavedWindowTop, "600");
}

TEST(WindowRules, MovedThenMinimisedIntoTheTrayComesBackWhereItWasLeft) {
  Bench b;
  Form1& f = StartedWith(b, [](SettingsRecord& s) { s.ShowTrayIcon = 1; });
  b.window.Move(3000, 1500);
  // Minimising with the tray icon on hides the window, yet EndSession still saves the edges it had
  // before.
  b.window.SetState(WindowState::kMinimized);  // the user minimises; no close request yet
  ASSERT_FALSE(b.window.visible);
  EndSession(f);
  const StoredState s = LoadSettingsFile(b.dir.File("VelSetup.ini"), "");
  EXPECT_EQ(s.SavedWindowLeft, "3000");
  EXPECT_EQ(s.SavedWindowTop, "1500");
}

TEST(WindowRules, SessionEndSavesLikeAnAcceptedClose) {
  // EndSession must behave the same whether or not AllowClose would accept a close.
  for (Flag allow_close : {Flag{0}, Flag{1}}) {
    SCOPED_TRACE(allow_close);
    Bench b;
    Form1& f = StartedWith(b, [&](SettingsRecord& s) {
      s.AllowClose = allow_close;
      s.DoRunLog = 1;
    });
    f.black_list.Assign({"x"});
    f.address_list[1] = "y";
    EndSession(f);
    EXPECT_EQ(b.marker.released, 1);  // a new start is not refused while this one winds down
    // The window is not minimised, and the launch count saved is still 1.
    EXPECT_EQ(b.window.state, WindowState::kNormal);
    EXPECT_EQ(ClosedLines(b), 1);
    EXPECT_EQ(b.dir.Read("Blacklist.lst"), "x\r\n");
    EXPECT_EQ(CrLfLines(b.dir.Read("Address.lst"))[0], "y");
    EXPECT_EQ(LoadSettingsFile(b.dir.File("VelSetup.ini"), "").LaunchCount, 1);
  }
}

TEST(WindowRules, NoClosedLineWithoutTheLog) {
  Bench b;
  Form1& f = StartedWith(b, [](SettingsRecord& s) { s.AllowClose = 1; });
  Dispatch(f).mnuExit_Click();
  TerminateSequence(f);
  // Without DoRunLog the accepted close writes no log file at all.
  EXPECT_FALSE(b.dir.Exists("MesStart.log"));
}

TEST(WindowRules, RestoringStopsFlashingButKeepsTheIcon) {
  Bench b;
  StartedWith(b, [](SettingsRecord&) {});
  b.window.SetState(WindowState::kMinimized);
  b.tray.visible = true;
  b.tray.flashing = true;
  b.window.SetState(WindowState::kMaximized);
  EXPECT_TRUE(b.tray.flashing);  // only the normal state stops it
  b.window.SetState(WindowState::kNormal);
  EXPECT_FALSE(b.tray.flashing);
  // Restoring to normal keeps a shown icon visible.
  EXPECT_TRUE(b.tray.visible);
}

TEST(WindowRules, TrayClickKeepsTheIconWhenAlwaysShown) {
  Bench b;
  StartedWith(b, [](SettingsRecord& s) {
    s.AlwaysShowTrayIcon = 1;
    s.MesTopAll = 1;
  });
  b.window.SetState(WindowState::kMinimized);
  b.tray.listener->OnTrayClick();
  // With AlwaysShowTrayIcon the icon stays after the click, and the restore applies MesTopAll.
  EXPECT_TRUE(b.tray.visible);
  EXPECT_TRUE(b.window.topmost);
}

TEST(WindowRules, AppendTimerAppliesTheTopmostStateOnce) {
  Bench b;
  Form1& f = StartedWith(b, [](SettingsRecord& s) { s.MesTopAll = 1; });
  b.append_timer.enabled = true;
  // One tick applies the current topmost setting and switches the timer off. Re-enabled after
  // MesTopAll is cleared, the next tick takes topmost away.
  b.append_timer.Tick();
  EXPECT_TRUE(b.window.topmost);
  EXPECT_FALSE(b.append_timer.enabled);
  f.settings.MesTopAll = 0;
  b.append_timer.enabled = true;
  b.append_timer.Tick();
  EXPECT_FALSE(b.window.topmost);
}

}  // namespace
}  // namespace vel
