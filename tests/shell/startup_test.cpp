/*
 * Runs StartupSequence against a Bench of fake platform parts and a program directory, then reads
 * back what the start and a later close wrote. Stored state goes in through WriteSettings and
 * loose files. Each test checks form controls, window and tray state, sockets and files. Covered
 * are the first run, restored and counted values, a name carried over from another computer, and
 * settings that shape the start. Also covered are a second copy quitting, failing files and the
 * discovery announcement.
 */
#include "shell/startup.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fakes/fake_platform.h"
#include "shell/window_rules.h"
#include "store/settings_file.h"
#include "text/ansi.h"

namespace vel {
namespace {

using testing::Bench;
using testing::CrLfLines;

// Writes a settings file in which `change` has been applied to a first-run state.
StoredState ReadSettings(Bench& b) { return LoadSettingsFile(b.dir.File("VelSetup.ini"), ""); }

TEST(Startup, FirstStartWithoutAnyFile) {
  Bench b;
  Form1& f = b.form();
  EXPECT_TRUE(b.timer1.enabled);  // the reconnect timer runs from creation
  EXPECT_EQ(b.timer1.interval, 30000);
  EXPECT_FALSE(b.timer2.enabled || b.timer3.enabled || b.append_timer.enabled);

  // With no settings file every value is a default: server mode, an empty name holding the focus,
  // sending disabled, and UDP on port 3030 both ways.
  ASSERT_EQ(StartupSequence(f), StartupResult::kRun);
  EXPECT_EQ(f.Text1.Text(), "");
  EXPECT_EQ(f.FocusRequest(), &f.Text1);  // a name first
  EXPECT_EQ(f.Caption.Text(), "Сетевое общение - Работа через сервер"_ansi);
  EXPECT_TRUE(f.Combo1.Visible());
  EXPECT_FALSE(f.Combo2.Visible());
  EXPECT_EQ(f.Combo1.ListIndex(), 0);
  EXPECT_FALSE(f.Command1.Enabled() || f.mnuSend.Enabled() || f.Toolbar1[kSendButton].Enabled());
  EXPECT_EQ(f.SBar.Text(), "Главный компьютер должен быть включён. Необходимо соединение с ним."_ansi);
  // The remote-name box holds a single empty entry when Address.lst is absent.
  EXPECT_EQ(f.Combo2.Items(), std::vector<std::string>{""});
  EXPECT_EQ(f.Toolbar1[kCloseButton].Text(), "Свернуть"_ansi);
  EXPECT_EQ(b.window.left, 0);
  EXPECT_EQ(b.window.top, 0);
  EXPECT_TRUE(b.window.visible);
  EXPECT_EQ(b.window.state, WindowState::kNormal);
  EXPECT_FALSE(b.tray.visible);
  EXPECT_EQ(b.wsk.prepared, 1);
  EXPECT_EQ(b.wsk.connect_attempts, 0);  // the first attempt waits for Timer1
  EXPECT_EQ(b.udp.bound_port, 3030);
  EXPECT_EQ(b.udp.remote_port, 3030);
  // The slots checked here get no text from Fast.txt and show the placeholder.
  for (int k : {1, 9, 11, 12}) EXPECT_EQ(f.mnuFastMes[k].Text(), "[Нажмите, чтобы выбрать]"_ansi);
  // No launch log is written without DoRunLog.
  EXPECT_FALSE(b.dir.Exists("MesStart.log"));

  // the first close request writes a complete file with the launch counted
  b.window.RequestClose();
  // The close writes 58 CRLF lines. Index 3 holds the launch count with surrounding spaces, " 1 "
  // for this first launch.
  const auto lines = CrLfLines(b.dir.Read("VelSetup.ini"));
  ASSERT_EQ(lines.size(), 58u);
  EXPECT_EQ(lines[3], " 1 ");
  EXPECT_EQ(lines[23], "0");
  // An empty black list still produces the file, with no content.
  EXPECT_TRUE(b.dir.Exists("Blacklist.lst"));
  EXPECT_EQ(b.dir.Read("Blacklist.lst"), "");
}

TEST(Startup, StoredValuesComeBack) {
  Bench b;
  // With 41 stored launches this start counts 42, and the stored UDP port 4444 replaces the
  // default 3030.
  b.WriteSettings([](StoredState& s) {
    s.LaunchCount = 41;
    s.OwnName = "Петя"_ansi;
    s.SavedWindowLeft = "1500";
    s.SavedWindowTop = "300";
    s.settings.RemoteCompName = "ROOM-7";
    s.settings.UDPPort = 4444;
  });
  b.dir.Write("Fast.txt", "Привет всем!\r\n"_ansi);
  // The blank line between beta and gamma is dropped, and the stored remote name comes first:
  // ROOM-7, alpha, beta, gamma.
  b.dir.Write("Address.lst", "alpha\r\nbeta\r\n\r\ngamma\r\n");
  b.dir.Write("Blacklist.lst", "Vasya\r\n");
  Form1& f = b.form();
  ASSERT_EQ(StartupSequence(f), StartupResult::kRun);
  EXPECT_EQ(f.Text1.Text(), "Петя"_ansi);
  // The whole four-letter name is selected, so typing into that box would replace it.
  EXPECT_EQ(f.Text1.SelStart(), 0u);
  EXPECT_EQ(f.Text1.SelLength(), 4u);
  EXPECT_EQ(f.FocusRequest(), &f.Text3);  // typing goes into a message, not over the name
  EXPECT_EQ(b.window.left, 1500);
  EXPECT_EQ(b.window.top, 300);
  EXPECT_EQ(f.LaunchCount, 42);
  EXPECT_EQ(b.udp.bound_port, 4444);
  EXPECT_EQ(f.Combo2.Text(), "ROOM-7");
  EXPECT_EQ(f.Combo2.Items(), (std::vector<std::string>{"ROOM-7", "alpha", "beta", "gamma"}));
  EXPECT_EQ(f.mnuFastMes[1].Text(), "Привет всем!"_ansi);
  EXPECT_EQ(f.black_list.Entries(), std::vector<std::string>{"Vasya"});

  // The close writes back 42 without counting again, and keeps the name, left edge and port.
  b.window.RequestClose();
  const StoredState back = ReadSettings(b);
  EXPECT_EQ(back.LaunchCount, 42);
  EXPECT_EQ(back.OwnName, "Петя"_ansi);
  EXPECT_EQ(back.SavedWindowLeft, "1500");
  EXPECT_EQ(back.settings.UDPPort, 4444);
}

// VelSetup.ini copied from another computer carries that computer's user's name: Chatwick.conf
// notes the computer that wrote it, and a start elsewhere empties the name box and asks for a name.
TEST(Startup, ANameTypedOnAnotherComputerIsAskedForAnew) {
  // conf is the content of Chatwick.conf, and kept says whether the stored name survives. The
  // bench's computer is testhost, matched regardless of case and of a trailing CR.
  const struct {
    const char* conf;  // Chatwick.conf beside VelSetup.ini (none when null)
    bool kept;
  } cases[] = {
      {nullptr, true},  // set up by hand, or by an older version: nothing says where
      {"DesktopNotify=1\n", true},
      {"NameComputer=testhost\n", true},  // this computer
      {"NameComputer=TESTHOST\r\n", true},
      {"NameComputer=ROOM-7\n", false},
      {"NameComputer=testhost2\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conf != nullptr ? c.conf : "no Chatwick.conf");
    Bench b;
    b.WriteSettings([](StoredState& s) { s.OwnName = "Петя"_ansi; });
    if (c.conf != nullptr) b.dir.Write("Chatwick.conf", c.conf);
    Form1& f = b.Started();
    // A dropped name leaves the box empty and puts the focus on it, as on a first start.
    EXPECT_EQ(f.Text1.Text(), c.kept ? "Петя"_ansi : "");
    EXPECT_EQ(f.FocusRequest(), c.kept ? &f.Text3 : &f.Text1);
  }

  // the close notes this computer; both files copied to it again keep the name
  Bench b;
  b.WriteSettings([](StoredState& s) { s.OwnName = "Петя"_ansi; });
  b.Started();
  b.window.RequestClose();
  // After the close, Chatwick.conf names this computer on a line ending in a plain LF.
  EXPECT_NE(b.dir.Read("Chatwick.conf").find("NameComputer=testhost\n"), std::string::npos);
  // A fresh Bench given both files keeps the name, because the computer noted is this one.
  Bench again;
  again.dir.Write("VelSetup.ini", b.dir.Read("VelSetup.ini"));
  again.dir.Write("Chatwick.conf", b.dir.Read("Chatwick.conf"));
  EXPECT_EQ(again.Started().Text1.Text(), "Петя"_ansi);
}

TEST(NameTypedElsewhere, OnlyAnotherNotedComputer) {
  // An empty value on either side never counts as elsewhere. The comparison ignores case, and
  // ROOM-7 against ROOM-70 is a different computer in either order.
  EXPECT_FALSE(NameTypedElsewhere("", "room-7"));
  EXPECT_FALSE(NameTypedElsewhere("ROOM-7", ""));
  EXPECT_FALSE(NameTypedElsewhere("ROOM-7", "room-7"));
  EXPECT_TRUE(NameTypedElsewhere("ROOM-7", "ROOM-70"));
  EXPECT_TRUE(NameTypedElsewhere("ROOM-70", "ROOM-7"));
}

TEST(Startup, SettingsThatShapeTheStart) {
  // Each row stores some settings, runs the start on a fresh Bench and checks one effect.
  struct Case {
    const char* what;
    std::function<void(StoredState&)> stored;
    std::function<void(Bench&)> check;
  };
  const Case cases[] = {
      {"direct mode",
       [](StoredState& s) {
         s.settings.InstantMode = 1;
         s.settings.RemoteCompName = "ROOM-7";
       },
       [](Bench& b) {
         Form1& f = b.form();
         // Direct mode shows the recipient box instead of the participant box. It enables all
         // three send controls with the direct-send picture and checks the menu item.
         EXPECT_EQ(f.Caption.Text(), "Сетевое общение - Прямое общение"_ansi);
         EXPECT_TRUE(f.Combo2.Visible());
         EXPECT_FALSE(f.Combo1.Visible());
         EXPECT_EQ(f.Combo2.Text(), "ROOM-7");
         EXPECT_TRUE(f.Command1.Enabled() && f.mnuSend.Enabled() && f.Toolbar1[kSendButton].Enabled());
         EXPECT_EQ(f.Toolbar1[kSendButton].Picture(), kDirectSendPicture);
         EXPECT_TRUE(f.mnuInstant.Checked());
         EXPECT_EQ(f.Label2.Text(), "Сетевое имя получателя--->"_ansi);
       }},
      {"close allowed",
       [](StoredState& s) { s.settings.AllowClose = 1; },
       [](Bench& b) {
         // With AllowClose the close button gets another label and the exit picture, instead of
         // what a first start shows.
         EXPECT_EQ(b.form().Toolbar1[kCloseButton].Text(), "Выйти"_ansi);
         EXPECT_EQ(b.form().Toolbar1[kCloseButton].Picture(), kExitPicture);
       }},
      {"start hidden",
       [](StoredState& s) { s.settings.StartHidden = 1; },
       [](Bench& b) {
         EXPECT_FALSE(b.window.visible);
         EXPECT_TRUE(b.tray.visible);
         // Starting hidden switches ShowTrayIcon on, so the hidden window can be brought back from
         // the tray.
         EXPECT_EQ(b.form().settings.ShowTrayIcon, 1);
       }},
      {"always show the tray icon",
       [](StoredState& s) { s.settings.AlwaysShowTrayIcon = 1; },
       [](Bench& b) {
         EXPECT_TRUE(b.window.visible);
         EXPECT_TRUE(b.tray.visible);
       }},
      {"topmost waits for the first ApplyTopmostState",
       [](StoredState& s) { s.settings.MesTopAll = 1; },
       [](Bench& b) { EXPECT_FALSE(b.window.topmost); }},
      {"the two arrival sounds are never both on",
       [](StoredState& s) {
         // WillComeSound is a string: "1" turns WillSound off, while "0" in the next row leaves it
         // on.
         s.settings.WillSound = 1;
         s.settings.WillComeSound = "1";
       },
       [](Bench& b) { EXPECT_EQ(b.form().settings.WillSound, 0); }},
      {"a switched-off WAV sound leaves the beep",
       [](StoredState& s) {
         s.settings.WillSound = 1;
         s.settings.WillComeSound = "0";
       },
       [](Bench& b) { EXPECT_EQ(b.form().settings.WillSound, 1); }},
      {"launch counter stops at its maximum",
       [](StoredState& s) { s.LaunchCount = 2147483647; },
       [](Bench& b) { EXPECT_EQ(b.form().LaunchCount, 2147483647); }},
      {"window edges read leniently",
       [](StoredState& s) {
         // Only leading digits are read, so 12abc gives 12 and junk gives 0, and the form keeps
         // the text 12.
         s.SavedWindowLeft = "12abc";
         s.SavedWindowTop = "junk";
       },
       [](Bench& b) {
         EXPECT_EQ(b.window.left, 12);
         EXPECT_EQ(b.window.top, 0);
         EXPECT_EQ(b.form().SavedWindowLeft, "12");
       }},
      {"launch log",
       [](StoredState& s) {
         // Four stored launches give a log line for launch 5, with the bench clock's time and date
         // and a CRLF ending.
         s.LaunchCount = 4;
         s.settings.DoRunLog = 1;
       },
       [](Bench& b) { EXPECT_EQ(b.dir.Read("MesStart.log"), " 5 14:05:09 06.12.2026\r\n"); }},
  };
  // In the maximum-count row, a stored 2147483647 stays there instead of being incremented.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    b.WriteSettings(c.stored);
    ASSERT_EQ(StartupSequence(b.form()), StartupResult::kRun);
    c.check(b);
  }
}

TEST(Startup, WithoutANotificationAreaStartHiddenStartsMinimised) {
  Bench b;
  // With no notification area the window cannot go to the tray, so a hidden start becomes a
  // visible minimised window.
  b.tray.available = false;
  b.WriteSettings([](StoredState& s) { s.settings.StartHidden = 1; });
  StartupSequence(b.form());
  EXPECT_TRUE(b.window.visible);
  EXPECT_EQ(b.window.state, WindowState::kMinimized);
  EXPECT_EQ(b.form().settings.ShowTrayIcon, 1);  // the setting keeps its value
}

TEST(Startup, SecondCopyQuitsAndTouchesOnlyTheSettingsFile) {
  Bench b;
  // The marker reports another running copy, and without AllowMultiLoad this start quits.
  b.marker.another_copy = true;
  b.WriteSettings([](StoredState& s) {
    s.LaunchCount = 7;
    s.settings.AllowClose = 1;
    s.settings.DoRunLog = 1;
    s.settings.StartHidden = 1;
    s.settings.RemNetPort = 0;  // rewritten with the reading rules applied
  });
  b.dir.Write("Blacklist.lst", "keep\r\n");
  b.dir.Write("Address.lst", "a\r\n");
  // Quitting leaves the window unshown and UDP unbound. Only VelSetup.ini is rewritten: the count
  // stays 7, RemNetPort 0 reads back as 3018, and StartHidden forces ShowTrayIcon on.
  ASSERT_EQ(StartupSequence(b.form()), StartupResult::kQuit);
  EXPECT_FALSE(b.window.visible);
  EXPECT_EQ(b.udp.bound_port, 0);
  const StoredState back = ReadSettings(b);
  EXPECT_EQ(back.LaunchCount, 7);
  EXPECT_EQ(back.settings.RemNetPort, 3018);
  EXPECT_EQ(back.settings.ShowTrayIcon, 1);
  EXPECT_EQ(b.dir.Read("Blacklist.lst"), "keep\r\n");
  EXPECT_EQ(b.dir.Read("Address.lst"), "a\r\n");
  // A quitting copy logs a Closed line but no launch line.
  EXPECT_EQ(b.dir.Read("MesStart.log"), "Closed 14:05:09 06.12.2026\r\n");
}

TEST(Startup, SeveralCopiesWhenAllowed) {
  Bench b;
  b.marker.another_copy = true;
  b.udp.port_taken = true;
  // With AllowMultiLoad the marker is never asked, even though another copy is reported.
  b.WriteSettings([](StoredState& s) { s.settings.AllowMultiLoad = 1; });
  EXPECT_EQ(StartupSequence(b.form()), StartupResult::kRun);
  EXPECT_EQ(b.marker.asked, 0);
  EXPECT_TRUE(b.window.visible);  // a taken port only loses direct reception
}

TEST(Startup, EachStepFailsAlone) {
  Bench b;
  // the settings file cannot be read (a directory stands in its place), the lists can
  std::filesystem::create_directory(b.dir.File("VelSetup.ini"));
  b.dir.Write("Address.lst", "alpha\r\n");
  b.dir.Write("Blacklist.lst", "x\r\n");
  b.udp.port_taken = true;
  // An unreadable settings file falls back to defaults, RemNetPort 3018 and a first launch. Both
  // lists still load, and the remote box keeps its leading empty entry before alpha.
  ASSERT_EQ(StartupSequence(b.form()), StartupResult::kRun);
  EXPECT_EQ(b.form().Combo2.Items(), (std::vector<std::string>{"", "alpha"}));
  EXPECT_EQ(b.form().black_list.Count(), 1u);
  EXPECT_EQ(b.form().settings.RemNetPort, 3018);
  EXPECT_EQ(b.form().LaunchCount, 1);
  b.window.RequestClose();  // nothing can be written over the directory; nothing breaks
  EXPECT_TRUE(std::filesystem::is_directory(b.dir.File("VelSetup.ini")));
}

TEST(Startup, UnwritableProgramDirectoryStillRuns) {
  Bench b;
  b.dir.Write("plain-file", "x");
  Platform parts = b.Parts();
  // The program directory path runs through a plain file, so nothing can be created there and
  // every write fails.
  parts.program_directory = b.dir.File("plain-file/sub");
  Form1 f(parts);
  f.settings.DoRunLog = 1;
  ASSERT_EQ(StartupSequence(f), StartupResult::kRun);
  // AllowClose lets CloseSequence accept, so the whole close and terminate path runs and attempts
  // its writes.
  f.settings.AllowClose = 1;
  f.settings.DoRunLog = 1;
  EXPECT_TRUE(CloseSequence(f, CloseSource::kRequest));
  TerminateSequence(f);
  EXPECT_EQ(b.dir.Read("plain-file"), "x");
}

TEST(Startup, LongNameIsCutToTheBoxLimit) {
  Bench b;
  // 5000 characters are stored, and only 20 reach the name box.
  b.WriteSettings([](StoredState& s) { s.OwnName = std::string(5000, 'N'); });
  StartupSequence(b.form());
  EXPECT_EQ(b.form().Text1.Text(), std::string(20, 'N'));
}

}  // namespace
}  // namespace vel

namespace vel {
namespace {

// The start looks for rooms and classmates and announces this client to classmates under its
// own name, unless the user says not to, there is no name yet, or direct lines cannot arrive.
TEST(Startup, DiscoveryAndTheOwnAnnouncement) {
  using Announcement = testing::FakeDiscovery::Announcement;
  // Each row gives the stored name and UDP port, the Chatwick.conf content, whether the port is
  // taken, and the expected announcement as instance, port and name, or none.
  const struct {
    const char* what;
    std::string own_name;  // Windows-1251
    std::int32_t udp_port;
    const char* conf;
    bool port_taken;
    std::optional<Announcement> announced;
  } cases[] = {
      {"named", "Маша"_ansi_string, 3030, "", false, Announcement{"testhost", 3030, "Маша"}},
      {"a second copy's port", "Маша"_ansi_string, 3032, "", false, Announcement{"testhost:3032", 3032, "Маша"}},
      {"not shown", "Маша"_ansi_string, 3030, "ShowToNeighbours=0\n", false, std::nullopt},
      {"no name yet", "", 3030, "", false, std::nullopt},
      {"port taken", "Маша"_ansi_string, 3030, "", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    b.WriteSettings([&](StoredState& s) {
      s.OwnName = c.own_name;
      s.settings.UDPPort = c.udp_port;
    });
    // An empty conf still writes the file; ShowToNeighbours=0 in it suppresses the announcement.
    b.dir.Write("Chatwick.conf", c.conf);
    b.udp.port_taken = c.port_taken;
    b.Started();
    EXPECT_EQ(b.mdns.browses, 1);
    // Browsing happens once on every start, and only the announcement depends on the row. Port
    // 3032 turns the instance into testhost:3032, while 3030 leaves it bare. The name is announced
    // as plain text although it is stored in Windows-1251.
    EXPECT_EQ(b.mdns.announced, c.announced);
  }

  // a new name is announced when the name box is left; emptied, the announcement goes
  Bench b;
  b.WriteSettings([](StoredState& s) { s.OwnName = "Маша"_ansi_string; });
  Form1& f = b.Started();
  f.Text1.SetText("Маша К."_ansi);
  // Leaving the name box announces again with the new name, and an empty name withdraws the
  // announcement.
  b.events().Text1_LostFocus();
  EXPECT_EQ(b.mdns.announced, (Announcement{"testhost", 3030, "Маша К."}));
  f.Text1.SetText("");
  b.events().Text1_LostFocus();
  EXPECT_EQ(b.mdns.announced, std::nullopt);
}

}  // namespace
}  // namespace vel
