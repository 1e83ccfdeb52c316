// A client with no server name joins the room found on the network, when it may without asking,
// at the room's address and port; the status line tells what was found; a typed server name is
// untouched by any of it.

#include "server/room_join.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialog/settings_dialog.h"
#include "fakes/fake_platform.h"
#include "store/settings_file.h"
#include "text/ansi.h"

namespace vel {
namespace {

using testing::AnnouncedRoom;
using testing::Bench;

const FoundService kRoom12 = AnnouncedRoom("Кабинет 12", "host-a.local", "10.213.9.1", 3019);
const FoundService kRoom14 = AnnouncedRoom("Кабинет 14", "host-b.local", "10.213.9.7");
const FoundService kRoom12Elsewhere = AnnouncedRoom("Кабинет 12", "pupil-pc.local", "10.213.9.66");

// A first start that finds only «Кабинет 12» and joins it.
Form1& JoinedRoom12(Bench& b) {
  Form1& f = b.Started();
  b.mdns.SetAvailable(true);
  b.mdns.Find(ServiceKind::kRoom, kRoom12);
  b.discovery_timer.Tick();
  b.wsk.ReportConnected();
  return f;
}

// Timer1's attempt as a client without discovery makes it: to the empty server name.
void ExpectTheUsualFirstAttempt(Bench& b, const Form1& f) {
  b.timer1.Tick();
  EXPECT_EQ(b.wsk.connect_attempts, 1);
  EXPECT_EQ(b.wsk.remote_host, "");
  EXPECT_EQ(f.SBar.Text(), "Вы не подключены к серверу. Пытаюсь соединиться..."_ansi);
}

const std::string kChooseYourself = "выберите её сами: «Настройки», вкладка «Сеть», «Найти»."_ansi_string;

TEST(RoomJoin, FirstAttemptAfterTheLookForRooms) {
  const struct {
    const char* what;
    std::string conf;  // Chatwick.conf
    std::vector<FoundService> found;
    std::string host;  // where the attempt goes; empty: no attempt
    std::int32_t port;
    std::string status;
  } cases[] = {
      {"none found: the status stays, Timer1 brings the attempt",
       "",
       {},
       "",
       0,
       "Главный компьютер должен быть включён. Необходимо соединение с ним."_ansi_string},
      {"one", "", {kRoom12}, "10.213.9.1", 3019, "Найдена комната «Кабинет 12» на host-a.local (10.213.9.1)."_ansi_string},
      {"several", "", {kRoom12, kRoom14}, "", 0,
       "Найдено комнат: 2. Выберите свою: «Настройки», вкладка «Сеть», «Найти»."_ansi_string},
      {"the remembered one among others",
       "RoomName=Кабинет 12\nRoomComputer=HOST-A.local\n",
       {kRoom14, kRoom12},
       "10.213.9.1",
       3019,
       "Найдена комната «Кабинет 12» на host-a.local (10.213.9.1)."_ansi_string},
      {"the remembered name on another computer",
       "RoomName=Кабинет 12\nRoomComputer=host-a.local\n",
       {kRoom12Elsewhere},
       "",
       0,
       "Комната «Кабинет 12» теперь на другом компьютере (pupil-pc.local), а не на host-a.local: "_ansi_string +
           kChooseYourself},
      {"the remembered one missing, another there",
       "RoomName=Кабинет 12\nRoomComputer=host-a.local\n",
       {kRoom14},
       "",
       0,
       "Запомненная комната «Кабинет 12» на host-a.local не найдена; найдена другая: "_ansi_string + kChooseYourself},
      {"half a remembered room is none", "RoomName=Кабинет 12\n", {kRoom14}, "10.213.9.7", 3018,
       "Найдена комната «Кабинет 14» на host-b.local (10.213.9.7)."_ansi_string},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    b.dir.Write("Chatwick.conf", c.conf);
    Form1& f = b.Started();
    EXPECT_EQ(b.mdns.browses, 1);
    ASSERT_TRUE(b.discovery_timer.enabled);
    EXPECT_EQ(b.discovery_timer.interval, kDiscoveryTimerInterval);
    b.mdns.SetAvailable(true);
    for (const FoundService& s : c.found) b.mdns.Find(ServiceKind::kRoom, s);
    EXPECT_EQ(b.wsk.connect_attempts, 0);  // nothing is joined before the look is over

    b.discovery_timer.Tick();
    EXPECT_FALSE(b.discovery_timer.enabled);
    EXPECT_EQ(f.SBar.Text(), c.status);
    EXPECT_EQ(b.wsk.connect_attempts, c.host.empty() ? 0 : 1);
    if (!c.host.empty()) {
      EXPECT_EQ(b.wsk.remote_host, c.host);
      EXPECT_EQ(b.wsk.remote_port, c.port);
    }
    EXPECT_TRUE(b.timer1.enabled);
    EXPECT_TRUE(b.dialogs.shown.empty());
  }
}

// With rooms waiting for the user's choice, Timer1 shows them again instead of an attempt that
// could only fail; with none found it makes the attempt it always made.
TEST(RoomJoin, Timer1WithoutAServerName) {
  Bench b;
  Form1& f = b.Started();
  b.mdns.SetAvailable(true);
  b.mdns.Find(ServiceKind::kRoom, kRoom12);
  b.mdns.Find(ServiceKind::kRoom, kRoom14);
  b.discovery_timer.Tick();
  b.timer1.Tick();
  EXPECT_EQ(b.wsk.connect_attempts, 0);
  EXPECT_EQ(f.SBar.Text(), "Найдено комнат: 2. Выберите свою: «Настройки», вкладка «Сеть», «Найти»."_ansi);
  EXPECT_TRUE(b.dialogs.shown.empty());

  b.mdns.Lose(ServiceKind::kRoom, kRoom12.key, kRoom12.iface);
  b.mdns.Lose(ServiceKind::kRoom, kRoom14.key, kRoom14.iface);
  ExpectTheUsualFirstAttempt(b, f);
}

TEST(RoomJoin, TheJoinedRoomIsRememberedAndTheServerNameStaysEmpty) {
  Bench b;
  Form1& f = JoinedRoom12(b);
  EXPECT_EQ(f.SBar.Text(),
            "Связь с сервером установлена: комната «Кабинет 12» на host-a.local. Можете обмениваться сообщениями."_ansi);
  EXPECT_TRUE(f.Toolbar1[kDisconnectButton].Enabled());
  EXPECT_EQ(f.discovery.remembered, (RoomIdentity{"Кабинет 12"_ansi_string, "host-a.local"}));

  b.window.RequestClose();
  const StoredState back = LoadSettingsFile(b.dir.File("VelSetup.ini"), "");
  EXPECT_EQ(back.settings.RemNetName, "");
  const std::string conf = b.dir.Read("Chatwick.conf");
  EXPECT_NE(conf.find("RoomName=Кабинет 12\n"), std::string::npos) << conf;
  EXPECT_NE(conf.find("RoomComputer=host-a.local\n"), std::string::npos) << conf;

  // the next start prefers it over a newcomer
  Bench again;
  again.dir.Write("VelSetup.ini", b.dir.Read("VelSetup.ini"));
  again.dir.Write("Chatwick.conf", conf);
  Form1& g = again.Started();
  EXPECT_EQ(g.discovery.remembered, (RoomIdentity{"Кабинет 12"_ansi_string, "host-a.local"}));
  again.mdns.Find(ServiceKind::kRoom, kRoom14);
  again.mdns.Find(ServiceKind::kRoom, kRoom12);
  again.discovery_timer.Tick();
  EXPECT_EQ(again.wsk.remote_host, "10.213.9.1");
}

// The room the client is in, chosen again in the settings, is left as it is: no new connection.
TEST(RoomJoin, TheRoomChosenAgainKeepsTheConnection) {
  Bench b;
  Form1& f = JoinedRoom12(b);
  OpenSettingsDialog(f);
  b.events().frmAbout_CommandFind_Click();
  b.events().OnListIndexChosen(f.frmAbout.ListRooms, 0);
  b.events().frmAbout_cmdOK_Click();
  EXPECT_EQ(b.wsk.connect_attempts, 1);
  EXPECT_EQ(b.wsk.State(), TcpSocket::kConnected);
}

// A room that stops and starts again is joined by the next Timer1 attempt after it is back.
TEST(RoomJoin, ARoomThatComesBackIsJoinedAgain) {
  Bench b;
  Form1& f = JoinedRoom12(b);
  b.wsk.listener->OnTcpClose();
  b.mdns.Lose(ServiceKind::kRoom, kRoom12.key, kRoom12.iface);
  EXPECT_TRUE(f.discovery.rooms.empty());

  // away for longer than an interval: no attempt to no name (its box would end the attempts)
  for (int tick = 0; tick < 2; ++tick) {
    b.timer1.Tick();
    EXPECT_EQ(b.wsk.connect_attempts, 1);
    EXPECT_EQ(f.SBar.Text(),
              "Запомненная комната «Кабинет 12» на host-a.local не найдена; жду, когда она появится в сети."_ansi);
    EXPECT_TRUE(b.timer1.enabled);
  }
  EXPECT_TRUE(b.dialogs.shown.empty());

  b.mdns.Find(ServiceKind::kRoom, kRoom12);
  b.timer1.Tick();
  EXPECT_EQ(b.wsk.connect_attempts, 2);
  EXPECT_EQ(b.wsk.remote_host, "10.213.9.1");
  EXPECT_EQ(b.wsk.remote_port, 3019);
  EXPECT_EQ(f.SBar.Text(), "Найдена комната «Кабинет 12» на host-a.local (10.213.9.1)."_ansi);
}

// Without the discovery service nothing can bring the room back: the attempt is made as it always
// was, remembered room or not.
TEST(RoomJoin, WithoutTheDiscoveryServiceTimer1AttemptsAsBefore) {
  Bench b;
  b.dir.Write("Chatwick.conf", "RoomName=Кабинет 12\nRoomComputer=host-a.local\n");
  Form1& f = b.Started();
  b.mdns.SetAvailable(false);
  b.discovery_timer.Tick();
  EXPECT_EQ(b.wsk.connect_attempts, 0);
  ExpectTheUsualFirstAttempt(b, f);
}

// A typed server name is what every attempt goes to, whatever is found.
TEST(RoomJoin, ATypedServerNameIgnoresRooms) {
  Bench b;
  b.WriteSettings([](StoredState& s) {
    s.settings.RemNetName = "school-server";
    s.settings.RemNetPort = 3018;
  });
  Form1& f = b.Started();
  EXPECT_FALSE(b.discovery_timer.enabled);
  b.mdns.SetAvailable(true);
  b.mdns.Find(ServiceKind::kRoom, kRoom12);
  b.mdns.Find(ServiceKind::kRoom, kRoom14);
  DiscoveryTimerTick(f);
  EXPECT_EQ(b.wsk.connect_attempts, 0);
  EXPECT_EQ(f.SBar.Text(), "Главный компьютер должен быть включён. Необходимо соединение с ним."_ansi);
  b.timer1.Tick();
  EXPECT_EQ(b.wsk.remote_host, "school-server");
  EXPECT_EQ(f.SBar.Text(), "Вы не подключены к серверу. Пытаюсь соединиться..."_ansi);
  b.wsk.ReportConnected();
  EXPECT_EQ(f.SBar.Text(), "Связь с сервером установлена. Можете обмениваться сообщениями."_ansi);
  EXPECT_TRUE(f.discovery.remembered.empty());
}

// Rooms that change after the look are shown while not connected, never joined by themselves.
TEST(RoomJoin, RoomsFoundLaterAreShownNotJoined) {
  Bench b;
  Form1& f = b.Started();
  b.mdns.SetAvailable(true);
  b.discovery_timer.Tick();
  b.mdns.Find(ServiceKind::kRoom, kRoom12);
  EXPECT_EQ(f.SBar.Text(), "Главный компьютер должен быть включён. Необходимо соединение с ним."_ansi);
  b.mdns.Find(ServiceKind::kRoom, kRoom14);
  EXPECT_EQ(f.SBar.Text(), "Найдено комнат: 2. Выберите свою: «Настройки», вкладка «Сеть», «Найти»."_ansi);
  EXPECT_EQ(b.wsk.connect_attempts, 0);

  // the discovery service going away takes its rooms along
  b.mdns.SetAvailable(false);
  EXPECT_TRUE(f.discovery.rooms.empty());
  b.timer1.Tick();
  EXPECT_EQ(b.wsk.remote_host, "");
}

}  // namespace
}  // namespace vel
