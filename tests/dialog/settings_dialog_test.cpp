/*
 * Checks the settings dialog opened from the main form: the random phrase of the day and stacking
 * on load, fields filled from the form's state, the main window's fixed width, port checking on
 * OK, the dialog unloaded unapplied with the main window, sound preview, network diagnostics, the
 * close button's look and blacklist syncing. A second group covers rooms found on the network: how
 * "Найти" lists them, how a chosen room is joined on OK, and how the show-me setting announces
 * this client and carries over to the next start.
 */
#include "dialog/settings_dialog.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dialog/phrases.h"
#include "fakes/fake_platform.h"
#include "shell/startup.h"
#include "text/ansi.h"

namespace vel {
namespace {

using testing::Bench;
using testing::Dispatch;
using testing::CrLfLines;

TEST(SettingsDialog, LoadStepPicksEveryPhraseRowAndFollowsTheStacking) {
  const struct {
    double r;
    std::size_t row;
  } cases[] = {{0.0, 1}, {13.0 / 107, 14}, {0.5, 54}, {0.999999, 107}, {1.0, 1}, {-0.1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.r);
    Bench b;
    b.clock.random_values = {c.r};
    // MesTopAll set to 1 makes the dialog topmost.
    b.form().settings.MesTopAll = 1;
    OpenSettingsDialog(b.form());
    const SettingsDialog& d = b.form().frmAbout;
    // Rows count from 1 while the phrase array counts from 0.
    EXPECT_EQ(d.Label3.Text(), kPhrasesOfTheDay[c.row - 1]);
    EXPECT_EQ(d.Caption.Text(), "О программе Vel VY Chatwick"_ansi);
    EXPECT_EQ(d.lblVersion.Text(), "Версия 1.7.8"_ansi);
    EXPECT_EQ(d.lblTitle.Text(), "Vel VY Chatwick");
    EXPECT_TRUE(d.topmost);
  }
  EXPECT_EQ(kPhrasesOfTheDay[13], "Величайшая победа - победа над самим собой."_ansi);
  EXPECT_EQ(kPhrasesOfTheDay[83], "Предвидеть - значит управлять."_ansi);
  EXPECT_EQ(kPhrasesOfTheDay[105], "Одна из самых тяжёлых потерь - потеря времени."_ansi);
  // Every phrase is non-empty and at most 129 bytes.
  for (std::string_view p : kPhrasesOfTheDay) {
    EXPECT_FALSE(p.empty());
    EXPECT_LE(p.size(), 129u);
  }
}

TEST(SettingsDialog, FillFollowsTheRecipientAndTheSettings) {
  Bench b;
  Form1& f = b.form();
  StartupSequence(f);
  f.LaunchCount = 42;
  f.settings.UDPPort = 4444;
  f.Combo1.AddItem("Маша"_ansi);
  // Index 2 is the added "Маша", after the two entries the started form already lists; the chosen
  // recipient fills the blacklist name box.
  f.Combo1.SetListIndex(2);
  OpenSettingsDialog(f);
  const SettingsDialog& d = f.frmAbout;
  EXPECT_EQ(d.Label1.Text(), "Запусков: 42"_ansi);
  EXPECT_EQ(d.Text6.Text(), "Маша"_ansi);
  EXPECT_EQ(d.Text5.Text(), "4444");
  EXPECT_EQ(d.List1.Items().size(), 0u);  // an empty blacklist leaves the list alone
  f.Combo1.SetListIndex(0);
  OpenSettingsDialog(f);
  EXPECT_EQ(d.Text6.Text(), "");  // "Всем" is nobody to blacklist
  EXPECT_TRUE(d.visible);
}

TEST(SettingsDialog, MainWindowTakesItsFixedSize) {
  Bench b;
  b.window.width = 6500;
  b.window.height = 7605;
  OpenSettingsDialog(b.form());
  // Opening sets the width to 6135 and leaves the height as it was.
  EXPECT_EQ(b.window.width, 6135);
  EXPECT_EQ(b.window.height, 7605);
  Dispatch(b.form()).frmAbout_Close();
  b.window.state = WindowState::kMinimized;
  b.window.width = 100;
  OpenSettingsDialog(b.form());
  EXPECT_EQ(b.window.width, 100);  // a minimised window keeps its size
}

TEST(SettingsDialog, DirectPortIsStoredForTheNextStart) {
  Bench b;
  Form1& f = b.form();
  StartupSequence(f);
  OpenSettingsDialog(f);
  f.frmAbout.Text5.SetText("5000");
  Dispatch(f).frmAbout_cmdOK_Click();
  EXPECT_EQ(f.settings.UDPPort, 5000);
  EXPECT_EQ(b.udp.bound_port, 3030);  // the running socket is not rebound
  OpenSettingsDialog(f);
  f.frmAbout.Text5.SetText("99999");
  // 99999 lies outside 1 to 65535, so it is refused with a message and the 5000 stored before
  // stays.
  Dispatch(f).frmAbout_cmdOK_Click();
  EXPECT_EQ(f.settings.UDPPort, 5000);
  ASSERT_EQ(b.dialogs.shown.size(), 1u);
  EXPECT_EQ(b.dialogs.shown[0].text, "Порт быстрых сообщений задан неверно, используйте значения от 1 до 65535."_ansi);
}

TEST(SettingsDialog, ClosingTheMainWindowUnloadsTheDialogUnapplied) {
  Bench b;
  Form1& f = b.form();
  StartupSequence(f);
  OpenSettingsDialog(f);
  f.frmAbout.SerName.SetText("lost");
  b.window.RequestClose();
  // Closing the main window unloads the dialog without applying it, so the typed server name never
  // reaches RemNetName.
  EXPECT_FALSE(f.frmAbout.loaded);
  EXPECT_EQ(f.settings.RemNetName, "");
}

// "Прослушать" plays the file as the box names it now, edited and not yet applied.
TEST(SettingsDialog, ListeningPlaysTheFileInTheBox) {
  Bench b;
  Form1& f = b.Started();
  OpenSettingsDialog(f);
  Dispatch(f).OnTextEdited(f.frmAbout.Text3, "/tmp/come.wav");
  Dispatch(f).OnTextEdited(f.frmAbout.Text4, "/tmp/key.wav");
  Dispatch(f).frmAbout_Listen_Click(f.frmAbout.Text4);
  Dispatch(f).frmAbout_Listen_Click(f.frmAbout.Text3);
  EXPECT_EQ(b.sound.played, (std::vector<std::string>{"/tmp/key.wav", "/tmp/come.wav"}));
  // The stored path stays as before until the dialog is applied.
  EXPECT_NE(f.settings.ComeSoundPath, "/tmp/come.wav");
}

TEST(SettingsDialog, NetworkDiagnostics) {
  Bench b;
  Form1& f = b.form();
  b.wsk.remote_host = "school-server";
  b.wsk.remote_port = 3018;
  // The first report is made while not connected, the second after the fake reports itself
  // connected.
  Dispatch(f).frmAbout_picIcon_DblClick();
  b.wsk.state = TcpSocket::kConnected;
  Dispatch(f).frmAbout_picIcon_DblClick();
  ASSERT_EQ(b.dialogs.shown.size(), 2u);
  EXPECT_EQ(b.dialogs.shown[0].title, "Vel VY Chatwick");
  EXPECT_EQ(b.dialogs.shown[0].icon, MessageIcon::kInformation);
  const auto down = CrLfLines(b.dialogs.shown[0].text);
  // The report has 13 lines, the eleventh being a rule of 42 underscores.
  ASSERT_EQ(down.size(), 13u);
  EXPECT_EQ(down[0], "Детальная сетевая информация программы Vel VY Chatwick:"_ansi);
  EXPECT_EQ(down[2], "Удалённый порт: 3018"_ansi);
  EXPECT_EQ(down[3], "Подключён: Нет"_ansi);
  EXPECT_EQ(down[6], "Локальный IP адрес: "_ansi);  // an empty value leaves its label alone
  EXPECT_EQ(down[10], std::string(42, '_'));
  EXPECT_EQ(down[12], "Если вы видите это сообщение, то сеть работает нормально."_ansi);
  const auto up = CrLfLines(b.dialogs.shown[1].text);
  EXPECT_EQ(up[3], "Подключён: Да"_ansi);
  EXPECT_EQ(up[8], "Имя сервера: school-server"_ansi);
  EXPECT_EQ(up[9], "IP адрес сервера: 127.0.0.1"_ansi);
  // The report does not end with a CRLF.
  EXPECT_NE(b.dialogs.shown[1].text.substr(b.dialogs.shown[1].text.size() - 2), "\r\n");
}

TEST(SettingsDialog, CloseButtonFollowsAllowClose) {
  Bench b;
  Form1& f = b.form();
  StartupSequence(f);
  f.settings.AllowClose = 1;
  RestyleCloseButton(f);
  EXPECT_EQ(f.Toolbar1[kCloseButton].Text(), "Выйти"_ansi);
  EXPECT_EQ(f.Toolbar1[kCloseButton].Picture(), kExitPicture);
  f.settings.AllowClose = 2;
  RestyleCloseButton(f);
  EXPECT_EQ(f.Toolbar1[kCloseButton].Text(), "Свернуть"_ansi);
  EXPECT_EQ(f.Toolbar1[kCloseButton].Picture(), kMinimisePicture);
}

TEST(BlackList, SincronizeReplacesTheList) {
  Bench b;
  Form1& f = b.form();
  StartupSequence(f);
  // Duplicates are kept as given, an empty list empties it, and an oversized one stops at
  // kBlackListCapacity.
  BlackListSincronize(f, {"a", "a", "b"});
  EXPECT_EQ(f.black_list.Entries(), (std::vector<std::string>{"a", "a", "b"}));
  BlackListSincronize(f, {});
  EXPECT_EQ(f.black_list.Count(), 0u);
  BlackListSincronize(f, std::vector<std::string>(40000, "x"));
  EXPECT_EQ(f.black_list.Count(), kBlackListCapacity);
}

}  // namespace
}  // namespace vel

namespace vel {
namespace {

using testing::AnnouncedRoom;
using testing::Bench;

const FoundService kRoom12 = AnnouncedRoom("Кабинет 12", "host-a.local", "10.213.9.1", 3019);
const FoundService kPupilRoom12 = AnnouncedRoom("Кабинет 12 #2", "pupil-pc.local", "10.213.9.66", 3018);
// A row is the room name in guillemets, then its computer and its address with port, so the two
// rooms named "Кабинет 12" get different rows.
const std::string kRoom12Row = "«Кабинет 12» — host-a.local, 10.213.9.1:3019"_ansi_string;
const std::string kPupilRow = "«Кабинет 12 #2» — pupil-pc.local, 10.213.9.66:3018"_ansi_string;

// "Найти" lists each room with its computer and address, so two rooms of one name are told apart;
// the list follows the network while the dialog is open.
TEST(SettingsDialogRooms, FindListsTheRoomsWithTheirComputers) {
  const struct {
    const char* what;
    bool available;
    std::vector<FoundService> found;
    std::vector<std::string> rows;
    std::string label;
  } cases[] = {
      {"no discovery service", false, {}, {}, "Поиск комнат в сети недоступен: введите имя сервера."_ansi_string},
      {"none found", true, {}, {},
       "Комнат в сети не найдено: введите имя сервера или нажмите «Найти» позже."_ansi_string},
      {"two of one name", true, {kRoom12, kPupilRoom12}, {kRoom12Row, kPupilRow},
       "Комнаты в сети: выберите свою и нажмите «ОК»."_ansi_string},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    Form1& f = b.Started();
    b.mdns.SetAvailable(c.available);
    for (const FoundService& s : c.found) b.mdns.Find(ServiceKind::kRoom, s);
    OpenSettingsDialog(f);
    // The browse count is taken after opening, so the +1 below is the "Найти" click alone.
    const int browses = b.mdns.browses;
    b.events().frmAbout_CommandFind_Click();
    EXPECT_EQ(b.mdns.browses, browses + 1);  // asked again
    EXPECT_EQ(f.frmAbout.ListRooms.Items(), c.rows);
    EXPECT_EQ(f.frmAbout.LabelRooms.Text(), c.label);
  }

  // open before anything is found: the design-time caption, then rooms as they come and go
  Bench b;
  Form1& f = b.Started();
  OpenSettingsDialog(f);
  EXPECT_EQ(f.frmAbout.LabelRooms.Text(), "Комнаты в сети"_ansi);
  EXPECT_TRUE(f.frmAbout.ListRooms.Items().empty());
  b.mdns.SetAvailable(true);
  b.mdns.Find(ServiceKind::kRoom, kPupilRoom12);
  b.mdns.Find(ServiceKind::kRoom, kRoom12);
  // Rows follow the order the rooms were found, not their names.
  EXPECT_EQ(f.frmAbout.ListRooms.Items(), (std::vector<std::string>{kPupilRow, kRoom12Row}));
  b.events().OnListIndexChosen(f.frmAbout.ListRooms, 1);
  b.mdns.Lose(ServiceKind::kRoom, kPupilRoom12.key, kPupilRoom12.iface);
  EXPECT_EQ(f.frmAbout.ListRooms.Items(), std::vector<std::string>{kRoom12Row});
  EXPECT_EQ(f.frmAbout.ListRooms.ListIndex(), 0);  // the chosen room stays chosen
  b.mdns.Lose(ServiceKind::kRoom, kRoom12.key, kRoom12.iface);
  // When the last room goes the choice is cleared and the label switches to the none-found text.
  EXPECT_EQ(f.frmAbout.ListRooms.ListIndex(), -1);
  EXPECT_EQ(f.frmAbout.LabelRooms.Text(),
            "Комнат в сети не найдено: введите имя сервера или нажмите «Найти» позже."_ansi);
}

// A room chosen and "ОК" joins it, leaving the server name empty and the room remembered, and moves
// a client connected elsewhere to it; a name typed after the choice, the room gone or the close box
// join nothing.
TEST(SettingsDialogRooms, AChosenRoomIsJoinedByOk) {
  // attempt_to is the room's announced address; the port checked is its announced 3018.
  const struct {
    const char* what;
    bool connected;
    std::function<void(Bench&, Form1&)> after_choice;
    bool ok;
    std::string server_name;  // stored
    bool remembered;
    std::string attempt_to;  // the next attempt's host; empty: none made
  } cases[] = {
      {"chosen", false, [](Bench&, Form1&) {}, true, "", true, "10.213.9.66"},
      {"a name typed after", false, [](Bench&, Form1& f) { f.frmAbout.SerName.SetText("vy"); }, true, "vy", false,
       ""},
      {"the room gone before ОК", false,
       [](Bench& b, Form1&) { b.mdns.Lose(ServiceKind::kRoom, kPupilRoom12.key, kPupilRoom12.iface); }, true, "",
       false, ""},
      {"the close box", false, [](Bench&, Form1&) {}, false, "old-server", false, ""},
      {"connected to the old server", true, [](Bench&, Form1&) {}, true, "", true, "10.213.9.66"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    // A stored server name is needed so the dialog shows it and the choice can be seen to clear
    // it.
    b.WriteSettings([](StoredState& s) { s.settings.RemNetName = "old-server"; });
    Form1& f = b.Started();
    b.mdns.SetAvailable(true);
    b.mdns.Find(ServiceKind::kRoom, kRoom12);
    b.mdns.Find(ServiceKind::kRoom, kPupilRoom12);
    // The connected case starts from a connection already reported to the old server.
    if (c.connected) b.wsk.ReportConnected();
    const int attempts = b.wsk.connect_attempts;
    OpenSettingsDialog(f);
    EXPECT_EQ(f.frmAbout.SerName.Text(), "old-server");
    b.events().OnListIndexChosen(f.frmAbout.ListRooms, 1);
    EXPECT_EQ(f.frmAbout.SerName.Text(), "");  // the user sees the name go
    c.after_choice(b, f);
    if (c.ok) {
      b.events().frmAbout_cmdOK_Click();
    } else {
      b.events().frmAbout_Close();
    }
    EXPECT_EQ(f.settings.RemNetName, c.server_name);
    // The remembered room is its name and computer, not its address.
    EXPECT_EQ(f.discovery.remembered, c.remembered ? (RoomIdentity{"Кабинет 12 #2"_ansi_string, "pupil-pc.local"})
                                                   : RoomIdentity{});
    if (c.attempt_to.empty()) {
      EXPECT_EQ(b.wsk.connect_attempts, attempts);
    } else {
      EXPECT_EQ(b.wsk.connect_attempts, attempts + 1);
      EXPECT_EQ(b.wsk.remote_host, c.attempt_to);
      EXPECT_EQ(b.wsk.remote_port, 3018);
    }
    // No case shows a message, failures included.
    EXPECT_TRUE(b.dialogs.shown.empty());
  }
}

// "Показывать меня соседям" shows the setting, and "ОК" announces or withdraws this client at once
// and keeps the choice for the next start.
TEST(SettingsDialogRooms, ShowMeToNeighbours) {
  using Announcement = testing::FakeDiscovery::Announcement;
  Bench b;
  b.WriteSettings([](StoredState& s) { s.OwnName = "Маша"_ansi_string; });
  Form1& f = b.Started();
  OpenSettingsDialog(f);
  // The setting is on by default, so the box starts checked.
  EXPECT_TRUE(f.frmAbout.CheckShowToNeighbours.Checked());
  f.frmAbout.CheckShowToNeighbours.SetChecked(false);
  b.events().frmAbout_cmdOK_Click();
  EXPECT_FALSE(f.extras.ShowToNeighbours);
  EXPECT_EQ(b.mdns.announced, std::nullopt);
  OpenSettingsDialog(f);
  EXPECT_FALSE(f.frmAbout.CheckShowToNeighbours.Checked());
  b.events().frmAbout_Close();
  b.window.RequestClose();
  // The choice reaches the configuration file when the main window closes.
  EXPECT_NE(b.dir.Read("Chatwick.conf").find("ShowToNeighbours=0\n"), std::string::npos);

  Bench again;
  // Both stored files are copied into a fresh Bench, as the next start would find them.
  again.dir.Write("VelSetup.ini", b.dir.Read("VelSetup.ini"));
  again.dir.Write("Chatwick.conf", b.dir.Read("Chatwick.conf"));
  Form1& g = again.Started();
  // Started with the setting off, nothing is announced.
  EXPECT_EQ(again.mdns.announced, std::nullopt);
  OpenSettingsDialog(g);
  g.frmAbout.CheckShowToNeighbours.SetChecked(true);
  again.events().frmAbout_cmdOK_Click();
  // Checking the box again and pressing OK announces the host name, the direct port and the own
  // name at once.
  EXPECT_EQ(again.mdns.announced, (Announcement{"testhost", 3030, "Маша"}));
}

}  // namespace
}  // namespace vel
