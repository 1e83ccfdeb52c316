/*
 * Tests for how a connected client handles what the server sends. Each test pushes byte chunks
 * through the bench's socket with `Arrive`, so a frame ends only at `kTerm` and may be split
 * across calls. The assertions then read four places: the conversation box `Text4`, the history
 * file `TCPHistory.tlk`, the stored participants, and the recipient box `Combo1`. `KeepingHistory`
 * is called first in every test so the history file gets written.
 */
#include "server/server_reception.h"

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "protocol/frame_protocol.h"
#include "shell/startup.h"
#include "text/ansi.h"

namespace vel {
namespace {

using testing::Bench;
using testing::Dispatch;
using testing::kTerm;
using testing::CrLfLines;

// A started client that keeps the conversation in the history files.
Form1& KeepingHistory(Bench& b) {
  Form1& f = b.Started();
  // With this set, each shown line is also appended to `TCPHistory.tlk`, which several tests read
  // back.
  f.settings.SavePhaseToFile = 1;
  return f;
}

std::vector<std::string> Names(const Form1& f) {
  // Keeps the stored order, so comparisons also check that names arrive in list order.
  std::vector<std::string> names;
  for (const Participant& p : f.server.participants) names.push_back(p.name);
  return names;
}

// Builds a Names frame in which a number comes before each name, with the first number joined to
// the keyword. For example, `List(2)` gives `"UnSend:Names0\r\nN0\r\n1\r\nN1\r\n"` followed by
// `kTerm`.
std::string List(int entries) {
  std::string body = "UnSend:Names";
  for (int i = 0; i < entries; ++i) body += std::to_string(i) + "\r\nN" + std::to_string(i) + "\r\n";
  return body + kTerm;
}

TEST(ServerReception, ChatLinesAreShownNotifiedAndLogged) {
  Bench b;
  Form1& f = KeepingHistory(b);
  f.settings.MesPopUp = 1;
  f.settings.MesPopUpOnlyPrivate = 1;
  b.window.state = WindowState::kMinimized;
  // The empty frame between two terminators is shown and logged as an empty line. A leading colon
  // marks a private line, and the colon does not appear in the view.
  b.wsk.Arrive("Petya: hi" + kTerm + kTerm + ":Маша: секрет"_ansi_string + kTerm);
  EXPECT_EQ(f.Text4.Text(), "Petya: hi\r\n\r\n" + "Маша: секрет"_ansi_string + "\r\n");
  // The empty line is logged too, with the same time and date prefix as the others.
  EXPECT_EQ(b.dir.Read("TCPHistory.tlk"), "14:05:09 06.12.2026 Petya: hi\r\n14:05:09 06.12.2026 \r\n" +
                                              "14:05:09 06.12.2026 Маша: секрет"_ansi_string + "\r\n");
  EXPECT_EQ(b.window.state, WindowState::kNormal);  // only the private line pops the window up
}

TEST(ServerReception, FramesSplitAnywhereGiveTheSameResult) {
  const std::string stream = "a" + kTerm + "UnSend:Names1\r\nPetya\r\n3\r\nMasha\r\n" + kTerm + ":b" + kTerm;
  // `cut1` takes every position and `cut2` every third one after it, giving three chunks. Splits
  // therefore fall inside terminators, the list body and the keyword.
  for (std::size_t cut1 = 0; cut1 <= stream.size(); ++cut1) {
    for (std::size_t cut2 = cut1; cut2 <= stream.size(); cut2 += 3) {
      Bench b;
      Form1& f = KeepingHistory(b);
      b.wsk.Arrive(stream.substr(0, cut1));
      b.wsk.Arrive(stream.substr(cut1, cut2 - cut1));
      b.wsk.Arrive(stream.substr(cut2));
      ASSERT_EQ(f.Text4.Text(), "a\r\nb\r\n") << cut1 << " " << cut2;
      ASSERT_EQ(Names(f), (std::vector<std::string>{"Petya", "Masha"}));
    }
  }
}

TEST(ServerReception, UnfinishedFramesAreBoundedAndEndWithTheConnection) {
  Bench b;
  Form1& f = KeepingHistory(b);
  // The expected view shows that a run longer than `kServerStreamLimit` without a terminator is
  // dropped. Its tail up to the next terminator is dropped as well.
  b.wsk.Arrive(std::string(kServerStreamLimit + 10, 'x'));  // longer than any frame kept
  b.wsk.Arrive("tail of the giant" + kTerm + "next" + kTerm);
  EXPECT_EQ(f.Text4.Text(), "next\r\n");
  b.wsk.Arrive("half a fra");
  // Closing the connection discards the buffered `"half a fra"`, so `"me"` is shown alone.
  b.wsk.listener->OnTcpClose();  // the connection ends: the half frame goes with it
  b.wsk.Arrive("me" + kTerm);
  EXPECT_EQ(f.Text4.Text(), "next\r\nme\r\n");
}

TEST(ServerReception, BlacklistDropsByPrefixInAnyCase) {
  Bench b;
  Form1& f = KeepingHistory(b);
  f.black_list.Assign({"Petya", ":Kolya"});
  // Entries match as case-insensitive prefixes of the raw frame. `"Petya"` drops `"petya: hi"` and
  // `"Petya2: hi"` but not `":Petya: hi"`. `":Kolya"` drops `":KOLYA: psst"`.
  b.wsk.Arrive("Petya: hi" + kTerm + "petya: hi" + kTerm + "Petya2: hi" + kTerm + ":Petya: hi" + kTerm +
                ":KOLYA: psst" + kTerm);
  EXPECT_EQ(f.Text4.Text(), "Petya: hi\r\n");  // the private line of Petya stays
  // A blacklist prefix also applies to control frames, so the list is never stored.
  f.black_list.Assign({"UnSend:N"});
  b.wsk.Arrive(List(2));
  EXPECT_TRUE(f.server.participants.empty());
  // An empty entry is a prefix of every frame, so nothing further is shown.
  f.black_list.Assign({""});
  b.wsk.Arrive("anything" + kTerm);
  EXPECT_EQ(f.Text4.Text(), "Petya: hi\r\n");
}

TEST(ServerReception, FullTextReplacesTheViewSilently) {
  Bench b;
  Form1& f = KeepingHistory(b);
  f.settings.WillSound = 1;
  b.wsk.Arrive("line" + kTerm);
  b.wsk.Arrive("UnSend:AllTex" + kTerm);  // not the keyword: a public line
  // The keyword with nothing after it, or with `"X"` after it, changes nothing and is not shown as
  // a line either.
  b.wsk.Arrive("UnSend:AllText" + kTerm + "UnSend:AllTextX" + kTerm);  // too short: no change
  EXPECT_EQ(f.Text4.Text(), "line\r\nUnSend:AllTex\r\n");
  b.wsk.Arrive("UnSend:AllText\r\nfirst\r\nsecond" + kTerm);
  EXPECT_EQ(f.Text4.Text(), "first\r\nsecond\r\n");
  // Two sounds, one each for `"line"` and `"UnSend:AllTex"`. The replacing full text plays no
  // sound and is not logged.
  EXPECT_EQ(b.sound.played.size(), 2u);  // the two lines, not the full text
  EXPECT_EQ(CrLfLines(b.dir.Read("TCPHistory.tlk")).size(), 2u);
  b.wsk.Arrive("unsend:alltext\r\nx" + kTerm);  // letter case matters
  EXPECT_EQ(f.Text4.Text(), "first\r\nsecond\r\nunsend:alltext\r\nx\r\n");
}

TEST(ServerReception, ParticipantListsAndTheirStops) {
  const struct {
    std::string frame;
    std::vector<std::string> names;
  } cases[] = {
      {"UnSend:Names1\r\nPetya\r\n3\r\nMasha\r\n" + kTerm, {"Petya", "Masha"}},
      {"UnSend:Names1\r\nA\r\n2\r\nB\r\nabc\r\nC\r\n" + kTerm, {"A", "B"}},
      {"UnSend:Names1\r\nA\r\n2\r\nB" + kTerm, {"A"}},
      {"UnSend:Names1\r\nA\r\n2" + kTerm, {"A"}},
      {"UnSend:Names1\r\n\r\n" + kTerm, {""}},
      {"UnSend:Names40000\r\nA\r\n" + kTerm, {}},
      {"UnSend:Names" + kTerm, {}},
      {"UnSend:Names1\r\nA\r\n" + kTerm + List(2), {"N0", "N1"}},  // a second list replaces the first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    Bench b;
    Form1& f = KeepingHistory(b);
    b.wsk.Arrive(c.frame + "after" + kTerm);
    EXPECT_EQ(Names(f), c.names);
    // The box holds two fixed entries ahead of the participants.
    EXPECT_EQ(f.Combo1.Items().size(), c.names.size() + 2);
    EXPECT_EQ(f.Text4.Text(), "after\r\n");  // frames after a list are still handled
  }
  Bench b;
  Form1& f = KeepingHistory(b);
  b.wsk.Arrive(List(1000));
  // Of the 1000 entries, 999 are kept.
  EXPECT_EQ(f.server.participants.size(), 999u);
  EXPECT_EQ(f.Combo1.Items().size(), 1001u);
}

TEST(ServerReception, ListWaitsWhileTheRecipientBoxHasTheFocus) {
  Bench b;
  Form1& f = KeepingHistory(b);
  b.wsk.Arrive(List(3));
  // Index 4 is two fixed entries plus two participants.
  f.Combo1.SetListIndex(4);  // the third participant
  Dispatch(f).Combo1_GotFocus();
  b.wsk.Arrive(List(5));
  EXPECT_EQ(f.server.participants.size(), 5u);   // the stores change at once
  // While focused, the box keeps its previous 2 + 3 items. `RecipientRefreshPending` marks the
  // refresh that is still owed.
  EXPECT_EQ(f.Combo1.Items().size(), 5u);  // the box only when the focus leaves
  Dispatch(f).Combo1_LostFocus();
  EXPECT_EQ(f.Combo1.Items().size(), 7u);
  EXPECT_EQ(f.Combo1.ListIndex(), 4);  // the same position again
  EXPECT_FALSE(f.server.RecipientRefreshPending);
}

}  // namespace
}  // namespace vel
