#include "store/blacklist.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace std::string_literals;

#include "text/ansi.h"

namespace vel {
namespace {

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
  const std::string alphabet = "aAbB:"s + std::string("яЯёЁ"_ansi);
  auto random_text = [&](std::size_t max_len) {
    std::string s(rng() % (max_len + 1), ' ');
    for (char& c : s) c = alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> entries(rng() % 12);
    for (auto& e : entries) e = random_text(4);
    const BlackList list(entries);
    for (int probe = 0; probe < 50; ++probe) {
      const std::string line = random_text(6);
      bool want = false;
      for (const auto& e : entries) want = want || AnsiStartsWithIgnoreCase(line, e);
      ASSERT_EQ(list.Rejects(line), want) << "round " << round << " line " << line;
    }
  }
}

}  // namespace
}  // namespace vel
