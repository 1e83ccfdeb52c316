/*
 * Checks how a typed line leaves the message box: each of the four send routes, the quiet stops
 * for a missing name, message or recipient, a failed name lookup, and a lookup still pending. The
 * mode switch is checked for its caption, beep and send controls. The key sound, the focus rule
 * and the typing meter are checked last; the meter counts edits with timer3 and reports through
 * timer2 after a send. Each test builds its own Bench of fakes, and DirectClient puts a started
 * form into direct mode with history kept.
 */
#include "compose/mode_switch.h"
#include "dialog/stored_settings.h"
#include "compose/send.h"

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "shell/startup.h"
#include "text/ansi.h"

namespace vel {
namespace {

using testing::Bench;
using testing::Dispatch;
using Datagram = testing::FakeUdpSocket::Datagram;

// A started client in direct mode, named Петя, writing to ROOM-7.
Form1& DirectClient(Bench& b) {
  Form1& f = b.form();
  // The settings are changed after StartupSequence, so the values set below are the ones in force
  // when the test sends.
  StartupSequence(f);
  f.settings.InstantMode = 1;
  f.settings.SavePhaseToFile = 1;
  f.Text1.SetText("Петя"_ansi);
  f.Combo2.SetText("ROOM-7");
  return f;
}

// Goes through the event dispatcher as a user's edit would, so the handlers that watch the message
// box, the typing meter among them, run on each call.
void Type(Form1& f, std::string_view text) { Dispatch(f).OnTextEdited(f.Text3, text); }

TEST(SendTypedLine, DirectLineGoesOutAndIsEchoed) {
  Bench b;
  Form1& f = DirectClient(b);
  Type(f, "привет"_ansi);
  Dispatch(f).Text3_KeyPress(kEnterKey);
  // A direct line is this computer's name, a colon, then the own name and the text; the same
  // string is sent, echoed into the view and written to the history.
  const std::string line = "testhost:" + std::string("Петя: привет"_ansi);
  // Exactly one datagram, to the typed recipient on port 3030, since DirectClient leaves the
  // direct port as started.
  EXPECT_EQ(b.udp.sent, (std::vector<Datagram>{{"ROOM-7", 3030, line}}));
  EXPECT_EQ(f.Text3.Text(), "");
  EXPECT_EQ(f.Text4.Text(), line + "\r\n");
  // The history entry is the fake clock's time and date stamp followed by the same line and a
  // CRLF.
  EXPECT_EQ(b.dir.Read("UDPHistory.tlk"), "14:05:09 06.12.2026 " + line + "\r\n");
  // After a send timer2 runs (it reports the speed, as TypingMeter shows) and the typing meter's
  // timer3 is stopped.
  EXPECT_TRUE(b.timer2.enabled);
  EXPECT_FALSE(b.timer3.enabled);
}

TEST(SendTypedLine, EveryRouteSends) {
  // Each route gets a fresh Bench, so a count of one proves that route alone sent the line.
  const std::function<void(Form1&)> routes[] = {
      [](Form1& f) { Dispatch(f).Command1_Click(); }, [](Form1& f) { Dispatch(f).mnuSend_Click(); },
      [](Form1& f) { Dispatch(f).Toolbar1_ButtonClick(kSendButton); },
      [](Form1& f) { Dispatch(f).Text3_KeyPress(kEnterKey); }};
  for (const auto& route : routes) {
    Bench b;
    Form1& f = DirectClient(b);
    Type(f, "x");
    route(f);
    EXPECT_EQ(b.udp.sent.size(), 1u);
  }
}

TEST(SendTypedLine, MissingPartsStopQuietly) {
  Bench b;
  Form1& f = DirectClient(b);
  f.Text1.SetText("");
  Type(f, "text");
  SendTypedLine(f);
  // With no own name the send stops and focus goes to the name box.
  EXPECT_EQ(f.FocusRequest(), &f.Text1);

  f.Text1.SetText("Петя"_ansi);
  Type(f, "");
  SendTypedLine(f);
  f.Combo2.SetText("");
  Type(f, "text");
  SendTypedLine(f);
  // An empty recipient moves focus to the recipient box; none of the three attempts sent anything
  // or showed a dialog.
  EXPECT_EQ(f.FocusRequest(), &f.Combo2);
  EXPECT_TRUE(b.udp.sent.empty());
  EXPECT_TRUE(b.dialogs.shown.empty());

  f.settings.InstantMode = 0;  // server mode sends nothing without the server connection code
  f.Combo2.SetText("ROOM-7");
  SendTypedLine(f);
  EXPECT_TRUE(b.udp.sent.empty());
}

TEST(SendTypedLine, UnknownRecipientKeepsTheText) {
  Bench b;
  Form1& f = DirectClient(b);
  // Lookups of "nowhere" fail in the fake, which leads to the two-line error dialog below.
  b.udp.unresolvable = {"nowhere"};
  f.Combo2.SetText("nowhere");
  Type(f, "hello");
  SendTypedLine(f);
  ASSERT_EQ(b.dialogs.shown.size(), 1u);
  EXPECT_EQ(b.dialogs.shown[0].title, "Не удалось отправить сообщение"_ansi);
  EXPECT_EQ(b.dialogs.shown[0].text,
            std::string("Не удалось отправить сообщение. Скорее всего, неправильно указано сетевое имя "
                        "получающего компьютера, или его IP адрес."_ansi) +
                "\r\n" + std::string("Указанное имя в сети не найдено. Проверьте правильность указания имени."_ansi));
  EXPECT_EQ(b.dialogs.shown[0].icon, MessageIcon::kExclamation);
  // On failure the text stays in the box for another try, nothing is echoed and no history file is
  // created.
  EXPECT_EQ(f.Text3.Text(), "hello");
  EXPECT_EQ(f.Text4.Text(), "");
  EXPECT_FALSE(b.dir.Exists("UDPHistory.tlk"));
}

TEST(SendTypedLine, ANameBeingLookedUpHoldsNothingElse) {
  Bench b;
  Form1& f = DirectClient(b);
  // With slow_lookup the send waits until FinishLookup decides the name.
  b.udp.slow_lookup = true;
  Type(f, "first");
  SendTypedLine(f);
  SendTypedLine(f);  // a second Enter while the name is looked up sends nothing more
  EXPECT_TRUE(b.udp.sent.empty());
  EXPECT_EQ(f.Text3.Text(), "first");
  Type(f, "first and more");  // the user goes on typing meanwhile
  // The datagram carries "first", the text at the time of the Enter, while the box keeps what was
  // typed meanwhile.
  b.udp.FinishLookup(true);
  ASSERT_EQ(b.udp.sent.size(), 1u);
  EXPECT_EQ(f.Text4.Text(), "testhost:" + std::string("Петя: first"_ansi) + "\r\n");
  EXPECT_EQ(f.Text3.Text(), "first and more");

  Type(f, "second");
  SendTypedLine(f);
  // A failed lookup shows the one dialog and leaves "second" in the box unsent.
  b.udp.FinishLookup(false);
  EXPECT_EQ(b.dialogs.shown.size(), 1u);
  EXPECT_EQ(f.Text3.Text(), "second");
}

TEST(ModeSwitch, FlipsTheLookAndTheSendControls) {
  Bench b;
  Form1& f = b.form();
  StartupSequence(f);
  // Started in server mode (0), a click on the label switches to direct mode with a beep and
  // enables all three send controls.
  Dispatch(f).Label2_Click();
  EXPECT_EQ(f.settings.InstantMode, 1);
  EXPECT_EQ(b.sound.played, std::vector<std::string>{"<beep>"});
  EXPECT_EQ(f.Caption.Text(), "Сетевое общение - Прямое общение"_ansi);
  EXPECT_TRUE(f.Command1.Enabled() && f.mnuSend.Enabled() && f.Toolbar1[kSendButton].Enabled());
  Dispatch(f).mnuInstant_Click();  // back to server mode, still without a connection
  EXPECT_EQ(f.settings.InstantMode, 0);
  EXPECT_FALSE(f.Command1.Enabled() || f.mnuSend.Enabled() || f.Toolbar1[kSendButton].Enabled());
  EXPECT_FALSE(f.mnuInstant.Checked());
  EXPECT_EQ(f.Label2.Text(), "Кому послать сообщение--->"_ansi);

  b.wsk.state = TcpSocket::kConnected;  // connected with a send in progress: left as they are
  Dispatch(f).mnuInstant_Click();
  f.Command1.SetEnabled(false);
  // The second switch while connected did not re-enable the button disabled by hand.
  Dispatch(f).mnuInstant_Click();
  EXPECT_FALSE(f.Command1.Enabled());
}

TEST(MessageBox, KeysSoundAndFocusGoesToTheName) {
  Bench b;
  Form1& f = DirectClient(b);
  f.settings.WillKeySound = "1";
  f.settings.KeySoundPath = "press.wav";
  // With WillKeySound set to "1" the configured file plays; the key presses here give two plays.
  Dispatch(f).Text3_KeyPress('a');
  Type(f, "a");
  Dispatch(f).Text3_KeyPress(kEnterKey);
  EXPECT_EQ(b.sound.played, (std::vector<std::string>{"press.wav", "press.wav"}));

  f.Text1.SetText("");
  // Focusing the message box while the name is empty sends focus to the name box.
  Dispatch(f).Text3_GotFocus();
  EXPECT_EQ(f.FocusRequest(), &f.Text1);
}

TEST(TypingMeter, ReportsCharactersPerMinute) {
  Bench b;
  Form1& f = DirectClient(b);
  // 30 counted seconds, each with a change, then 90 characters sent
  std::string text;
  // Each counted second adds three characters: after 30 ticks the box holds 90, and 90 characters
  // in 30 seconds gives 90 / 30 × 60 = 180 per minute.
  for (int second = 0; second < 30; ++second) {
    text += "abc";
    Type(f, text);
    EXPECT_TRUE(b.timer3.enabled);
    b.timer3.Tick();
  }
  b.timer3.Tick();  // a pause: not counted, the meter stops
  EXPECT_FALSE(b.timer3.enabled);
  EXPECT_EQ(f.compose.TypingSeconds, 30);
  SendTypedLine(f);
  // Sending resets the counted seconds, so the next line is timed from zero.
  EXPECT_EQ(f.compose.TypingSeconds, 0);
  f.ProBar.SetValue(40);
  // The timer2 tick shows the speed, empties the progress bar and stops itself.
  b.timer2.Tick();
  EXPECT_EQ(f.SBar.Text(), "Вы написали это сообщение со скоростью 180 символов в минуту"_ansi);
  EXPECT_EQ(f.ProBar.Value(), 0);
  EXPECT_FALSE(b.timer2.enabled);
}

TEST(TypingMeter, ALineSentWithinTheFirstSecondReportsNothing) {
  Bench b;
  Form1& f = DirectClient(b);
  const std::string before = f.SBar.Text();
  Type(f, "pasted");
  // The line is sent before any timer3 tick, so no second was counted and the status bar keeps its
  // text.
  SendTypedLine(f);
  b.timer2.Tick();
  EXPECT_EQ(f.SBar.Text(), before);
}

}  // namespace
}  // namespace vel
