/*
 * Tests for a client in server mode: connecting through Timer1 or the menu, announcing the name,
 * losing the connection, and sending lines. `ServerClient` sets the server name and the user name
 * after start-up. `Connect` makes Timer1's attempt and then has the socket report success.
 * `LookOf` turns the enabled state of buttons and menu items into one flag per action. Sends stay
 * in progress until `OnTcpSendComplete` is called, and several cases depend on that order.
 */
#include "server/server_session.h"

#include <gtest/gtest.h>

#include "compose/send.h"
#include "fakes/fake_platform.h"
#include "protocol/frame_protocol.h"
#include "shell/startup.h"
#include "text/ansi.h"

namespace vel {
namespace {

using testing::Bench;
using testing::Dispatch;
using testing::kTerm;

// A started client in server mode, named Петя, with the server at school-server:3018.
Form1& ServerClient(Bench& b, std::string_view name = "Петя"_ansi) {
  Form1& f = b.Started();
  // This is set after start-up, since the first Timer1 tick reads it. The port is not set here,
  // and the tests expect 3018.
  f.settings.RemNetName = "school-server";
  f.Text1.SetText(name);
  return f;
}

// The connection comes up the way the socket reports it.
void Connect(Bench& b) {
  // Timer1's tick starts the attempt, and the fake then reports it finished.
  b.timer1.Tick();
  b.wsk.ReportConnected();
}

struct Look {
  // `get_all` comes from the menu item alone; the other three come from a button checked against
  // its menu item.
  bool connect, send, disconnect, get_all;
};

Look LookOf(Form1& f) {
  // Each pair must agree, or `LookOf` fails the test through `EXPECT_EQ`.
  const bool connect = f.Toolbar1[kConnectButton].Enabled();
  EXPECT_EQ(f.mnuConnect.Enabled(), connect);
  const bool send = f.Command1.Enabled();
  EXPECT_EQ(f.mnuSend.Enabled(), send);
  EXPECT_EQ(f.Toolbar1[kSendButton].Enabled(), send);
  const bool disconnect = f.Toolbar1[kDisconnectButton].Enabled();
  EXPECT_EQ(f.mnuDisconnect.Enabled(), disconnect);
  return {connect, send, disconnect, f.mnuGetAllText.Enabled()};
}

TEST(ServerSession, ConnectsBySelfAnnouncesAndShowsBothLooks) {
  Bench b;
  Form1& f = ServerClient(b);
  EXPECT_TRUE(b.timer1.enabled);
  b.timer1.Tick();
  EXPECT_EQ(f.SBar.Text(), "Вы не подключены к серверу. Пытаюсь соединиться..."_ansi);
  EXPECT_EQ(b.wsk.remote_host, "school-server");
  EXPECT_EQ(b.wsk.remote_port, 3018);
  EXPECT_EQ(b.wsk.connect_attempts, 1);
  // An automatic attempt switches Timer1 off until the connection is lost.
  EXPECT_FALSE(b.timer1.enabled);

  // `OnTcpConnect` acts only when the socket state is connected, as the
  // `ConnectEventWithoutAConnectionDoesNothing` test shows.
  b.wsk.state = TcpSocket::kConnected;
  b.wsk.listener->OnTcpConnect();
  const Look up = LookOf(f);
  EXPECT_TRUE(!up.connect && up.send && up.disconnect && up.get_all);
  EXPECT_FALSE(b.timer1.enabled);
  EXPECT_EQ(f.SBar.Text(), "Связь с сервером установлена. Можете обмениваться сообщениями."_ansi);
  // The name goes out as soon as the connection is up. `SendInProgress` then holds until the send
  // completes.
  EXPECT_EQ(b.wsk.sent, std::vector<std::string>{"Send:MyName" + std::string("Петя"_ansi) + kTerm});
  EXPECT_TRUE(f.server.SendInProgress);

  b.wsk.listener->OnTcpSendComplete();
  EXPECT_FALSE(f.server.SendInProgress);
  EXPECT_EQ(f.SBar.Text(), "Отправка сообщения завершена."_ansi);
  EXPECT_TRUE(b.timer2.enabled);

  const struct {
    std::function<void()> loss;
    std::string_view status;
  } losses[] = {
      {[&] { b.wsk.listener->OnTcpClose(); }, "Связь с сервером разорвана. Нужно заново присоединиться."_ansi},
      {[&] { b.wsk.listener->OnTcpError(); },
       "Ошибка. Связь с сервером разорвана. Нужно заново присоединиться."_ansi},
      {[&] { Dispatch(f).mnuDisconnect_Click(); }, "Связь с сервером разорвана. Нужно заново присоединиться к серверу."_ansi},
      {[&] { Dispatch(f).Toolbar1_ButtonClick(kDisconnectButton); },
       "Связь с сервером разорвана. Нужно заново присоединиться к серверу."_ansi},
  };
  // Each loss starts from a fresh connection. The close, the error and the manual disconnect each
  // leave a different status, but all of them re-enable Timer1.
  for (const auto& l : losses) {
    SCOPED_TRACE(AnsiToUtf8(l.status));
    Connect(b);
    l.loss();
    EXPECT_EQ(b.wsk.state, 0);
    const Look down = LookOf(f);
    EXPECT_TRUE(down.connect && !down.send && !down.disconnect && !down.get_all);
    EXPECT_TRUE(b.timer1.enabled);  // the next attempt comes 30 seconds later
    EXPECT_EQ(f.SBar.Text(), l.status);
  }
}

TEST(ServerSession, DisconnectingInDirectModeLeavesSendingAlone) {
  Bench b;
  Form1& f = ServerClient(b);
  // In direct mode, sending does not depend on the server connection.
  Dispatch(f).mnuInstant_Click();
  Connect(b);
  Dispatch(f).Toolbar1_ButtonClick(kDisconnectButton);
  EXPECT_TRUE(LookOf(f).send);
}

TEST(ServerSession, AnAttemptRefusedAtOnceShowsTheBoxAndKeepsTheLook) {
  Bench b;
  Form1& f = ServerClient(b);
  // The connect call fails at once. A manual attempt shows a critical box and leaves Timer1 as it
  // was.
  b.wsk.refuse_connect = true;
  Dispatch(f).mnuConnect_Click();
  ASSERT_EQ(b.dialogs.shown.size(), 1u);
  EXPECT_EQ(b.dialogs.shown[0].title, "Не удаётся найти сервер"_ansi);
  EXPECT_EQ(b.dialogs.shown[0].text,
            "Ошибка. Не удаётся соединиться с указанным сервером. Скорее всего неправильно указан IP адрес "
            "сервера, или такого сервера не существует."_ansi);
  EXPECT_EQ(b.dialogs.shown[0].icon, MessageIcon::kCritical);
  EXPECT_TRUE(b.timer1.enabled);  // a manual attempt leaves the timer as it was
  b.timer1.Tick();
  EXPECT_FALSE(b.timer1.enabled);  // an automatic one switches it off, whatever the outcome
  EXPECT_EQ(b.dialogs.shown.size(), 2u);
}

TEST(ServerSession, ConnectEventWithoutAConnectionDoesNothing) {
  Bench b;
  Form1& f = ServerClient(b);
  b.timer1.Tick();
  // Without the connected state, neither the look nor the name announcement changes.
  b.wsk.listener->OnTcpConnect();  // state is "connecting", not 7
  EXPECT_TRUE(LookOf(f).connect);
  EXPECT_TRUE(b.wsk.sent.empty());
}

TEST(ServerSession, NameAnnouncements) {
  Bench b;
  Form1& f = ServerClient(b, "");
  Connect(b);
  // The empty name set by `ServerClient` is not announced when the connection comes up.
  EXPECT_TRUE(b.wsk.sent.empty());  // an empty name is not announced
  Dispatch(f).OnTextEdited(f.Text1, "Petya");
  // Each focus loss announces a name that differs from the last announced one, if no send is in
  // progress. Here Petya goes out; the next two losses see no change. PETYA goes out next, and
  // Vasya waits for a focus loss after the completion.
  Dispatch(f).Text1_LostFocus();
  Dispatch(f).Text1_LostFocus();  // unchanged: nothing more
  b.wsk.listener->OnTcpSendComplete();
  Dispatch(f).Text1_LostFocus();
  Dispatch(f).OnTextEdited(f.Text1, "PETYA");  // a change of letter case is a change
  Dispatch(f).Text1_LostFocus();
  Dispatch(f).OnTextEdited(f.Text1, "Vasya");  // a send in progress: announced at a later focus loss
  Dispatch(f).Text1_LostFocus();
  b.wsk.listener->OnTcpSendComplete();
  Dispatch(f).Text1_LostFocus();
  EXPECT_EQ(b.wsk.sent, (std::vector<std::string>{"Send:MyNamePetya" + kTerm, "Send:MyNamePETYA" + kTerm,
                                                  "Send:MyNameVasya" + kTerm}));
}

TEST(ServerSession, SendProgressRoundsHalvesToEven) {
  Bench b;
  Form1& f = ServerClient(b);
  const struct {
    std::int32_t sent, remaining;
    int want;
  } cases[] = {{1, 2, 33}, {1, 7, 12}, {3, 5, 38}, {1, 1, 50}, {5, 0, 100}, {0, 0, 100}, {2147483647, 2147483647, 50}};
  for (const auto& c : cases) {
    Dispatch(f).OnTcpSendProgress(c.sent, c.remaining);
    EXPECT_EQ(f.ProBar.Value(), c.want) << c.sent << "/" << c.remaining;
  }
}

TEST(ServerSession, FullTextRequest) {
  Bench b;
  Form1& f = ServerClient(b);
  // The five boxes are: the question while not connected, the question answered No, the question
  // answered Yes, the busy notice while the announcement is pending, and the final question. Only
  // the last sends `GiveAll`.
  b.dialogs.answers = {MessageAnswer::kYes};
  Dispatch(f).mnuGetAllText_Click();  // not connected: silent after the question
  Connect(b);
  b.dialogs.answers = {MessageAnswer::kNo};
  Dispatch(f).mnuGetAllText_Click();
  b.dialogs.answers = {MessageAnswer::kYes};
  Dispatch(f).mnuGetAllText_Click();  // the name announcement is still on its way
  b.wsk.listener->OnTcpSendComplete();
  b.dialogs.answers = {MessageAnswer::kYes};
  Dispatch(f).mnuGetAllText_Click();
  ASSERT_EQ(b.dialogs.shown.size(), 5u);
  EXPECT_EQ(b.dialogs.shown[0].title, "Получение полного текста разговора"_ansi);
  EXPECT_EQ(b.dialogs.shown[0].text,
            "ВНИМАНИЕ, все приватные сообщения будут удалены. Вы уверены, что хотите получить полный текст "
            "разговора?"_ansi);
  EXPECT_EQ(b.dialogs.shown[3].title, "Сетевой канал занят, попытайтесь заново"_ansi);
  EXPECT_EQ(b.dialogs.shown[3].icon, MessageIcon::kExclamation);
  EXPECT_EQ(b.wsk.sent.back(), "Send:GiveAll" + kTerm);
  EXPECT_EQ(b.wsk.sent.size(), 2u);
}

// ---- sending in server mode ----

TEST(ServerSend, FrameFormsFollowTheRecipient) {
  Bench b;
  Form1& f = ServerClient(b, "Petya");
  Connect(b);
  b.wsk.listener->OnTcpSendComplete();
  // The number before each name is its id: Masha is 7 and Kolya is -3. With the two fixed entries,
  // they sit at box positions 2 and 3.
  b.wsk.incoming = "UnSend:Names7\r\nMasha\r\n-3\r\nKolya\r\n" + kTerm;
  b.wsk.listener->OnTcpDataArrival();
  const struct {
    int selection;
    std::string want;
  } cases[] = {
      {0, "Petya: a  b"},
      {-1, "Petya: a  b"},
      {1, "Send:ToCompa\r\nb"},
      {2, "Send:PriVate7\r\nPetya: a\r\nb"},
      {3, "Send:PriVate-3\r\nPetya: a\r\nb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selection);
    b.wsk.sent.clear();
    if (c.selection == -1) {
      f.Combo1.SetListIndex(-1);
    } else {
      f.Combo1.SetListIndex(c.selection);
    }
    Dispatch(f).OnTextEdited(f.Text3, "a\r\nb");
    Dispatch(f).Command1_Click();
    EXPECT_EQ(b.wsk.sent, std::vector<std::string>{c.want + kTerm});
    EXPECT_EQ(f.Text3.Text(), "");
    EXPECT_EQ(f.SBar.Text(), "Отправка сообщения..."_ansi);
    // While the line is on its way, the send controls and the name box are disabled.
    EXPECT_FALSE(f.Command1.Enabled() || f.mnuSend.Enabled() || f.Text1.Enabled() || f.Toolbar1[kSendButton].Enabled());
    EXPECT_EQ(f.Text4.Text(), "");  // shown only when the server relays it back
    b.wsk.listener->OnTcpSendComplete();
    EXPECT_TRUE(f.Command1.Enabled() && f.mnuSend.Enabled() && f.Text1.Enabled() && f.Toolbar1[kSendButton].Enabled());
  }
}

TEST(ServerSend, ANameNotYetAnnouncedGoesAheadOfTheLine) {
  Bench b;
  Form1& f = ServerClient(b, "Petya");
  Connect(b);
  b.wsk.listener->OnTcpSendComplete();  // the announcement on connecting
  const struct {
    const char* name;
    bool leave_box_while_sending;
    std::string want;
  } steps[] = {
      // edited and sent from the toolbar while the name box keeps the focus
      {"Vasya", false, "Send:MyNameVasya" + kTerm + "Vasya: hi" + kTerm},
      {"Vasya", false, "Vasya: hi" + kTerm},
      // edited and left while a line is on its way: the announcement waits for the next line
      {"Kolya", true, "Send:MyNameKolya" + kTerm + "Kolya: hi" + kTerm},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.leave_box_while_sending) {
      Dispatch(f).OnTextEdited(f.Text3, "first");
      Dispatch(f).Toolbar1_ButtonClick(kSendButton);
      Dispatch(f).OnTextEdited(f.Text1, s.name);
      Dispatch(f).Text1_LostFocus();
      b.wsk.listener->OnTcpSendComplete();
    } else {
      Dispatch(f).OnTextEdited(f.Text1, s.name);
    }
    b.wsk.sent.clear();
    Dispatch(f).OnTextEdited(f.Text3, "hi");
    Dispatch(f).Toolbar1_ButtonClick(kSendButton);
    EXPECT_EQ(b.wsk.sent, std::vector<std::string>{s.want});
    b.wsk.listener->OnTcpSendComplete();
  }
}

TEST(ServerSend, ForbiddenCharacterAndGuards) {
  Bench b;
  // The `\x02` in the name is refused first, then the same character in the line. Each refusal
  // gets its own box.
  Form1& f = ServerClient(b, "Pe\x02tya");
  Dispatch(f).OnTextEdited(f.Text3, "hi");
  Dispatch(f).Command1_Click();
  f.Text1.SetText("Petya");
  Dispatch(f).OnTextEdited(f.Text3, "h\x02i");
  Dispatch(f).Command1_Click();
  ASSERT_EQ(b.dialogs.shown.size(), 2u);
  EXPECT_EQ(b.dialogs.shown[0].title, "Уберите неверные символы"_ansi);
  EXPECT_EQ(b.dialogs.shown[0].text,
            "В вашем имени присутствуют неподдерживаемые символы. Уберите их и пошлите сообщение заново."_ansi);
  EXPECT_EQ(b.dialogs.shown[1].text,
            "В этой строке присутствуют неподдерживаемые символы. Уберите их и пошлите сообщение заново."_ansi);

  // not connected: one attempt, the text stays, and the guard holds until a send completes
  Dispatch(f).OnTextEdited(f.Text3, "hello");
  // Enter while not connected makes one attempt and keeps the text. Later presses only report
  // waiting until a send completes.
  Dispatch(f).Text3_KeyPress(kEnterKey);
  EXPECT_EQ(b.wsk.connect_attempts, 1);
  EXPECT_FALSE(b.timer1.enabled);
  EXPECT_EQ(f.Text3.Text(), "hello");
  Dispatch(f).Text3_KeyPress(kEnterKey);
  EXPECT_EQ(f.SBar.Text(), "Ожидание завершения отправки сообщения..."_ansi);
  EXPECT_EQ(b.wsk.connect_attempts, 1);
  b.wsk.state = TcpSocket::kConnected;
  b.wsk.listener->OnTcpConnect();
  // Completing the announcement releases the guard, so the next Enter sends the line.
  b.wsk.listener->OnTcpSendComplete();  // the name announcement
  Dispatch(f).Text3_KeyPress(kEnterKey);
  EXPECT_EQ(b.wsk.sent.back(), "Petya: hello" + kTerm);
}

TEST(ServerSend, ARefusedSendGivesTheLineBackAndNeverLeavesControlsDisabled) {
  Bench b;
  Form1& f = ServerClient(b, "Petya");
  Connect(b);
  b.wsk.listener->OnTcpSendComplete();
  // A refused send returns the text, clears `SendInProgress`, re-enables the name box, and turns
  // Timer1 back on for the next attempt.
  b.wsk.fail_send = true;
  Dispatch(f).OnTextEdited(f.Text3, "hello");
  Dispatch(f).Command1_Click();
  EXPECT_EQ(f.Text3.Text(), "hello");
  EXPECT_FALSE(f.server.SendInProgress);
  EXPECT_TRUE(f.Text1.Enabled());
  EXPECT_EQ(f.SBar.Text(), "Ошибка. Связь с сервером разорвана. Нужно заново присоединиться."_ansi);
  EXPECT_TRUE(b.timer1.enabled);
}

}  // namespace
}  // namespace vel
