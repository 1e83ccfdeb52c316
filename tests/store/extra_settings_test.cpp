// Chatwick.conf: what is read back, what a file written by hand or by another version leaves at
// its default, and that a remembered room is kept only whole.

#include "store/extra_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "fakes/fake_platform.h"

namespace vel {
namespace {

TEST(ExtraSettings, RoundTripAndDefaults) {
  testing::TempDir dir;
  const std::string path = dir.File("Chatwick.conf");
  EXPECT_EQ(LoadExtraSettings(path), ExtraSettings{});
  EXPECT_TRUE(ExtraSettings{}.ShowToNeighbours);

  ExtraSettings all;
  all.DesktopNotify = false;
  all.NameComputer = "pc-12";
  all.ShowToNeighbours = false;
  all.RoomName = "Кабинет 12";
  all.RoomComputer = "host-a.local";
  ASSERT_TRUE(SaveExtraSettings(path, all));
  EXPECT_EQ(LoadExtraSettings(path), all);

  const struct {
    const char* what;
    std::string file;
    bool show;
    std::string room_name, room_computer;
  } cases[] = {
      {"not 0 or 1", "ShowToNeighbours=no\n", true, "", ""},
      {"off", "ShowToNeighbours=0\r\n", false, "", ""},
      {"a room", "RoomName= Кабинет 12 \nRoomComputer=host-a.local\n", true, "Кабинет 12", "host-a.local"},
      {"an overlong name", "RoomName=" + std::string(256, 'x') + "\nRoomComputer=h.local\n", true, "", "h.local"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir.Write("Chatwick.conf", c.file);
    const ExtraSettings read = LoadExtraSettings(path);
    EXPECT_EQ(read.ShowToNeighbours, c.show);
    EXPECT_EQ(read.RoomName, c.room_name);
    EXPECT_EQ(read.RoomComputer, c.room_computer);
  }

  // half a room is not written: it would be taken for a room of that name anywhere
  ExtraSettings half;
  half.RoomName = "Кабинет 12";
  ASSERT_TRUE(SaveExtraSettings(path, half));
  EXPECT_EQ(dir.Read("Chatwick.conf").find("RoomName"), std::string::npos);
}

}  // namespace
}  // namespace vel
