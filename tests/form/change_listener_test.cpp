/*
 * Checks how a Control or ConversationView works with the one listener it holds: one notice for
 * each real change and none when nothing changes, notices raised from inside a listener, a
 * listener that survives assignment but is not copied, and teardown in either order. Recorder and
 * ViewRecorder turn each notice into a string, so each test compares a whole sequence at once. The
 * bench tests run twice, with each side destroyed first in turn.
 */
#include "form/change_listener.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dialog/settings_dialog.h"
#include "fakes/fake_platform.h"
#include "form/controls.h"
#include "form/conversation_view.h"
#include "notify/arrival_notifier.h"
#include "notify/desktop_attention.h"

namespace vel {
namespace {

using testing::Bench;

// Records what it is told and takes itself off the controls it still listens to when it dies, as
// the toolkit's binder does.
class Recorder : public ControlListener {
 public:
  // Detaches only from controls that still name this recorder, since another listener may have
  // taken one over; controls already destroyed were dropped by ControlGone, so none is touched
  // after it is gone.
  ~Recorder() {
    for (const Control* c : listened_) {
      if (c->Listener() == this) c->Listen(nullptr);
    }
  }
  void Watch(const Control& c) {
    c.Listen(this);
    listened_.push_back(&c);
  }
  // Logs "Name:Text", or "Name:sel=Text" for a selection change: Select(1, 1) on "ab" gives
  // "Box:sel=ab". It then runs on_change, which may change the control again.
  void ControlChanged(const Control& c, ControlChange what) override {
    told.push_back(c.Name() + (what == ControlChange::kSelection ? ":sel=" : ":") + c.Text());
    if (on_change) on_change(c);
  }
  void ControlGone(const Control& c) override {
    gone.push_back(c.Name());
    // Dropping the control here keeps the destructor from reaching a control that no longer
    // exists.
    std::erase(listened_, &c);
  }

  std::vector<std::string> told;
  std::vector<std::string> gone;
  std::function<void(const Control&)> on_change;

 private:
  std::vector<const Control*> listened_;
};

TEST(ChangeListener, EachChangeOfAControlIsToldOnceAndNoChangeIsNot) {
  // Each case starts from a text box holding "ab". Changes other than text are logged with the
  // unchanged text, and SetMaxLength(1) cuts "ab" to "a", which gives "Box:a".
  const struct {
    const char* what;
    std::function<void(Control&)> change;
    std::vector<std::string> told;
  } cases[] = {
      {"text", [](Control& c) { c.SetText("hi"); }, {"Box:hi"}},
      {"same text", [](Control& c) { c.SetText("ab"); }, {}},
      {"enabled", [](Control& c) { c.SetEnabled(false); }, {"Box:ab"}},
      {"same enabled", [](Control& c) { c.SetEnabled(true); }, {}},
      {"visible", [](Control& c) { c.SetVisible(false); }, {"Box:ab"}},
      {"checked", [](Control& c) { c.SetChecked(true); }, {"Box:ab"}},
      {"picture", [](Control& c) { c.SetPicture(3); }, {"Box:ab"}},
      {"value", [](Control& c) { c.SetValue(40); }, {"Box:ab"}},
      {"selection", [](Control& c) { c.Select(1, 1); }, {"Box:sel=ab"}},
      {"item", [](Control& c) { c.AddItem("x"); }, {"Box:ab"}},
      {"item chosen", [](Control& c) { c.AddItem("x"); c.SetListIndex(0); }, {"Box:ab", "Box:x"}},
      {"index out of range", [](Control& c) { c.SetListIndex(5); }, {}},
      {"items cleared when empty", [](Control& c) { c.ClearItems(); }, {}},
      {"cut by the limit", [](Control& c) { c.SetMaxLength(1); }, {"Box:a"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Control box("Box", ControlKind::kTextBox);
    // The text is set before Watch, so this setup is never recorded.
    box.SetText("ab");
    Recorder r;
    r.Watch(box);
    k.change(box);
    EXPECT_EQ(r.told, k.told);
  }
}

TEST(ChangeListener, AChangeMadeWhileTheListenerRunsIsToldToo) {
  Control box("Box", ControlKind::kTextBox);
  Recorder r;
  r.Watch(box);
  r.on_change = [](const Control& c) {
    // Only the first text triggers the nested change, so the recursion stops after one level.
    if (c.Text() == "first") const_cast<Control&>(c).SetText("second");
  };
  box.SetText("first");
  EXPECT_EQ(r.told, (std::vector<std::string>{"Box:first", "Box:second"}));
  EXPECT_EQ(box.Text(), "second");
}

TEST(ChangeListener, AControlAssignedOverKeepsItsListenerAndACopyTakesNone) {
  Control box("Box", ControlKind::kTextBox);
  Recorder r;
  r.Watch(box);
  Control other("Box", ControlKind::kTextBox);
  other.SetText("new");
  // Assignment brings over the text but keeps r as the listener, so r hears "Box:new".
  box = other;
  const Control copy(box);
  Control moved(std::move(other));
  EXPECT_EQ(copy.Listener(), nullptr);
  EXPECT_EQ(moved.Listener(), nullptr);
  // Assigning a fresh control empties the text, which the listener still held by box hears as
  // "Box:".
  box = Control("Box", ControlKind::kTextBox);
  box.SetText("later");
  EXPECT_EQ(r.told, (std::vector<std::string>{"Box:new", "Box:", "Box:later"}));
  EXPECT_GT(box.Revision(), copy.Revision());  // a revision seen before never comes back
}

// The settings window's controls are reset wholesale when the dialog unloads, while the window
// drawing them still listens; neither side may be left holding the other once it is gone.
TEST(ChangeListener, ADialogResetWholesaleWhileListenedToStaysSafeWhicheverSideDiesFirst) {
  for (const bool listener_dies_first : {true, false}) {
    SCOPED_TRACE(listener_dies_first);
    auto b = std::make_unique<Bench>();
    Form1& form = b->form();
    OpenSettingsDialog(form);
    auto r = std::make_unique<Recorder>();
    r->Watch(form.frmAbout.Text2);
    r->Watch(form.frmAbout.Tabs[0]);
    form.frmAbout.Text2.SetText("Вася");
    UnloadSettingsDialog(form);
    // Unloading resets the controls' contents, yet the listener stays attached.
    EXPECT_EQ(form.frmAbout.Text2.Listener(), r.get());
    EXPECT_EQ(form.frmAbout.Text2.Text(), SettingsDialog().Text2.Text());  // the design-time text again
    OpenSettingsDialog(form);
    form.frmAbout.Text2.SetText("again");
    ASSERT_FALSE(r->told.empty());
    EXPECT_EQ(r->told.back(), "Text2:again");
    if (listener_dies_first) {
      // The recorder dies first, so the later SetText must reach no listener.
      r.reset();
      form.frmAbout.Text2.SetText("unheard");
      b.reset();
    } else {
      b.reset();
      // The bench dies first: the recorder is told of both watched controls, Text2 and the first
      // tab, and its destructor has nothing left to detach.
      EXPECT_EQ(r->gone.size(), 2u);
      r.reset();
    }
  }
}

class ViewRecorder : public ConversationListener {
 public:
  void ConversationAdded(const ConversationView& v, std::size_t from) override {
    // `from` is where the new text starts, so only the appended part is logged.
    told.push_back("added " + v.Text().substr(from));
  }
  void ConversationReplaced(const ConversationView& v) override { told.push_back("replaced " + v.Text()); }
  void ConversationNoted(const ConversationView& v) override { told.push_back("noted " + v.Notes().back().note); }
  void ConversationGone(const ConversationView&) override { told.push_back("gone"); }
  std::vector<std::string> told;
};

TEST(ChangeListener, TheViewTellsWhatWasAddedReplacedOrNotedAndWhenItIsGone) {
  ViewRecorder r;
  {
    ConversationView v;
    v.Append("one");
    // Listening starts after "one", so that append is never heard. Each later append ends in
    // "\r\n", and Clear is told as a replacement with empty text.
    v.Listen(&r);
    v.Append("two", kOwnLine);
    v.AddNote(1, kForgedLine, "forged");
    v.Replace("all");
    v.Clear();
    v.Append("three");
  }
  EXPECT_EQ(r.told, (std::vector<std::string>{"added two\r\n", "noted forged", "replaced all\r\n", "replaced ",
                                               "added three\r\n", "gone"}));
}

// The desktop's rules learn of lines from the feed itself; whichever of the two goes first, the
// other is left holding nothing.
TEST(ChangeListener, TheDesktopRulesAreToldOfArrivalsAndOutliveTheFormOrNot) {
  for (const bool rules_die_first : {true, false}) {
    SCOPED_TRACE(rules_die_first);
    auto b = std::make_unique<Bench>();
    Form1& form = b->form();
    NotifyChatLine(form, false, "before", "");  // announced before the rules listened: not counted
    auto rules = std::make_unique<DesktopAttentionRules>(form);
    EXPECT_NE(form.arrivals.listener, nullptr);
    NotifyChatLine(form, false, "one", "");
    NotifyChatLine(form, true, "two", "");
    // Only the two lines since the rules began listening are counted, and Look reports the change
    // just once.
    EXPECT_EQ(rules->Look(form, false).unread_changed, true);
    EXPECT_EQ(rules->Unread(), 2u);
    EXPECT_FALSE(rules->Look(form, false).unread_changed);  // told once, counted once
    if (rules_die_first) {
      rules.reset();
      // Destroying the rules clears the form's arrival listener, so the next line goes to no one.
      EXPECT_EQ(form.arrivals.listener, nullptr);
      NotifyChatLine(form, false, "unheard", "");
      b.reset();
    } else {
      b.reset();
      rules.reset();
    }
  }
}

}  // namespace
}  // namespace vel
