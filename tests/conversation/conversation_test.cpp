/*
 * Checks the conversation view and the paths into it: appending, replacing and clearing its text,
 * the confirmation before clearing, the history menu item, and focus moving to the message box on
 * typing. TakeChatLine is run for every line source, with history kept and not kept, and checked
 * for the view's text and marks, the arrival feed and which history file grows. WriteHistoryLine
 * is checked for its stamp format, appending, and failure on a missing folder.
 */
#include <gtest/gtest.h>

#include "conversation/chat_line.h"
#include "conversation/commands.h"
#include "form/conversation_view.h"
#include "conversation/history.h"
#include "fakes/fake_platform.h"
#include "text/ansi.h"

namespace vel {
namespace {

using testing::Bench;
using testing::CrLfLines;
using testing::StampLength;
using testing::Dispatch;
using testing::TempDir;

TEST(ConversationView, AppendReplaceClear) {
  ConversationView v;
  v.Append("a");
  v.Append("");
  v.Append("Привет"_ansi);
  // Each Append ends its text with a CRLF, so the empty line shows as a blank line between the
  // others.
  EXPECT_EQ(v.Text(), "a\r\n\r\n" + std::string("Привет"_ansi) + "\r\n");
  const auto resets = v.ResetCount();
  // Replace also ends the text with a CRLF, and it raises ResetCount.
  v.Replace("full\r\ntext");
  EXPECT_EQ(v.Text(), "full\r\ntext\r\n");
  EXPECT_GT(v.ResetCount(), resets);
  v.Clear();
  v.Append("only");
  EXPECT_EQ(v.Text(), "only\r\n");
}

TEST(ConversationView, ClearingAsksFirst) {
  Bench b;
  b.form().Text4.Append("secret");
  // Answers are used in order: No leaves the text, then Yes clears it; each call asks once, so two
  // dialogs are recorded.
  b.dialogs.answers = {MessageAnswer::kNo, MessageAnswer::kYes};
  ClearConversation(b.form());
  EXPECT_EQ(b.form().Text4.Text(), "secret\r\n");
  ClearConversation(b.form());
  EXPECT_EQ(b.form().Text4.Text(), "");
  ASSERT_EQ(b.dialogs.shown.size(), 2u);
  EXPECT_EQ(b.dialogs.shown[0].title, "Очистка текста разговора"_ansi);
  EXPECT_EQ(b.dialogs.shown[0].text,
            "Все сообщения, включая приватные, будут удалены. Вы уверены, что хотите очистить весь текст разговора?"_ansi);
  EXPECT_EQ(b.dialogs.shown[0].buttons, MessageButtons::kYesNo);
}

TEST(ConversationView, TheHistoryIsTheLastItemOfItsMenu) {
  Bench b;
  Form1& f = b.Started();
  // The advanced menu is the last of the form's menus, and the history item is the last entry in
  // it.
  const MenuLayout advanced = f.Menus().back();
  ASSERT_EQ(advanced.menu, &f.mnuAdvanced);
  ASSERT_EQ(advanced.items.back(), &f.mnuHistory);
  EXPECT_EQ(f.mnuHistory.Text(), "История разговоров..."_ansi);
  EXPECT_TRUE(f.mnuHistory.Enabled());
  Dispatch(f).Menu_Click(f.mnuHistory);
  EXPECT_EQ(b.window.history_shown, 1);
}

TEST(ConversationView, TypingInItGoesToTheMessageBox) {
  Bench b;
  Dispatch(b.form()).Text4_KeyPress();
  EXPECT_EQ(b.form().FocusRequest(), &b.form().Text3);
}

// Whichever way a line came, it takes the same steps: its look in the view, the arrival feed
// unless it is the user's own, and the history file of its mode while the conversation is kept.
TEST(ChatLine, EachSourceTakesTheSameWay) {
  // The own-line mark comes from the line starting with the name in Text1 ("Петя") or from the own
  // direct source; the own echo is the one case not announced.
  const struct {
    const char* what;
    LineSource from;
    bool is_private;
    std::string line;
    std::uint8_t mark;
    bool announced;
    const char* history;
  } cases[] = {
      {"server, another's", LineSource::kServer, false, "Маша: привет"_ansi_string, kPlainLine, true, "TCPHistory.tlk"},
      {"server, own", LineSource::kServer, false, "Петя: привет"_ansi_string, kOwnLine, true, "TCPHistory.tlk"},
      {"server, private", LineSource::kServer, true, "Маша: тсс"_ansi_string, kPrivateLine, true, "TCPHistory.tlk"},
      {"direct, another's", LineSource::kDirect, false, "pc-2:Маша: привет"_ansi_string, kPlainLine, true,
       "UDPHistory.tlk"},
      {"direct, own echo", LineSource::kOwnDirect, false, "testhost:Петя: привет"_ansi_string, kOwnLine, false,
       "UDPHistory.tlk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool kept : {false, true}) {
      SCOPED_TRACE(kept ? "kept" : "not kept");
      Bench b;
      Form1& f = b.form();
      f.Text1.SetText("Петя"_ansi);
      f.settings.SavePhaseToFile = kept ? 1 : 0;
      f.Text4.Append("before");
      // The sender address is passed only for kDirect; in every case one line is taken.
      EXPECT_EQ(TakeChatLine(f, c.from, c.line, c.is_private, c.from == LineSource::kDirect ? "10.0.0.2" : ""), 1u);
      EXPECT_EQ(f.Text4.Text(), "before\r\n" + c.line + "\r\n");
      const std::vector<MarkedLine> marks = c.mark == kPlainLine ? std::vector<MarkedLine>{}
                                                                 : std::vector<MarkedLine>{{8, c.mark}};
      EXPECT_EQ(f.Text4.Marks(), marks);
      EXPECT_EQ(f.arrivals.count, c.announced ? 1u : 0u);
      if (c.announced) {
        EXPECT_EQ(f.arrivals.last_line, c.line);
      }
      const std::vector<std::string> entries = CrLfLines(b.dir.Read(c.history));
      ASSERT_EQ(entries.size(), kept ? 1u : 0u);
      if (kept) {
        EXPECT_EQ(entries[0].substr(StampLength(entries[0])), c.line);
      }
      // The other mode's history stays empty whether or not the conversation is kept.
      EXPECT_EQ(b.dir.Read(c.from == LineSource::kServer ? "UDPHistory.tlk" : "TCPHistory.tlk"), "");
    }
  }
}

TEST(History, EntriesAreStampedAndAppended) {
  TempDir dir;
  // The stamp is H:MM:SS then DD.MM.YYYY; setting the hour to 9 checks that the hour has no
  // leading zero while minutes and seconds keep two digits.
  LocalDateTime t{2026, 12, 6, 14, 5, 9};
  ASSERT_TRUE(WriteHistoryLine(dir.path(), kUdpHistoryFileName, "ROOM-7:Guest: hi", t));
  t.hour = 9;
  ASSERT_TRUE(WriteHistoryLine(dir.path(), kUdpHistoryFileName, "Маша: a b  c"_ansi, t));
  EXPECT_EQ(dir.Read("UDPHistory.tlk"), "14:05:09 06.12.2026 ROOM-7:Guest: hi\r\n9:05:09 06.12.2026 " +
                                            std::string("Маша: a b  c"_ansi) + "\r\n");
  // Writing into a folder that does not exist reports failure instead of creating it.
  EXPECT_FALSE(WriteHistoryLine(dir.path() + "/missing", kTcpHistoryFileName, "x", t));
}

}  // namespace
}  // namespace vel
