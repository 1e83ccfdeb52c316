/*
 * Decides which discovered room to join without asking, and words the status line for it.
 * ChooseRoom looks for the remembered room first by name and computer, then by name alone; with
 * nothing remembered it joins only a lone room. RoomStatusText turns the verdict into a
 * Windows-1251 message. The chosen room is a pointer into the vector passed in, so it is valid
 * only while that vector is unchanged.
 */
#include "discovery/room_choice.h"

#include <algorithm>

#include "text/ansi.h"

namespace vel {

namespace {

// Host names do not differ by letter case.
bool SameComputer(const std::string& a, const std::string& b) {
  // Only ASCII letters are folded; all other bytes must match exactly.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

constexpr std::string_view kChooseYourself = "выберите её сами: «Настройки», вкладка «Сеть», «Найти»."_ansi;

}  // namespace

RoomChoice ChooseRoom(const std::vector<FoundRoom>& rooms, const RoomIdentity& remembered) {
  RoomChoice choice;
  choice.count = rooms.size();
  if (rooms.empty()) return choice;
  if (remembered.empty()) {
    // With nothing remembered, a single room is joined, and two or more are left to the user.
    choice.verdict = rooms.size() == 1 ? RoomVerdict::kJoin : RoomVerdict::kSeveral;
    if (rooms.size() == 1) choice.room = &rooms.front();
    return choice;
  }
  for (const FoundRoom& r : rooms) {
    if (r.name == remembered.name && SameComputer(r.computer, remembered.computer)) {
      choice.verdict = RoomVerdict::kJoin;
      choice.room = &r;
      return choice;
    }
  }
  for (const FoundRoom& r : rooms) {
    // The name matches but the computer differs, so the room is reported, not joined.
    if (r.name == remembered.name) {
      choice.verdict = RoomVerdict::kMovedRoom;
      choice.room = &r;
      return choice;
    }
  }
  // count still gives the number of rooms found for the status text.
  choice.verdict = RoomVerdict::kRememberedMissing;
  return choice;
}

std::string RoomStatusText(const RoomChoice& choice, const RoomIdentity& remembered) {
  switch (choice.verdict) {
    case RoomVerdict::kNone:
      return {};
    case RoomVerdict::kJoin:
      return std::string("Найдена комната «"_ansi) + choice.room->name + std::string("» на "_ansi) +
             choice.room->computer + " (" + choice.room->address + ").";
    case RoomVerdict::kSeveral:
      return std::string("Найдено комнат: "_ansi) + std::to_string(choice.count) +
             std::string(". Выберите свою: «Настройки», вкладка «Сеть», «Найти»."_ansi);
    case RoomVerdict::kMovedRoom:
      return std::string("Комната «"_ansi) + choice.room->name +
             std::string("» теперь на другом компьютере ("_ansi) + choice.room->computer +
             std::string("), а не на "_ansi) + remembered.computer + ": " + std::string(kChooseYourself);
    case RoomVerdict::kRememberedMissing:
      return std::string("Запомненная комната «"_ansi) + remembered.name + std::string("» на "_ansi) +
             remembered.computer +
             (choice.count == 1 ? std::string(" не найдена; найдена другая: "_ansi)
                                : std::string(" не найдена; найдено других: "_ansi) +
                                      std::to_string(choice.count) + ", ") +
             std::string(kChooseYourself);
  }
  return {};
}

}  // namespace vel
