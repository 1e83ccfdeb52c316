/*
 * Tests BlackList. Rejects treats each stored entry as a case-insensitive prefix of a whole line,
 * and this holds for Cyrillic text built with _ansi_string, embedded NULs and CR LF. A randomized
 * test checks the prefix-tree lookup against trying AnsiStartsWithIgnoreCase on every entry.
 * RejectsSource matches a source address only against entries that parse as an IPv4 address or
 * CIDR range. Entries keeps the text as it was given.
 */
#include "store/blacklist.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace std::string_literals;

#include "text/ansi.h"

namespace vel {
namespace {

// A match must start at the line's first byte but need not end at a word boundary, so "Petya"
// rejects "Petya2: hi" and misses ":Petya: hi". An entry longer than the line never matches. An
// empty entry matches every line, including an empty one. A NUL inside an entry is compared like
// any other byte.
TEST(BlackList, RejectsByCaseInsensitivePrefix) {
  const struct {
    std::vector<std::string> entries;
    std::string line;
    bool rejected;
  } cases[] = {
      {{"Petya"}, "Petya: hi", true},
      {{"Petya"}, "petya: hi", true},
      {{"Petya"}, "Petya2: hi", true},
      {{"Petya"}, ":Petya: hi", false},
      {{":Petya"}, ":petya: hi", true},
      {{"ROOM-7"}, "room-7:Guest: hi", true},
      {{"ROOM-7:Guest"}, "ROOM-7:Vasya: hi", false},
      {{"Пётр"_ansi_string}, "ПЁТР: привет"_ansi_string, true},
      {{"ЎЇЄҐ"_ansi_string}, "ўїєґ!"_ansi_string, true},
      {{"abc"}, "ab", false},          // longer than the line
      {{"abc"}, "abc", true},          // the whole line
      {{""}, "anything", true},        // an empty entry drops every line
      {{""}, "", true},
      {{}, "anything", false},
      {{"x", "y", "Petya", "Pe"}, "PE", true},
      {{"Unsend:Names"}, "UnSend:Names1\r\nA\r\n", true},
      {{std::string("a\0b", 3)}, std::string("A\0Bc", 4), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(BlackList(c.entries).Rejects(c.line), c.rejected);
  }
}

// The prefix tree must give exactly what trying each entry in turn gives.
TEST(BlackList, AgreesWithTryingEveryEntry) {
  std::mt19937 rng(12345);
  // Case pairs and ':' in a five-plus-four-letter alphabet make shared prefixes and case-only
  // differences frequent.
  const std::string alphabet = "aAbB:"s + std::string("яЯёЁ"_ansi);
  auto random_text = [&](std::size_t max_len) {
    // The length runs from 0 to max_len inclusive: with max_len 4 it is 0 to 4, so empty entries
    // and empty lines are generated too.
    std::string s(rng() % (max_len + 1), ' ');
    for (char& c : s) c = alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 200; ++round) {
    // From 0 to 11 entries, so the empty list is also exercised.
    std::vector<std::string> entries(rng() % 12);
    for (auto& e : entries) e = random_text(4);
    const BlackList list(entries);
    for (int probe = 0; probe < 50; ++probe) {
      const std::string line = random_text(6);
      bool want = false;
      // Reference answer: the line is rejected if any entry is its prefix.
      for (const auto& e : entries) want = want || AnsiStartsWithIgnoreCase(line, e);
      ASSERT_EQ(list.Rejects(line), want) << "round " << round << " line " << line;
    }
  }
}

TEST(BlackList, AddressEntriesMatchTheSourceAddress) {
  const BlackList list({"10.0.5.7", "192.168.1.0/24", "172.16.0.0/12", "Vasya", "10.0.5.300", "1.2.3.4/33",
                        " 8.8.8.8", "9.9.9.9/", "0.0.0.0/0x"});
  struct Case {
    const char* address;
    bool rejected;
  };
  const Case cases[] = {
      {"10.0.5.7", true},     {"10.0.5.8", false},     {"192.168.1.0", true},  {"192.168.1.255", true},
      {"192.168.2.1", false}, {"172.31.255.255", true}, {"172.32.0.1", false}, {"1.2.3.4", false},
      {"8.8.8.8", false},     {"9.9.9.9", false},      {"", false},            {"Vasya", false},
      {"10.0.5.7.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(list.RejectsSource(c.address), c.rejected);
  }
  // A /0 range covers every address.
  EXPECT_TRUE(BlackList({"0.0.0.0/0"}).RejectsSource("203.0.113.5"));
  EXPECT_FALSE(BlackList({"Vasya"}).RejectsSource("203.0.113.5"));
  // the entries keep their stored form, and still match as a line's beginning
  EXPECT_EQ(list.Entries()[1], "192.168.1.0/24");
  EXPECT_TRUE(list.Rejects("10.0.5.7:Guest: hi"));
}

}  // namespace
}  // namespace vel
