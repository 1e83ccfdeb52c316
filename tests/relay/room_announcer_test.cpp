// What the room is announced as, and when: its default name, and the listen addresses worth it.

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>
#include <string>
#include <vector>

#include "room_announcer.h"

namespace vel::relay {
namespace {

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(DefaultRoomName, HostAndPortFitOneLabelCutBetweenCharacters) {
  const struct {
    std::string host;
    std::uint16_t port;
    std::string name;
  } cases[] = {
      {"pc-teacher", 3018, "Комната на pc-teacher"},
      {"pc-teacher", 3020, "Комната на pc-teacher, порт 3020"},
      {"", 3018, "Комната"},
      {"", 4000, "Комната, порт 4000"},
      // 20 bytes of "Комната на " leave 43 for the host
      {std::string(60, 'a'), 3018, "Комната на " + std::string(43, 'a')},
      // ", порт 65535" takes 16 of them
      {std::string(60, 'a'), 65535, "Комната на " + std::string(27, 'a') + ", порт 65535"},
      // a two-byte letter that would straddle the limit goes whole
      {"a" + Repeat("ё", 30), 3018, "Комната на a" + Repeat("ё", 21)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + ":" + std::to_string(c.port));
    const std::string name = DefaultRoomName(c.host, c.port);
    EXPECT_EQ(name, c.name);
    EXPECT_LE(name.size(), kMaxRoomName);
    EXPECT_EQ(RoomNameProblem(name), "");
  }
}

TEST(RoomNameProblem, AcceptsWhatOneLabelOfTextHolds) {
  for (const std::string& name : std::vector<std::string>{"Кабинет 12", "Класс «Б» — информатика",
                                                          std::string(63, 'x'), Repeat("ж", 31) + "x",
                                                          "Комната 🙂"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(RoomNameProblem(name), "");
  }
  // too long, DEL, an overlong '/', a UTF-16 half, a cut sequence, beyond U+10FFFF
  for (const std::string& name : std::vector<std::string>{std::string(64, 'x'), "a\x7F", "\xE0\x80\xAF",
                                                          "\xED\xA0\x80", "ab\xD0", "\xF5\x80\x80\x80"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(RoomNameProblem(name), "");
  }
}

TEST(AnnouncedListen, EveryAddressButLoopback) {
  const struct {
    const char* listen;
    bool announced;
  } cases[] = {
      {"0.0.0.0", true},   {"::", true},           {"192.168.0.10", true}, {"fe80::1", true},
      {"127.0.0.1", false}, {"127.0.0.2", false}, {"::1", false},         {"::ffff:127.0.0.1", false},
      {"::ffff:10.0.0.1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listen);
    EXPECT_EQ(AnnouncedListen(boost::asio::ip::make_address(c.listen)), c.announced);
  }
}

}  // namespace
}  // namespace vel::relay
