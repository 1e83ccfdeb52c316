// The gate for text found on the network: what is shown, what is connected to, what is dropped.

#include "discovery/found_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/ansi.h"

namespace vel {
namespace {

// "ж" is two bytes in UTF-8, so Repeat("ж", 31) + "x" is 63 bytes and Repeat("ж", 32) is 64. This
// lets the cases hit the byte limits exactly.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// ShownName trims surrounding blanks and converts to the code page. The byte limit is checked on
// the UTF-8 form: 64 bytes pass for a classmate and are refused for a room. Characters the code
// page lacks become '?', as in "Zo? ?".
TEST(ShownName, ShownInTheCodePageTrimmed) {
  const struct {
    std::string utf8;
    std::size_t max;
    std::string shown;  // UTF-8 here, compared as Windows-1251
  } cases[] = {
      {"Комната на pc-12", kMaxRoomNameBytes, "Комната на pc-12"},
      {"  Маша  ", kMaxClassmateNameBytes, "Маша"},
      {"Класс «Б» — №5", kMaxRoomNameBytes, "Класс «Б» — №5"},
      {"Zoë 🙂", kMaxClassmateNameBytes, "Zo? ?"},  // what the code page lacks
      {Repeat("ж", 31) + "x", kMaxRoomNameBytes, Repeat("ж", 31) + "x"},  // 63 bytes exactly
      {Repeat("ж", 32), kMaxClassmateNameBytes, Repeat("ж", 32)},        // 64
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    const auto shown = ShownName(c.utf8, c.max);
    ASSERT_TRUE(shown);
    EXPECT_EQ(*shown, Utf8ToAnsi(c.shown));
  }
}

// A control character of any kind (C0, DEL, or C1 such as U+0085), a no-break space or a soft
// hyphen refuses the whole name; none of them is stripped or replaced.
TEST(ShownName, Refused) {
  const struct {
    std::string utf8;
    std::size_t max;
    const char* why;
  } cases[] = {
      {Repeat("ж", 32), kMaxRoomNameBytes, "64 bytes for a room"},
      {Repeat("ж", 32) + "x", kMaxClassmateNameBytes, "65 bytes for a name"},
      {"", kMaxRoomNameBytes, "empty"},
      {"   ", kMaxRoomNameBytes, "blanks only"},
      {"Маша\tПетя", kMaxRoomNameBytes, "tab"},
      {"Маша\nПетя", kMaxRoomNameBytes, "line feed"},
      {std::string("Ма\0ша", 9), kMaxRoomNameBytes, "NUL"},
      {"Маша\x7F", kMaxRoomNameBytes, "DEL"},
      {"Маша\xC2\x85", kMaxRoomNameBytes, "C1 next line"},
      {"Ма\xC2\xA0ша", kMaxRoomNameBytes, "no-break space"},
      {"Ма\xC2\xADша", kMaxRoomNameBytes, "soft hyphen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(ShownName(c.utf8, c.max));
  }
}

TEST(FoundPlaces, HostsAddressesAndTxtPorts) {
  for (const char* host : {"pc-12.local", "PC-12", "a", "host-a.local."}) {
    SCOPED_TRACE(host);
    // a trailing dot is an empty last label: hosts come without one
    EXPECT_EQ(PlainHostName(host), std::string(host).back() != '.');
  }
  // Refused: empty names and empty labels, an underscore, a space, non-ASCII letters, punctuation,
  // and a label of 64 bytes.
  for (const std::string& host : std::vector<std::string>{"", ".local", "pc..local", "pc_12.local", "pc 12",
                                                          "пк.local", "pc;rm", std::string(64, 'a') + ".local",
                                                          Repeat(std::string(62, 'a') + ".", 4) + "abcd"}) {
    SCOPED_TRACE(host);
    EXPECT_FALSE(PlainHostName(host));
  }
  // Four chunks of 62 letters and a dot make 252 bytes, and "abc" brings the total to 255, the
  // longest accepted. The "abcd" case above reaches 256 and is refused.
  EXPECT_TRUE(PlainHostName(Repeat(std::string(62, 'a') + ".", 4) + "abc"));  // 255 bytes

  for (const char* address : {"10.213.9.1", "0.0.0.0", "255.255.255.255", "192.168.0.12"}) {
    SCOPED_TRACE(address);
    EXPECT_TRUE(DottedIPv4(address));
  }
  // DottedIPv4 wants exactly four decimal parts from 0 to 255. It refuses leading zeros, signs,
  // blanks, a trailing dot, a port and IPv6.
  for (const char* address : {"", "10.213.9", "10.213.9.1.", "10.213.9.1.5", "256.1.1.1", "010.1.1.1", "1..1.1",
                              "a.b.c.d", "-1.2.3.4", "+1.2.3.4", "fe80::1", "1.2.3.4:80", " 1.2.3.4"}) {
    SCOPED_TRACE(address);
    EXPECT_FALSE(DottedIPv4(address));
  }

  // TxtPort matches the key regardless of case ("WEB=8080") and reads only the first matching
  // entry. It accepts a plain decimal from 1 to 65535 with no leading zero, sign or trailing
  // blank, so a bad first entry hides a good later one.
  const struct {
    std::vector<std::string> txt;
    std::optional<std::int32_t> port;
  } txts[] = {
      {{"v=1", "web=3080"}, 3080},
      {{"WEB=8080"}, 8080},
      {{"web=65535"}, 65535},
      {{"web=3080", "web=4000"}, 3080},
      {{"web=x", "web=3080"}, std::nullopt},  // the first entry counts
      {{}, std::nullopt},
      {{"website=3080"}, std::nullopt},
      {{"web"}, std::nullopt},
      {{"web="}, std::nullopt},
      {{"web=0"}, std::nullopt},
      {{"web=65536"}, std::nullopt},
      {{"web=03080"}, std::nullopt},
      {{"web=+3080"}, std::nullopt},
      {{"web=3080 "}, std::nullopt},
  };
  for (const auto& t : txts) {
    SCOPED_TRACE(t.txt.empty() ? "(none)" : t.txt[0]);
    EXPECT_EQ(TxtPort(t.txt, "web"), t.port);
  }

  // a value is everything after the first '=', itself '=' included
  const struct {
    // TxtValue also stops at the first entry whose key matches. A bare "name" without '=' counts
    // as that first entry and yields nothing, while "name=" yields an empty value.
    std::vector<std::string> txt;
    std::optional<std::string_view> value;
  } values[] = {
      {{"v=1", "name=Маша"}, "Маша"},
      {{"NAME=a=b"}, "a=b"},
      {{"name="}, ""},
      {{"name", "name=Маша"}, std::nullopt},
      {{"names=Маша"}, std::nullopt},
  };
  for (const auto& v : values) {
    SCOPED_TRACE(v.txt[0]);
    EXPECT_EQ(TxtValue(v.txt, "name"), v.value);
  }
}

}  // namespace
}  // namespace vel
