#include "server/participant_list.h"

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "text/ansi.h"

namespace vel {
namespace {

using testing::Bench;
using testing::SetParticipants;

TEST(Recipients, RebuiltListKeepsThePositionAndAnnouncesNewcomers) {
  Bench b;
  Form1& f = b.Started();
  f.settings.MesPopUp = 1;
  f.settings.MesPopUpAfterNew = 1;
  b.window.state = WindowState::kMinimized;
  SetParticipants(f, {"A", "B", "C"});
  EXPECT_EQ(f.Combo1.Items(), (std::vector<std::string>{"Всем"_ansi_string, "Компьютеру"_ansi_string, "A", "B", "C"}));
  EXPECT_EQ(f.SBar.Text(), "К разговору подключился новый человек."_ansi);
  EXPECT_EQ(b.window.state, WindowState::kNormal);  // the newcomer pop-up
  f.Combo1.SetListIndex(4);
  SetParticipants(f, {"X", "Y", "Z"});
  EXPECT_EQ(f.Combo1.Text(), "Z");  // by position, not by name
  f.SBar.SetText("");
  SetParticipants(f, {"X", "Y"});
  EXPECT_EQ(f.Combo1.ListIndex(), 0);  // the position is gone: "Всем"
  EXPECT_EQ(f.SBar.Text(), "");        // fewer people: no notice
  SetParticipants(f, {});
  EXPECT_EQ(f.Combo1.Items().size(), 2u);
  EXPECT_EQ(f.Combo1.ListIndex(), -1);
  EXPECT_EQ(f.server.PreviousParticipantCount, 2u);  // an empty list does not count
  SetParticipants(f, {"X", "Y", "W"});
  EXPECT_EQ(f.SBar.Text(), "К разговору подключился новый человек."_ansi);
}

}  // namespace
}  // namespace vel
