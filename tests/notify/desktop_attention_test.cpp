// What the core tells the desktop beside the window: the arrival feed and the notice texts, the
// unread count's words, the own and private lines of the view, "computer:port" recipients, a
// taken direct-mode port, and the client's own settings file.

#include <gtest/gtest.h>

#include <algorithm>

#include "compose/send.h"
#include "conversation/line_marks.h"
#include "direct/direct_mode.h"
#include "fakes/fake_platform.h"
#include "notify/desktop_attention.h"
#include "notify/desktop_notice.h"
#include "shell/startup.h"
#include "shell/window_rules.h"
#include "store/extra_settings.h"
#include "store/list_files.h"
#include "text/ansi.h"
#include "text/plural.h"

namespace vel {
namespace {

using testing::Bench;
using testing::Dispatch;
using testing::kTerm;
using Datagram = testing::FakeUdpSocket::Datagram;

// The cases pin the Russian plural rules by the number's last digits: a last digit of 1 takes the
// singular form, 2 to 4 the few form, and everything else the many form. Any number ending in 11
// to 14 takes the many form, so 21 and 101 are singular while 111 and 112 are not, 1004 takes the
// few form, and 0 takes the many form.
TEST(UnreadToolTip, RussianPluralForms) {
  const struct {
    std::uint64_t n;
    const char* words;
  } cases[] = {
      {1, "новое сообщение"},   {2, "новых сообщения"},    {3, "новых сообщения"},
      {4, "новых сообщения"},   {5, "новых сообщений"},    {10, "новых сообщений"},
      {11, "новых сообщений"},  {12, "новых сообщений"},   {14, "новых сообщений"},
      {21, "новое сообщение"},  {22, "новых сообщения"},   {25, "новых сообщений"},
      {101, "новое сообщение"}, {111, "новых сообщений"},  {112, "новых сообщений"},
      {1004, "новых сообщения"}, {0, "новых сообщений"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(AnsiToUtf8(UnreadToolTip(c.n)), "Vel VY Chatwick: " + std::to_string(c.n) + " " + c.words);
  }
}

// The line is split at its first ": " only. The sender becomes the summary, with the private mark
// appended when the line is private, and the rest becomes the body. A body of exactly 100
// characters is kept whole, while 101 characters become the first 100 plus one closing byte. With
// no ": " the summary falls back to the program's name, and an empty sender gives an empty
// summary.
TEST(DesktopNotice, SenderHeadingTextCutAndPrivateMark) {
  const std::string hundred(100, 'a');
  const struct {
    std::string line;
    bool is_private;
    std::string summary, body;
  } cases[] = {
      {"Петя: привет"_ansi_string, false, "Петя"_ansi_string, "привет"_ansi_string},
      {"Петя: привет"_ansi_string, true, "Петя (лично)"_ansi_string, "привет"_ansi_string},
      {"ROOM-7:Guest: hi: there", false, "ROOM-7:Guest", "hi: there"},  // the first ": " only
      {"Маша: "_ansi_string + hundred, false, "Маша"_ansi_string, hundred},           // 100 characters whole
      {"Маша: "_ansi_string + hundred + "b", false, "Маша"_ansi_string, hundred + "\x85"},
      {"no sender here", false, "Vel VY Chatwick", "no sender here"},
      {": empty name", false, "", "empty name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(AnsiToUtf8(c.line));
    EXPECT_EQ(NoticeForLine(c.line, c.is_private), (DesktopNotice{c.summary, c.body}));
  }
}

// A private line gets its mark right after the sender, or at the very start when there is no
// sender. The rest of the text, including <, & and >, is spoken exactly as shown.
TEST(SpokenLine, TheLineAsShownPrivateOnesMarkedAfterTheSender) {
  const struct {
    const char* line;
    bool is_private;
    const char* spoken;
  } cases[] = {
      {"Маша: привет", false, "Маша: привет"},
      {"Маша: тайна: да", true, "Маша (лично): тайна: да"},
      {"без отправителя", true, "(лично) без отправителя"},
      {"ROOM-7:Маша: x<3 & y>10", false, "ROOM-7:Маша: x<3 & y>10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(AnsiToUtf8(SpokenLine(Utf8ToAnsi(c.line), c.is_private)), c.spoken);
  }
}

// Lines that arrive while the window is in the background are counted, in full however many
// came at once; the window becoming active clears the count; while it is active each line is
// said instead. A notice is shown only in the background, only with DesktopNotify on, and only
// when the notifier asked for one.
TEST(DesktopAttention, CountsInTheBackgroundSpeaksInTheForeground) {
  // Rules built after a line arrived do not count that line. They start from the arrival feed's
  // state at construction, and Look's second argument says whether the window is active.
  Bench b;
  Form1& f = b.Started();
  f.extras.DesktopNotify = true;
  b.wsk.ReportConnected();
  b.wsk.Arrive("Петя: раз"_ansi_string + kTerm);  // before the rules look: not theirs
  DesktopAttentionRules rules(f);
  DesktopNews news = rules.Look(f, false);
  EXPECT_FALSE(news.unread_changed);
  EXPECT_FALSE(news.notice);

  // One arrival carrying two lines counts both. The notice describes the newer one, and its
  // leading ':' makes it private.
  b.wsk.Arrive("Маша: два"_ansi_string + kTerm + ":Маша: три"_ansi_string + kTerm);
  news = rules.Look(f, false);
  EXPECT_TRUE(news.unread_changed);
  EXPECT_EQ(rules.Unread(), 2u);
  EXPECT_FALSE(news.spoken_line);
  ASSERT_TRUE(news.notice);
  EXPECT_EQ(*news.notice, NoticeForLine("Маша: три"_ansi_string, true));
  EXPECT_EQ(rules.ToolTip(f, "title"), UnreadToolTip(2));
  // With no new arrival since the last look, Look reports no change to the unread count.
  EXPECT_FALSE(rules.Look(f, false).unread_changed);  // nothing new

  // With DesktopNotify off, background lines are still counted, but no notice is produced.
  f.extras.DesktopNotify = false;
  b.wsk.Arrive("Маша: четыре"_ansi_string + kTerm);
  news = rules.Look(f, false);
  EXPECT_EQ(rules.Unread(), 3u);
  EXPECT_FALSE(news.notice);

  b.wsk.Arrive("Маша: пять"_ansi_string + kTerm);
  // An active look clears the count and speaks the newest line. The tool tip then falls back to
  // the plain title passed in.
  news = rules.Look(f, true);
  EXPECT_TRUE(news.unread_changed);
  EXPECT_EQ(rules.Unread(), 0u);
  EXPECT_EQ(news.spoken_line, "Маша: пять"_ansi_string);
  EXPECT_EQ(rules.ToolTip(f, "title"), "title");
  EXPECT_FALSE(rules.Activated());

  // After the active look, the next background look reports Activated and leaves the line that
  // arrived in between uncounted, keeping Unread at 0.
  b.wsk.Arrive("Маша: шесть"_ansi_string + kTerm);
  rules.Look(f, false);
  EXPECT_TRUE(rules.Activated());
  EXPECT_EQ(rules.Unread(), 0u);
}

// Each menu click toggles direct mode. The switch made while in the background is never said. The
// one made before an active look is said once, as the caption text, and a second active look says
// nothing.
TEST(DesktopAttention, AModeSwitchIsSaidOnlyWhileTheWindowIsActive) {
  Bench b;
  Form1& f = b.Started();
  DesktopAttentionRules rules(f);
  Dispatch(f).mnuInstant_Click();
  EXPECT_FALSE(rules.Look(f, false).spoken_mode);
  Dispatch(f).mnuInstant_Click();
  EXPECT_EQ(rules.Look(f, true).spoken_mode, f.Caption.Text());
  EXPECT_FALSE(rules.Look(f, true).spoken_mode);
}

// The feed counts shown lines from both the server and UDP, and strips the ':' private marker from
// last_line. A sender on the black list, matched here despite the different letter case, leaves
// both count and last_line untouched.
TEST(ArrivalFeed, EveryAnnouncedLineOfBothModesIsFedNotTheRefusedOnes) {
  Bench b;
  Form1& f = b.Started();
  b.wsk.ReportConnected();
  b.wsk.Arrive("Петя: раз"_ansi_string + kTerm);
  EXPECT_EQ(f.arrivals.count, 1u);
  EXPECT_EQ(f.arrivals.last_line, "Петя: раз"_ansi_string);
  EXPECT_FALSE(f.arrivals.last_private);
  b.wsk.Arrive(":Маша: тайна"_ansi_string + kTerm);
  EXPECT_EQ(f.arrivals.count, 2u);
  EXPECT_EQ(f.arrivals.last_line, "Маша: тайна"_ansi_string);  // shown without the marker
  EXPECT_TRUE(f.arrivals.last_private);
  b.udp.Arrive("ROOM-7:Guest: hi");
  EXPECT_EQ(f.arrivals.count, 3u);
  EXPECT_FALSE(f.arrivals.last_private);
  f.black_list.Assign({"room-7"});
  b.udp.Arrive("ROOM-7:Guest: again");
  EXPECT_EQ(f.arrivals.count, 3u);
  EXPECT_EQ(f.arrivals.last_line, "ROOM-7:Guest: hi");
}

// The own name is "Петя", so a line is own only when it starts with exactly "Петя: ". "Петька: "
// does not count. A direct-mode line counts as own when it also carries this computer's name,
// "testhost:".
TEST(LineMarks, OwnAndPrivateLinesAreMarkedAndTheTextStaysAsItCame) {
  Bench b;
  Form1& f = b.Started();
  f.settings.SavePhaseToFile = 1;
  f.Text1.SetText("Петя"_ansi);
  b.wsk.ReportConnected();
  const std::string lines[] = {"Маша: привет"_ansi_string, "Петя: и тебе"_ansi_string, ":Маша: тайна"_ansi_string,
                               ":Петя: ответ"_ansi_string, "Петька: не я"_ansi_string};
  for (const std::string& l : lines) b.wsk.Arrive(l + kTerm);
  // The fake platform names this computer "testhost", so the datagram appears to come from here.
  b.udp.Arrive("testhost:"_ansi_string + "Петя: себе"_ansi_string);  // sent to one's own computer
  b.udp.Arrive("other:"_ansi_string + "Петя: тёзка"_ansi_string);
  const std::string view = "Маша: привет\r\nПетя: и тебе\r\nМаша: тайна\r\nПетя: ответ\r\nПетька: не я\r\n"
                           "testhost:Петя: себе\r\nother:Петя: тёзка\r\n"_ansi_string;
  EXPECT_EQ(f.Text4.Text(), view);
  auto at = [&](const char* utf8) { return f.Text4.Text().find(Utf8ToAnsi(utf8)); };
  EXPECT_EQ(f.Text4.Marks(), (std::vector<MarkedLine>{{at("Петя: и"), kOwnLine},
                                                       {at("Маша: тайна"), kPrivateLine},
                                                       {at("Петя: ответ"), kOwnLine | kPrivateLine},
                                                       {at("testhost:"), kOwnLine}}));
  // the history file holds the lines exactly as before
  std::string history;
  // The stamp comes from the fake clock. Private lines are logged without their leading ':',
  // exactly as shown in the view.
  for (std::string l : lines) history += "14:05:09 06.12.2026 " + (l[0] == ':' ? l.substr(1) : l) + "\r\n";
  EXPECT_EQ(b.dir.Read("TCPHistory.tlk"), history);
  // Replacing the view's text drops every mark, since the offsets would no longer match.
  f.Text4.Replace("x");
  EXPECT_TRUE(f.Text4.Marks().empty());
  // the whole conversation from the server: one's own lines in it are set apart too
  b.wsk.Arrive("UnSend:AllText\r\nМаша: раз\r\nПетя: два\r\nПетька: три\r\nПетя: четыре"_ansi_string + kTerm);
  EXPECT_EQ(f.Text4.Text(), "Маша: раз\r\nПетя: два\r\nПетька: три\r\nПетя: четыре\r\n"_ansi_string);
  EXPECT_EQ(f.Text4.Marks(), (std::vector<MarkedLine>{{at("Петя: два"), kOwnLine}, {at("Петя: четыре"), kOwnLine}}));

  // an own direct-mode line is marked as it is echoed
  f.settings.InstantMode = 1;
  f.Combo2.SetText("ROOM-7");
  const std::size_t before = f.Text4.Text().size();
  Dispatch(f).OnTextEdited(f.Text3, "hi");
  Dispatch(f).Text3_KeyPress(kEnterKey);
  // Three marks means the two from the conversation reply plus the echo. The echo is marked at the
  // view's size before it was appended.
  ASSERT_EQ(f.Text4.Marks().size(), 3u);
  EXPECT_EQ(f.Text4.Marks().back(), (MarkedLine{before, kOwnLine}));
}

TEST(LineMarks, AnEmptyNameOwnsNoLine) {
  // An empty name must not make every ": "-prefixed line own. The last case shows that the prefix
  // "a" does not match "ab: ", and that the private flag alone gives a private mark.
  EXPECT_EQ(MarkForLine(": hi", OwnServerPrefix(""), false), kPlainLine);
  EXPECT_EQ(MarkForLine("a: hi", OwnServerPrefix("a"), false), kOwnLine);
  EXPECT_EQ(MarkForLine("ab: hi", OwnServerPrefix("a"), true), kPrivateLine);
}

// A port is split off only after a single colon, and only when the host is non-empty and the port
// is all digits from 1 to 65535. Anything else, including IPv6 forms with several colons, stays
// whole with port 0.
TEST(DirectRecipient, ComputerColonPortNamesAnotherPort) {
  const struct {
    const char* typed;
    DirectRecipient want;
  } cases[] = {
      {"ROOM-7", {"ROOM-7", 0}},
      {"127.0.0.1:3031", {"127.0.0.1", 3031}},
      {"pc:1", {"pc", 1}},
      {"pc:65535", {"pc", 65535}},
      {"pc:65536", {"pc:65536", 0}},  // no port: sent as typed, and refused by the lookup
      {"pc:0", {"pc:0", 0}},
      {"pc:", {"pc:", 0}},
      {":3031", {":3031", 0}},
      {"pc:30a", {"pc:30a", 0}},
      {"::1", {"::1", 0}},          // an IPv6 address
      {"fe80::1:3031", {"fe80::1:3031", 0}},
      {"pc:123456", {"pc:123456", 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(ParseDirectRecipient(c.typed), c.want);
  }
}

TEST(DirectRecipient, ALineToComputerColonPortGoesToThatPortAndTheNextToUdpPort) {
  Bench b;
  Form1& f = b.Started();
  f.settings.InstantMode = 1;
  f.Text1.SetText("Петя"_ansi);
  f.Combo2.SetText("127.0.0.1:3032");
  Dispatch(f).OnTextEdited(f.Text3, "one");
  Dispatch(f).Text3_KeyPress(kEnterKey);
  f.Combo2.SetText("ROOM-7");
  Dispatch(f).OnTextEdited(f.Text3, "two");
  Dispatch(f).Text3_KeyPress(kEnterKey);
  // The first line goes to the typed port 3032. The next, with no port in the recipient, goes to
  // the default 3030. Both carry the sender's computer and name.
  EXPECT_EQ(b.udp.sent, (std::vector<Datagram>{{"127.0.0.1", 3032, "testhost:"_ansi_string + "Петя: one"_ansi_string},
                                               {"ROOM-7", 3030, "testhost:"_ansi_string + "Петя: two"_ansi_string}}));
  // the address book keeps the recipient as typed, port and all
  f.Combo2.SetText("127.0.0.1:3032");
  Dispatch(f).Combo2_LostFocus();
  EXPECT_EQ(f.address_list[0], "127.0.0.1:3032");
  f.Combo2.SetText("ROOM-7");
  Dispatch(f).Combo2_LostFocus();  // moves down into the slots that the file keeps
  SaveAddressList(b.dir.path(), f.address_list);
  EXPECT_EQ(b.dir.Read("Address.lst").substr(0, 16), "127.0.0.1:3032\r\n");
}

// A taken UDP port at start sets UdpPortBusy and the status text. The tray tool tip adds that text
// on a line after the title.
TEST(UdpPortBusy, TheStatusBarSaysSoAndAFreePortSaysNothing) {
  {
    Bench b;
    b.udp.port_taken = true;
    Form1& f = b.Started();
    EXPECT_TRUE(f.UdpPortBusy);
    EXPECT_EQ(AnsiToUtf8(f.SBar.Text()),
              "Порт быстрых сообщений 3030 занят другой программой: прямые сообщения не принимаются");
    // the tray icon's tool tip keeps saying it
    EXPECT_EQ(DesktopAttentionRules(f).ToolTip(f, "title"), "title\n" + f.SBar.Text());
  }
  {
    Bench b;
    // Even with direct mode stored as the start mode, the status text keeps the port number.
    b.WriteSettings([](StoredState& s) { s.settings.InstantMode = 1; });
    b.udp.port_taken = true;
    EXPECT_TRUE(b.Started().UdpPortBusy);
    EXPECT_NE(b.form().SBar.Text().find("3030"), std::string::npos);  // the direct look keeps it
  }
  Bench b;
  Form1& f = b.Started();
  EXPECT_FALSE(f.UdpPortBusy);
  EXPECT_EQ(f.SBar.Text().find("3030"), std::string::npos);
  EXPECT_EQ(DesktopAttentionRules(f).ToolTip(f, "title"), "title");
}

TEST(ExtraSettings, MissingOrBrokenFilesMeanDefaults) {
  testing::TempDir dir;
  const std::string path = dir.File("Chatwick.conf");
  // A missing file yields default settings, and DesktopNotify defaults to true.
  EXPECT_EQ(LoadExtraSettings(path), ExtraSettings{});
  const struct {
    const char* bytes;
    bool desktop_notify;
  } cases[] = {
      {"DesktopNotify=0\n", false},
      {"DesktopNotify=1\r\n", true},
      {" DesktopNotify = 0 \r\n", false},
      {"# comment\nOther=5\nDesktopNotify=0", false},
      {"DesktopNotify=yes\n", true},  // not 0 or 1: the default
      {"DesktopNotify\n", true},
      {"\xff\xfe\x00garbage", true},
      {"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    dir.Write("Chatwick.conf", c.bytes);
    EXPECT_EQ(LoadExtraSettings(path).DesktopNotify, c.desktop_notify);
  }
  ExtraSettings written;
  written.DesktopNotify = false;
  written.NameComputer = "ROOM-7";
  // The save and load round trip keeps both fields.
  ASSERT_TRUE(SaveExtraSettings(path, written));
  EXPECT_EQ(LoadExtraSettings(path), written);
}

TEST(ExtraSettings, TheDialogEditsThemAndTheCloseSavesThemBesideAnUnchangedVelSetup) {
  Bench b;
  Form1& f = b.Started();
  EXPECT_TRUE(f.extras.DesktopNotify);
  // The settings button opens the dialog with the checkbox reflecting the current value. Only OK
  // copies it back into extras.
  Dispatch(f).Toolbar1_ButtonClick(kSettingsButton);
  EXPECT_TRUE(f.frmAbout.CheckDesktopNotify.Checked());
  EXPECT_EQ(AnsiToUtf8(f.frmAbout.CheckDesktopNotify.Text()), "Уведомлять на рабочем столе");
  f.frmAbout.CheckDesktopNotify.SetChecked(false);
  Dispatch(f).frmAbout_cmdOK_Click();
  EXPECT_FALSE(f.extras.DesktopNotify);
  // Closing writes Chatwick.conf. A fresh bench started from a copy of that file reads the setting
  // back as false.
  CloseSequence(f, CloseSource::kRequest);
  EXPECT_NE(b.dir.Read("Chatwick.conf").find("DesktopNotify=0"), std::string::npos);
  // VelSetup.ini keeps its 58 lines
  const std::string ini = b.dir.Read("VelSetup.ini");
  EXPECT_EQ(std::count(ini.begin(), ini.end(), '\n'), 58);

  Bench again;
  again.dir.Write("Chatwick.conf", b.dir.Read("Chatwick.conf"));
  EXPECT_FALSE(again.Started().extras.DesktopNotify);
}

}  // namespace
}  // namespace vel
