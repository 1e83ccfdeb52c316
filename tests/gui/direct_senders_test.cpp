// Direct mode against a classmate, with real datagrams on loopback: the main window and the Qt UDP
// socket are real, and every datagram is sent from a socket bound to a loopback address of its
// own (127.0.0.9, 127.0.0.10, ...), so the client sees several computers. An address in the
// blacklist drops what comes from it whatever the line says; a line naming a computer it did not
// come from is set apart on screen with a note, and a flood draws attention at most once a second
// while every line is shown and logged.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "conversation/history.h"
#include "conversation_widget.h"
#include "fakes/fake_platform.h"
#include "gui/colour_contrast.h"
#include "gui/real_sockets.h"
#include "main_window.h"
#include "qt_text.h"
#include "text/ansi.h"

namespace vel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kWaitLimit = std::chrono::seconds(30);

// Runs the event loop until `done` holds or the limit passes.
bool WaitFor(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + kWaitLimit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

using Client = testing::RealUdpClient<>;
using testing::Contrast;
using testing::UdpSender;

ConversationWidget* ViewOf(Client& c) {
  return dynamic_cast<ConversationWidget*>(c.window.widget()->findChild<QPlainTextEdit*>("Text4"));
}
std::size_t Shown(const Client& c) { return c.form.Text4.LineCount(); }
// Sends and waits until the client has shown `expect_shown` lines in all.
bool SendAndWait(Client& c, const UdpSender& s, std::string_view payload, std::size_t expect_shown) {
  return s.Send(c.port, payload) &&
         WaitFor([&] { return Shown(c) >= expect_shown && c.window.ConversationShown(); });
}

// What the reader sees and hears over line `line` of the view: its underline and its note.
struct OnScreen {
  QTextCharFormat::UnderlineStyle underline;
  QColor colour;
  QString note;
};
OnScreen LookOfLine(ConversationWidget* view, const std::string& line) {
  const QTextBlock b = view->document()->find(ToQt(line)).block();
  QTextCursor c(b);
  c.movePosition(QTextCursor::Right);
  return {c.charFormat().underlineStyle(), c.charFormat().foreground().color(), view->NoteAt(b.position() + 1)};
}

// Forged and unverified lines stay legible on light and dark themes, and apart from one's own
// and private lines: by colour and, without colour, by their underline.
TEST(DirectSenders, SenderMarksAreLegibleAndTheirOwn) {
  QPalette light;
  light.setColor(QPalette::Base, Qt::white);
  light.setColor(QPalette::Text, Qt::black);
  QPalette dark;
  dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
  dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
  dark.setColor(QPalette::Link, QColor(0x2a, 0x82, 0xda));
  for (const QPalette& palette : {light, dark, QApplication::palette()}) {
    for (std::uint8_t base : {std::uint8_t{0}, std::uint8_t{kOwnLine}, std::uint8_t{kPrivateLine}}) {
      SCOPED_TRACE(base);
      const LineLook forged = LookOfMark(static_cast<std::uint8_t>(base | kForgedLine), palette);
      const LineLook unverified = LookOfMark(static_cast<std::uint8_t>(base | kUnverifiedLine), palette);
      EXPECT_GE(Contrast(forged.colour, palette.color(QPalette::Base)), 4.5);
      EXPECT_GE(Contrast(unverified.colour, palette.color(QPalette::Base)), 4.5);
      EXPECT_NE(forged.colour, LookOfMark(kOwnLine, palette).colour);
      EXPECT_NE(forged.colour, LookOfMark(kPrivateLine, palette).colour);
      EXPECT_EQ(forged.underline, QTextCharFormat::WaveUnderline);
      EXPECT_EQ(unverified.underline, QTextCharFormat::DotLine);
    }
  }
}

TEST(DirectSenders, AddressEntriesBlockAndForgedNamesAreSetApart) {
  const std::unique_ptr<Client> client = testing::StartRealUdpClient();
  ASSERT_TRUE(client) << "no free UDP port could be bound";
  Client& c = *client;
  const UdpSender s9("127.0.0.9"), s1("127.0.0.1"), s10("127.0.0.10"), other_net("127.0.1.1");
  ASSERT_TRUE(s9.bound() && s1.bound() && s10.bound() && other_net.bound());

  // forged, honest, and a name no name service knows
  const std::string forged = "localhost:Учитель: сдаём тетради"_ansi_string;
  const std::string honest = "localhost:Петя: честно"_ansi_string;
  const std::string nowhere = "nowhere.invalid:Вася: кто я?"_ansi_string;
  const std::string carriage = "127.0.0.1:Петя: возврат\rкаретки"_ansi_string;  // a lone CR, as sent
  ASSERT_TRUE(SendAndWait(c, s1, carriage, 1));
  ASSERT_TRUE(SendAndWait(c, s9, forged, 2));
  ASSERT_TRUE(SendAndWait(c, s1, honest, 3));
  ASSERT_TRUE(SendAndWait(c, s9, nowhere, 4));
  ASSERT_TRUE(WaitFor([&] { return c.form.direct.pending_checks.empty() && c.window.ConversationShown(); }))
      << "the names were never looked up";
  ConversationWidget* view = ViewOf(c);
  ASSERT_NE(view, nullptr);
  const OnScreen f = LookOfLine(view, forged), h = LookOfLine(view, honest), n = LookOfLine(view, nowhere);
  EXPECT_EQ(f.note, QStringLiteral("Отправлено с адреса 127.0.0.9, а не с компьютера localhost"));
  EXPECT_EQ(f.underline, QTextCharFormat::WaveUnderline);
  EXPECT_EQ(f.colour, LookOfMark(kForgedLine, view->palette()).colour);
  EXPECT_EQ(h.note, QString());
  EXPECT_EQ(h.underline, QTextCharFormat::NoUnderline);
  EXPECT_NE(n.note, QString());
  EXPECT_FALSE(n.note.startsWith(QStringLiteral("Отправлено с адреса")));  // only unverified
  EXPECT_EQ(n.underline, QTextCharFormat::DotLine);
  // assistive technology: the note is the view's description while the caret is on that line
  QTextCursor caret = view->document()->find(ToQt(forged));
  view->setTextCursor(caret);
  EXPECT_EQ(view->accessibleDescription(), f.note);
  caret = view->document()->find(ToQt(honest));
  view->setTextCursor(caret);
  EXPECT_EQ(view->accessibleDescription(), QString());
  // the lines themselves as they came, on screen and in the history
  // (the view breaks the line at a lone CR, as it always has; the history keeps it as it came)
  QString expected_text = ToQt(carriage).replace(u'\r', u'\n') + u'\n' + ToQt(forged) + u'\n' + ToQt(honest) + u'\n' + ToQt(nowhere) + u'\n';
  EXPECT_EQ(view->toPlainText(), expected_text);
  const std::vector<std::string> logged = testing::CrLfLines(c.fakes.dir.Read(kUdpHistoryFileName));
  ASSERT_EQ(logged.size(), 4u);
  EXPECT_TRUE(logged[1].ends_with(forged));
  EXPECT_TRUE(logged[2].ends_with(honest));

  // an address entry: whatever the line calls itself, nothing from 127.0.0.9 comes through
  c.form.black_list.Assign({"127.0.0.9"});
  ASSERT_TRUE(s9.Send(c.port, "localhost:Учитель: снова"_ansi_string));
  ASSERT_TRUE(s9.Send(c.port, "ROOM-7:Новое имя: а так?"_ansi_string));  // a new name does not help
  ASSERT_TRUE(SendAndWait(c, s10, "127.0.0.10:Маша: я тут"_ansi_string, 5));  // sent after them, shown
  EXPECT_EQ(Shown(c), 5u);
  // a network entry blocks every address in it
  c.form.black_list.Assign({"127.0.0.0/24"});
  ASSERT_TRUE(s10.Send(c.port, "127.0.0.10:Маша: и я?"_ansi_string));
  ASSERT_TRUE(s1.Send(c.port, "localhost:Петя: и я?"_ansi_string));
  ASSERT_TRUE(SendAndWait(c, other_net, "127.0.1.1:Коля: из другой сети"_ansi_string, 6));
  EXPECT_EQ(Shown(c), 6u);
  EXPECT_EQ(testing::CrLfLines(c.fakes.dir.Read(kUdpHistoryFileName)).size(), 6u);
}

// 10,000 datagrams from one address, then 10,000 from 100 addresses: every line shown and logged,
// and the sound (with the flashing, the pop-up and the desktop notice, which go with it) at most
// once a second, or ten times more for the first ten addresses of a crowd. The sender keeps
// pace with the reader, so the system drops none of them.
TEST(DirectSenders, AFloodIsShownAndLoggedWithoutASiren) {
  const std::unique_ptr<Client> client = testing::StartRealUdpClient();
  ASSERT_TRUE(client) << "no free UDP port could be bound";
  Client& c = *client;
  struct Round {
    const char* what;
    int addresses;
    int first;  // 127.0.0.first is the first sender
    int extra;  // attention allowed beyond once a second
  };
  constexpr int kDatagrams = 10000;
  constexpr int kBatch = 100;
  std::size_t shown = Shown(c);
  for (const Round r : {Round{"one address", 1, 9, 1}, Round{"100 addresses", 100, 10, 11}}) {
    SCOPED_TRACE(r.what);
    std::vector<std::unique_ptr<UdpSender>> senders;
    for (int i = 0; i < r.addresses; ++i) {
      senders.push_back(std::make_unique<UdpSender>("127.0.0." + std::to_string(r.first + i)));
      ASSERT_TRUE(senders.back()->bound());
    }
    const std::size_t beeps_before = c.fakes.sound.played.size();
    const std::uint64_t notices_before = c.form.arrivals.notices;
    const auto start = Clock::now();
    for (int i = 0; i < kDatagrams; i += kBatch) {
      for (int k = i; k < i + kBatch; ++k) {
        ASSERT_TRUE(senders[static_cast<std::size_t>(k % r.addresses)]->Send(c.port, "localhost:Вася: №" + std::to_string(k)));
      }
      shown += kBatch;
      ASSERT_TRUE(WaitFor([&] { return Shown(c) >= shown; })) << "stuck at " << Shown(c) << " of " << shown;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto beeps = static_cast<long>(c.fakes.sound.played.size() - beeps_before);
    const auto notices = static_cast<long>(c.form.arrivals.notices - notices_before);
    std::printf("[ senders  ] %s: %d datagrams in %.2f s, %ld sounds\n", r.what, kDatagrams, seconds, beeps);
    EXPECT_GE(beeps, 1);
    EXPECT_LE(beeps, static_cast<long>(seconds) + r.extra);
    EXPECT_EQ(notices, beeps);
    EXPECT_EQ(Shown(c), shown);
  }
  ASSERT_TRUE(WaitFor([&] { return c.window.ConversationShown(); }));
  EXPECT_EQ(testing::CrLfLines(c.fakes.dir.Read(kUdpHistoryFileName)).size(), shown);
  EXPECT_EQ(static_cast<std::size_t>(ViewOf(c)->document()->blockCount() - 1), shown);
}

}  // namespace
}  // namespace vel
