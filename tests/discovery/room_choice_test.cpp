// Which found room a client with no server name joins by itself, and what the status line says.

#include "discovery/room_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/ansi.h"

namespace vel {
namespace {

// Builds a found room the way the discovery state stores one: the UTF-8 name as the key and its
// code-page form as the name. web_port and interfaces are left at their defaults.
FoundRoom Room(const std::string& name_utf8, const std::string& computer, const std::string& address) {
  FoundRoom r;
  r.key = name_utf8;
  r.name = Utf8ToAnsi(name_utf8);
  r.computer = computer;
  r.address = address;
  r.port = 3018;
  return r;
}

TEST(ChooseRoom, OneRowPerRule) {
  const FoundRoom teacher = Room("Кабинет 12", "pc-teacher.local", "10.0.5.1");
  const FoundRoom pupil = Room("Кабинет 12", "pc-07.local", "10.0.5.7");
  const FoundRoom other = Room("Комната на pc-03", "pc-03.local", "10.0.5.3");
  const RoomIdentity none;
  // A remembered room is identified by its code-page name together with its computer.
  const RoomIdentity remembered{Utf8ToAnsi("Кабинет 12"), "pc-teacher.local"};
  const struct {
    const char* rule;
    std::vector<FoundRoom> rooms;
    RoomIdentity remembered;
    RoomVerdict verdict;
    const FoundRoom* room;  // compared by value: the choice points into `rooms`
    std::string text;       // UTF-8 here
  } cases[] = {
      {"nothing found", {}, none, RoomVerdict::kNone, nullptr, ""},
      {"nothing found, one remembered", {}, remembered, RoomVerdict::kNone, nullptr, ""},
      {"the only room, nothing remembered", {other}, none, RoomVerdict::kJoin, &other,
       "Найдена комната «Комната на pc-03» на pc-03.local (10.0.5.3)."},
      {"several, nothing remembered", {other, teacher, pupil}, none, RoomVerdict::kSeveral, nullptr,
       "Найдено комнат: 3. Выберите свою: «Настройки», вкладка «Сеть», «Найти»."},
      {"the remembered among others", {other, pupil, teacher}, remembered, RoomVerdict::kJoin, &teacher,
       "Найдена комната «Кабинет 12» на pc-teacher.local (10.0.5.1)."},
      {"the remembered computer in other letter case", {Room("Кабинет 12", "PC-Teacher.local", "10.0.5.1")},
       remembered, RoomVerdict::kJoin, nullptr, "Найдена комната «Кабинет 12» на PC-Teacher.local (10.0.5.1)."},
      {"the same name on another computer", {other, pupil}, remembered, RoomVerdict::kMovedRoom, &pupil,
       "Комната «Кабинет 12» теперь на другом компьютере (pc-07.local), а не на pc-teacher.local: "
       "выберите её сами: «Настройки», вкладка «Сеть», «Найти»."},
      {"the remembered missing, one other", {other}, remembered, RoomVerdict::kRememberedMissing, nullptr,
       "Запомненная комната «Кабинет 12» на pc-teacher.local не найдена; найдена другая: "
       "выберите её сами: «Настройки», вкладка «Сеть», «Найти»."},
      {"the remembered missing, two others",
       {other, Room("Кабинет 12а", "pc-teacher.local", "10.0.5.1")}, remembered,
       RoomVerdict::kRememberedMissing, nullptr,
       "Запомненная комната «Кабинет 12» на pc-teacher.local не найдена; найдено других: 2, "
       "выберите её сами: «Настройки», вкладка «Сеть», «Найти»."},
  };
  // With nothing remembered, a single room is joined and several rooms ask the user to choose.
  // With a room remembered, a match on both name and computer is joined even among others, the
  // same name on another computer gives kMovedRoom, and no exact name match gives
  // kRememberedMissing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    const RoomChoice choice = ChooseRoom(c.rooms, c.remembered);
    EXPECT_EQ(choice.verdict, c.verdict);
    // count equals the number of rooms offered in every case, whatever the verdict.
    EXPECT_EQ(choice.count, c.rooms.size());
    if (c.room != nullptr) {
      ASSERT_NE(choice.room, nullptr);
      EXPECT_EQ(*choice.room, *c.room);
    }
    // The chosen room must be an element of the vector passed in, not a copy. When there is no
    // room, the verdict must be neither kJoin nor kMovedRoom.
    if (choice.room != nullptr) {
      // it points into the list it was chosen from
      EXPECT_GE(choice.room, c.rooms.data());
      EXPECT_LT(choice.room, c.rooms.data() + c.rooms.size());
    } else {
      EXPECT_TRUE(c.verdict != RoomVerdict::kJoin && c.verdict != RoomVerdict::kMovedRoom);
    }
    // The status text also needs the remembered identity, because the moved and missing texts name
    // the remembered computer. When nothing is found, the text is empty.
    EXPECT_EQ(RoomStatusText(choice, c.remembered), Utf8ToAnsi(c.text));
  }
}

}  // namespace
}  // namespace vel
