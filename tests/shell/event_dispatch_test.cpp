/*
 * Clicks menu items on a started form through Menu_Click and identifies the handler that ran by
 * the trace it leaves. A trace can be a status text, a sent datagram, a connect attempt, a list
 * index, a sound, a stored phrase or a dialog. Each case gets a fresh Bench. Controls with no
 * handler must leave the form, the dialogs, the socket and the mode untouched.
 */
#include "shell/event_dispatch.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fakes/fake_platform.h"
#include "text/ansi.h"

namespace vel {
namespace {

using testing::Bench;
using testing::SetParticipants;

// Each menu item reaches its own handler, told apart by what that handler does.
TEST(EventDispatch, EveryMenuItemRunsItsOwnHandler) {
  // Each row holds a name for the trace, a selector that returns the control by reference so its
  // address can be compared, and a check run on the Bench after the click.
  const struct {
    const char* name;
    std::function<const Control&(Form1&)> item;
    std::function<bool(Bench&)> handled;
  } cases[] = {
      {"mnuInstant", [](Form1& f) -> const Control& { return f.mnuInstant; },
       [](Bench& b) { return IsOn(b.form().settings.InstantMode); }},
      {"mnuSend", [](Form1& f) -> const Control& { return f.mnuSend; },
       [](Bench& b) { return b.udp.sent.size() == 1; }},
      {"mnuConnect", [](Form1& f) -> const Control& { return f.mnuConnect; },
       [](Bench& b) { return b.wsk.connect_attempts == 1; }},
      {"mnuDisconnect", [](Form1& f) -> const Control& { return f.mnuDisconnect; },
       [](Bench& b) {
         return b.form().SBar.Text() == "Связь с сервером разорвана. Нужно заново присоединиться к серверу."_ansi;
       }},
      {"mnuExit", [](Form1& f) -> const Control& { return f.mnuExit; },
       [](Bench& b) { return b.window.state == WindowState::kMinimized; }},
      {"n[2]", [](Form1& f) -> const Control& { return f.n[2]; },
       [](Bench& b) { return b.form().Combo1.ListIndex() == 3; }},
      {"n[9]", [](Form1& f) -> const Control& { return f.n[9]; },
       [](Bench& b) { return b.sound.played == std::vector<std::string>{"<beep>"}; }},
      {"nComp", [](Form1& f) -> const Control& { return f.nComp; },
       [](Bench& b) { return b.form().Combo1.ListIndex() == 1; }},
      {"nAll", [](Form1& f) -> const Control& { return f.nAll; },
       [](Bench& b) { return b.form().Combo1.ListIndex() == 0; }},
      {"mnuFastMes[3]", [](Form1& f) -> const Control& { return f.mnuFastMes[3]; },
       [](Bench& b) { return b.form().fast_phrases[3] == "три"; }},
      {"mnuFastMes[12]", [](Form1& f) -> const Control& { return f.mnuFastMes[12]; },
       [](Bench& b) { return b.form().fast_phrases[12] == "три"; }},
      {"mnuTextClear", [](Form1& f) -> const Control& { return f.mnuTextClear; },
       [](Bench& b) { return b.form().Text4.Text().empty(); }},
      {"mnuGetAllText", [](Form1& f) -> const Control& { return f.mnuGetAllText; },
       [](Bench& b) {
         return b.dialogs.shown.size() == 1 &&
                b.dialogs.shown[0].title == "Получение полного текста разговора"_ansi;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Bench per row keeps one handler's trace from satisfying a later row.
    Bench b;
    Form1& f = b.Started();
    // a state in which every handler leaves a trace, and none leaves the trace of another
    f.Text1.SetText("Petya");
    f.Combo2.SetText("ROOM-7");
    f.Text3.SetText("hello");
    f.Text4.Append("kept until cleared");
    // Index 2 differs from the 0, 1 and 3 that nAll, nComp and n[2] are expected to leave, so each
    // of those rows can only pass through its own handler.
    f.Combo1.SetListIndex(2);
    SetParticipants(f, {"A", "B", "C"});
    // This is set again after SetParticipants, so index 2 holds whatever that call did to the
    // list.
    f.Combo1.SetListIndex(2);
    // Both mnuFastMes rows expect this single input answer to land in their own slot, 3 or 12.
    b.dialogs.input_answers = {"три"};
    b.dialogs.answers = {MessageAnswer::kYes};
    // This compares addresses, so only the mnuSend row switches direct mode on. The mnuInstant row
    // starts with the mode off and expects it on afterwards.
    const bool direct = &c.item(f) == &f.mnuSend;  // a send needs the direct mode's look
    if (direct) f.settings.InstantMode = 1;
    b.events().Menu_Click(c.item(f));
    EXPECT_TRUE(c.handled(b));
  }
}

TEST(EventDispatch, SeparatorsAndOtherControlsRunNothing) {
  Bench b;
  Form1& f = b.Started();
  // The sum of three revision counters is compared after the clicks to show that the caption,
  // status bar and participant box were left alone.
  const std::uint64_t before = f.Caption.Revision() + f.SBar.Revision() + f.Combo1.Revision();
  for (const Control* c : {&f.mnuMainSeparators[0], &f.MnuHidedSeparator, &f.mnuFastMes[kFastSeparatorSlot],
                           &f.Command1, &f.mnuMain}) {
    b.events().Menu_Click(*c);
  }
  EXPECT_EQ(f.Caption.Revision() + f.SBar.Revision() + f.Combo1.Revision(), before);
  EXPECT_TRUE(b.dialogs.shown.empty());
  EXPECT_TRUE(b.udp.sent.empty());
  EXPECT_FALSE(IsOn(f.settings.InstantMode));
}

}  // namespace
}  // namespace vel
