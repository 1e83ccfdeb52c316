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

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "conversation/history.h"
#include "conversation_widget.h"
#include "fakes/fake_platform.h"
#include "main_window.h"
#include "qt_clock.h"
#include "qt_text.h"
#include "qt_udp_socket.h"
#include "shell/startup.h"
#include "store/settings_file.h"
#include "text/ansi.h"

namespace vel {
namespace {

using Clock = std::chrono::steady_clock;
using testing::FakePlatform;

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

// Datagrams from one loopback address of this computer.
class Sender {
 public:
  explicit Sender(const std::string& address) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &from.sin_addr);
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0;
  }
  ~Sender() {
    if (fd_ >= 0) ::close(fd_);
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  bool bound() const { return bound_; }
  bool Send(int port, std::string_view payload) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::sendto(fd_, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(payload.size());
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

int FreeUdpPort() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  socklen_t size = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

// The client with its real UDP socket, window and clock; the sound is a stand-in that counts.
struct Client {
  explicit Client(int port) {
    StoredState stored;
    stored.settings.UDPPort = port;
    stored.settings.SavePhaseToFile = 1;
    stored.settings.WillSound = 1;
    stored.OwnName = "Петя"_ansi;
    SaveSettingsFile(fakes.dir.File(kSettingsFileName), stored);
    window.Bind(events);
    StartupSequence(form);
    window.Sync();
    window.widget()->show();
    QApplication::processEvents();
  }
  ~Client() { window.Unbind(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  ConversationWidget* view() {
    return dynamic_cast<ConversationWidget*>(window.widget()->findChild<QPlainTextEdit*>("Text4"));
  }
  std::size_t Shown() const { return form.Text4.LineCount(); }
  // Sends and waits until the client has shown `expect_shown` lines in all.
  bool SendAndWait(const Sender& s, std::string_view payload, std::size_t expect_shown) {
    return s.Send(port, payload) && WaitFor([&] { return Shown() >= expect_shown && window.ConversationShown(); });
  }

  int port = 0;
  FakePlatform fakes;
  QtUdpSocket udp;
  MainWindow window;
  QtClock clock;
  Form1 form{fakes.Parts({.udp = &udp, .window = &window, .clock = &clock})};
  EventDispatcher events{form, [this] { window.RequestSync(); }};
};

std::unique_ptr<Client> StartClient() {
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int port = FreeUdpPort();
    auto client = std::make_unique<Client>(port);
    client->port = port;
    if (!client->form.UdpPortBusy) return client;
  }
  return nullptr;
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

double Contrast(const QColor& a, const QColor& b) {
  auto lum = [](const QColor& c) {
    auto ch = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
  };
  const double la = lum(a), lb = lum(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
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
  const std::unique_ptr<Client> client = StartClient();
  ASSERT_TRUE(client) << "no free UDP port could be bound";
  Client& c = *client;
  const Sender s9("127.0.0.9"), s1("127.0.0.1"), s10("127.0.0.10"), other_net("127.0.1.1");
  ASSERT_TRUE(s9.bound() && s1.bound() && s10.bound() && other_net.bound());

  // forged, honest, and a name no name service knows
  const std::string forged = "localhost:Учитель: сдаём тетради"_ansi_string;
  const std::string honest = "localhost:Петя: честно"_ansi_string;
  const std::string nowhere = "nowhere.invalid:Вася: кто я?"_ansi_string;
  const std::string carriage = "127.0.0.1:Петя: возврат\rкаретки"_ansi_string;  // a lone CR, as sent
  ASSERT_TRUE(c.SendAndWait(s1, carriage, 1));
  ASSERT_TRUE(c.SendAndWait(s9, forged, 2));
  ASSERT_TRUE(c.SendAndWait(s1, honest, 3));
  ASSERT_TRUE(c.SendAndWait(s9, nowhere, 4));
  ASSERT_TRUE(WaitFor([&] { return c.form.direct.pending_checks.empty() && c.window.ConversationShown(); }))
      << "the names were never looked up";
  ConversationWidget* view = c.view();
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
  ASSERT_TRUE(c.SendAndWait(s10, "127.0.0.10:Маша: я тут"_ansi_string, 5));  // sent after them, shown
  EXPECT_EQ(c.Shown(), 5u);
  // a network entry blocks every address in it
  c.form.black_list.Assign({"127.0.0.0/24"});
  ASSERT_TRUE(s10.Send(c.port, "127.0.0.10:Маша: и я?"_ansi_string));
  ASSERT_TRUE(s1.Send(c.port, "localhost:Петя: и я?"_ansi_string));
  ASSERT_TRUE(c.SendAndWait(other_net, "127.0.1.1:Коля: из другой сети"_ansi_string, 6));
  EXPECT_EQ(c.Shown(), 6u);
  EXPECT_EQ(testing::CrLfLines(c.fakes.dir.Read(kUdpHistoryFileName)).size(), 6u);
}

// 10,000 datagrams from one address, then 10,000 from 100 addresses: every line shown and logged,
// and the sound (with the flashing, the pop-up and the desktop notice, which go with it) at most
// once a second, or ten times more for the first ten addresses of a crowd. The sender keeps
// pace with the reader, so the system drops none of them.
TEST(DirectSenders, AFloodIsShownAndLoggedWithoutASiren) {
  const std::unique_ptr<Client> client = StartClient();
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
  std::size_t shown = c.Shown();
  for (const Round r : {Round{"one address", 1, 9, 1}, Round{"100 addresses", 100, 10, 11}}) {
    SCOPED_TRACE(r.what);
    std::vector<std::unique_ptr<Sender>> senders;
    for (int i = 0; i < r.addresses; ++i) {
      senders.push_back(std::make_unique<Sender>("127.0.0." + std::to_string(r.first + i)));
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
      ASSERT_TRUE(WaitFor([&] { return c.Shown() >= shown; })) << "stuck at " << c.Shown() << " of " << shown;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto beeps = static_cast<long>(c.fakes.sound.played.size() - beeps_before);
    const auto notices = static_cast<long>(c.form.arrivals.notices - notices_before);
    std::printf("[ senders  ] %s: %d datagrams in %.2f s, %ld sounds\n", r.what, kDatagrams, seconds, beeps);
    EXPECT_GE(beeps, 1);
    EXPECT_LE(beeps, static_cast<long>(seconds) + r.extra);
    EXPECT_EQ(notices, beeps);
    EXPECT_EQ(c.Shown(), shown);
  }
  ASSERT_TRUE(WaitFor([&] { return c.window.ConversationShown(); }));
  EXPECT_EQ(testing::CrLfLines(c.fakes.dir.Read(kUdpHistoryFileName)).size(), shown);
  EXPECT_EQ(static_cast<std::size_t>(c.view()->document()->blockCount() - 1), shown);
}

}  // namespace
}  // namespace vel
