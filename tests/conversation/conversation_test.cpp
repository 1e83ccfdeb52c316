#include <gtest/gtest.h>

#include "conversation/commands.h"
#include "form/conversation_view.h"
#include "conversation/history.h"
#include "fakes/fake_platform.h"
#include "text/ansi.h"

namespace vel {
namespace {

using testing::Bench;
using testing::Dispatch;
using testing::TempDir;

TEST(ConversationView, AppendReplaceClear) {
  ConversationView v;
  v.Append("a");
  v.Append("");
  v.Append("Привет"_ansi);
  EXPECT_EQ(v.Text(), "a\r\n\r\n" + std::string("Привет"_ansi) + "\r\n");
  const auto resets = v.ResetCount();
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

TEST(ConversationView, TypingInItGoesToTheMessageBox) {
  Bench b;
  Dispatch(b.form()).Text4_KeyPress();
  EXPECT_EQ(b.form().FocusRequest(), &b.form().Text3);
}

TEST(History, EntriesAreStampedAndAppended) {
  TempDir dir;
  LocalDateTime t{2026, 12, 6, 14, 5, 9};
  ASSERT_TRUE(WriteHistoryLine(dir.path(), kUdpHistoryFileName, "ROOM-7:Guest: hi", t));
  t.hour = 9;
  ASSERT_TRUE(WriteHistoryLine(dir.path(), kUdpHistoryFileName, "Маша: a b  c"_ansi, t));
  EXPECT_EQ(dir.Read("UDPHistory.tlk"), "14:05:09 06.12.2026 ROOM-7:Guest: hi\r\n9:05:09 06.12.2026 " +
                                            std::string("Маша: a b  c"_ansi) + "\r\n");
  EXPECT_FALSE(WriteHistoryLine(dir.path() + "/missing", kTcpHistoryFileName, "x", t));
}

}  // namespace
}  // namespace vel
