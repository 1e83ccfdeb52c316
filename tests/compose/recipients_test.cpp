#include "compose/recipients.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "fakes/fake_platform.h"
#include "server/participant_list.h"
#include "shell/startup.h"
#include "text/ansi.h"

namespace vel {
namespace {

using testing::Bench;
using testing::SetParticipants;
using testing::Dispatch;
using testing::CrLfLines;

TEST(Recipients, PrivatKeysSelectOrBeep) {
  Bench b;
  Form1& f = b.Started();
  SetParticipants(f, {"A", "B", "C"});
  Dispatch(f).n_Click(3);
  EXPECT_EQ(f.Combo1.Text(), "C");
  Dispatch(f).n_Click(5);  // no fifth person: a beep, the selection stays
  EXPECT_EQ(b.sound.played, std::vector<std::string>{"<beep>"});
  EXPECT_EQ(f.Combo1.Text(), "C");
  Dispatch(f).nComp_Click();
  EXPECT_EQ(f.Combo1.ListIndex(), 1);
  Dispatch(f).nAll_Click();
  EXPECT_EQ(f.Combo1.ListIndex(), 0);
}

TEST(Recipients, RecentlyUsedComputersMoveToTheFront) {
  Bench b;
  b.dir.Write("Address.lst", "s1\r\ns2\r\ns3\r\ns4\r\ns5\r\ns6\r\ns7\r\n");
  Form1& f = b.Started();
  const struct {
    std::string typed;
    AddressList want;
  } steps[] = {
      // slot 0 is still empty at the first focus loss, so it moves down and s7 is lost
      {"new", {"new", "", "s1", "s2", "s3", "s4", "s5", "s6"}},
      {"S3", {"S3", "new", "", "s1", "s2", "s4", "s5", "s6"}},  // found ignoring case
      {"S3", {"S3", "new", "", "s1", "s2", "s4", "s5", "s6"}},  // unchanged: nothing moves
      {"", {"", "S3", "new", "s1", "s2", "s4", "s5", "s6"}},     // the empty slot comes to the front
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.typed);
    f.Combo2.SetText(s.typed);
    Dispatch(f).Combo2_LostFocus();
    EXPECT_EQ(f.address_list, s.want);
    EXPECT_EQ(f.Combo2.Text(), s.want[0]);
    std::vector<std::string> listed;
    for (const auto& slot : s.want) {
      if (!slot.empty()) listed.push_back(slot);
    }
    EXPECT_EQ(f.Combo2.Items(), listed);
  }
}

TEST(Recipients, OwnNameIsCleanedAsItIsTyped) {
  Bench b;
  Form1& f = b.Started();
  Dispatch(f).OnTextEdited(f.Text1, "a:b\rc");
  EXPECT_EQ(f.Text1.Text(), "a|b c");
  EXPECT_EQ(f.Text1.SelStart(), 5u);
  Dispatch(f).OnTextEdited(f.Text1, std::string(30, 'x'));
  EXPECT_EQ(f.Text1.Text().size(), 20u);
  Dispatch(f).Text1_KeyPress(kEnterKey);
  EXPECT_EQ(f.FocusRequest(), &f.Text3);
}

TEST(Recipients, RecipientBoxSendsKeysToTheMessageBox) {
  Bench b;
  Form1& f = b.Started();
  Dispatch(f).Combo1_KeyPress();
  EXPECT_EQ(f.FocusRequest(), &f.Text3);
}

TEST(FastPhrases, PickEditClearAndSend) {
  Bench b;
  Form1& f = b.Started();
  f.Text1.SetText("Petya");
  f.settings.InstantMode = 1;
  f.Combo2.SetText("ROOM-7");

  b.dialogs.input_answers = {""};
  Dispatch(f).mnuFastMes_Click(2);  // empty slot: the editor; cancelled, nothing changes
  EXPECT_EQ(b.dialogs.shown.back().title, "Введите фразу"_ansi);
  EXPECT_EQ(b.dialogs.shown.back().text, "Введите фразу, которая будет сохранена в данную ячейку:"_ansi);
  EXPECT_FALSE(b.dir.Exists("Fast.txt"));

  const std::string phrase(40, 'p');
  b.dialogs.input_answers = {phrase};
  Dispatch(f).mnuFastMes_Click(11);
  EXPECT_EQ(f.mnuFastMes[11].Text(), std::string(30, 'p') + "...");
  EXPECT_EQ(CrLfLines(b.dir.Read("Fast.txt"))[9], phrase);

  Dispatch(f).mnuFastMes_Click(11);  // a filled slot goes into the message box
  EXPECT_EQ(f.Text3.Text(), phrase);
  b.dialogs.input_answers = {" "};
  Dispatch(f).mnuFastMes_Click(11);  // already in the box: the editor, where one blank clears the slot
  EXPECT_EQ(b.dialogs.presets.back(), phrase);
  EXPECT_EQ(f.mnuFastMes[11].Text(), "[Нажмите, чтобы выбрать]"_ansi);
  EXPECT_EQ(CrLfLines(b.dir.Read("Fast.txt"))[9], "");

  f.settings.FastPhaseNow = 1;
  f.fast_phrases[1] = "sent at once";
  Dispatch(f).mnuFastMes_Click(1);
  ASSERT_EQ(b.udp.sent.size(), 1u);
  EXPECT_EQ(b.udp.sent[0].payload, "testhost:Petya: sent at once");
}

}  // namespace
}  // namespace vel

namespace vel {
namespace {

using testing::AnnouncedClassmate;
using testing::Bench;

const FoundService kMasha = AnnouncedClassmate("Маша", "pc-12.local", "10.0.5.12");
const FoundService kPetya = AnnouncedClassmate("Петя", "pc-14.local", "10.0.5.14", 3032);

// Classmates found on the network follow the recently used computers in the recipient box's
// list, and go when they leave; a focus loss that rebuilds the list keeps them.
TEST(RecipientClassmates, ListedAfterTheRecentComputers) {
  Bench b;
  b.dir.Write("Address.lst", "\r\nvasya-pc\r\n");
  Form1& f = b.Started();
  const std::vector<std::string> recent = f.Combo2.Items();
  const auto with = [&recent](std::vector<std::string> rows) {
    rows.insert(rows.begin(), recent.begin(), recent.end());
    return rows;
  };
  b.mdns.SetAvailable(true);
  b.mdns.Find(ServiceKind::kClassmate, kMasha);
  b.mdns.Find(ServiceKind::kClassmate, kPetya);
  EXPECT_EQ(f.Combo2.Items(), with({"Маша (pc-12)"_ansi_string, "Петя (pc-14)"_ansi_string}));
  f.Combo2.SetText("typed");
  b.mdns.Lose(ServiceKind::kClassmate, kMasha.key, kMasha.iface);
  EXPECT_EQ(f.Combo2.Items(), with({"Петя (pc-14)"_ansi_string}));
  EXPECT_EQ(f.Combo2.Text(), "typed");  // what the user typed stays

  b.events().Combo2_LostFocus();
  EXPECT_EQ(f.Combo2.Items(), (std::vector<std::string>{"typed", "vasya-pc", "Петя (pc-14)"_ansi_string}));
  EXPECT_EQ(b.dir.Read("Address.lst").find("pc-14"), std::string::npos);  // only chosen names are kept
  b.mdns.SetAvailable(false);  // the discovery service gone: so are the classmates
  EXPECT_EQ(f.Combo2.Items(), (std::vector<std::string>{"typed", "vasya-pc"}));
}

// Choosing a classmate puts a name this computer reaches them by into the box: the network name
// when it resolves to the classmate's address, else the address; ":port" when the port is not ours.
TEST(RecipientClassmates, ChoosingOnePutsAReachableName) {
  const struct {
    const char* what;
    FoundService classmate;
    std::map<std::string, std::vector<std::string>> names;  // what the name service answers
    std::string want;
  } cases[] = {
      {"the name resolves to it", kMasha, {{"pc-12.local", {"10.0.5.12"}}}, "pc-12.local"},
      {"the name does not resolve", kMasha, {}, "10.0.5.12"},
      {"the name resolves elsewhere", kMasha, {{"pc-12.local", {"10.9.9.9"}}}, "10.0.5.12"},
      {"another port", kPetya, {{"pc-14.local", {"10.0.5.14"}}}, "pc-14.local:3032"},
      {"another port, no name", kPetya, {}, "10.0.5.14:3032"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    b.udp.names = c.names;
    Form1& f = b.Started();
    b.mdns.SetAvailable(true);
    b.mdns.Find(ServiceKind::kClassmate, c.classmate);
    ASSERT_FALSE(f.Combo2.Items().empty());
    b.events().OnListIndexChosen(f.Combo2, static_cast<int>(f.Combo2.Items().size()) - 1);
    EXPECT_EQ(f.Combo2.Text(), c.want);
    b.events().Combo2_LostFocus();
    EXPECT_EQ(f.address_list[0], c.want);  // the address book keeps what is sent to
  }
}

// The chosen classmate is sent to like a typed recipient; a recently used computer chosen from the
// same list is its own text as before.
TEST(RecipientClassmates, AChosenClassmateIsSentTo) {
  Bench b;
  b.dir.Write("Address.lst", "\r\nvasya-pc\r\n");
  b.WriteSettings([](StoredState& s) {
    s.settings.InstantMode = 1;
    s.OwnName = "Коля"_ansi_string;
  });
  Form1& f = b.Started();
  b.mdns.SetAvailable(true);
  b.mdns.Find(ServiceKind::kClassmate, kPetya);
  const std::vector<std::string> items = f.Combo2.Items();
  const auto vasya = std::find(items.begin(), items.end(), "vasya-pc");
  ASSERT_NE(vasya, items.end());
  b.events().OnListIndexChosen(f.Combo2, static_cast<int>(vasya - items.begin()));
  EXPECT_EQ(f.Combo2.Text(), "vasya-pc");
  b.events().OnListIndexChosen(f.Combo2, static_cast<int>(items.size()) - 1);
  EXPECT_EQ(f.Combo2.Text(), "10.0.5.14:3032");
  f.Text3.SetText("привет"_ansi);
  b.events().Command1_Click();
  ASSERT_FALSE(b.udp.sent.empty());
  EXPECT_EQ(b.udp.sent.back().host, "10.0.5.14");
  EXPECT_EQ(b.udp.sent.back().port, 3032);
}

}  // namespace
}  // namespace vel
