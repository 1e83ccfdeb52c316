// Reading the history files back: lines by number as the file grows, and the search that ignores
// letter case by the Windows-1251 pairs.

#include "conversation/history_lines.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "text/ansi.h"

namespace vel {
namespace {

// Collects every line through Count and Line, the only way the tests read a HistoryLines back.
std::vector<std::string> AllLines(const HistoryLines& h) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < h.Count(); ++i) out.emplace_back(h.Line(i));
  return out;
}

TEST(HistoryLines, LinesOfAFileAsItGrowsByteByByte) {
  // The file mixes a CRLF line, an empty line, a line ended by a bare LF and a last line with no
  // end, giving four lines in all.
  const std::string file = "1:00:00 06.12.2026 a: x\r\n\r\n2:00:00 06.12.2026 b: lf only\nlast without end";
  const std::vector<std::string> whole = {"1:00:00 06.12.2026 a: x", "", "2:00:00 06.12.2026 b: lf only",
                                          "last without end"};
  HistoryLines all;
  all.Reset(file);
  EXPECT_EQ(AllLines(all), whole);
  // grown at every split point, the index ends the same as one made at once
  for (std::size_t cut = 0; cut <= file.size(); ++cut) {
    SCOPED_TRACE(cut);
    HistoryLines h;
    h.Reset(std::string_view(file).substr(0, cut));
    // The full text begins with the prefix Reset saw, so Extend reports growth and must end with
    // the same four lines from any cut.
    ASSERT_TRUE(h.Extend(file));
    EXPECT_EQ(AllLines(h), whole);
  }
  HistoryLines h;
  h.Reset(file);
  EXPECT_FALSE(h.Extend(std::string_view(file).substr(0, 5)));  // shorter: replaced, not grown
  h.Reset("");
  EXPECT_EQ(h.Count(), 0u);
  EXPECT_EQ(all.LineOf(0), 0u);
  EXPECT_EQ(all.LineOf(24), 0u);   // the LF of the first line
  EXPECT_EQ(all.LineOf(25), 1u);
  EXPECT_EQ(all.LineOf(file.size() - 1), 3u);
}

// What the search must answer, the slow way.
std::size_t Naive(std::string_view text, std::string_view needle, std::size_t from, bool forward) {
  // An empty needle or one longer than the text finds nothing, whatever the start or direction.
  if (needle.empty() || needle.size() > text.size()) return kNotFound;
  const std::string t = AnsiLower(text), n = AnsiLower(needle);
  if (forward) {
    // A forward start past the end finds nothing.
    const std::size_t at = from > t.size() ? std::string::npos : t.find(n, from);
    return at == std::string::npos ? kNotFound : at;
  }
  // Backward, rfind takes the last match that begins at or before from.
  const std::size_t at = t.rfind(n, from);
  return at == std::string::npos ? kNotFound : at;
}

TEST(FindIgnoringCase, LetterCaseByTheCodePagesPairs) {
  // The text has upper and lower forms of Russian letters, ё/Ё, the Ukrainian Ї and І, and Latin
  // II, so each pair must fold only with its own partner.
  const std::string text = "Петя: Привет, МАША! ёлка ЁЛКА Їжак іі II"_ansi_string;
  const struct {
    const char* needle;
    std::size_t from;
    bool forward;
    const char* found_before;  // the text before the match, or nullptr for none
  } cases[] = {
      {"маша", 0, true, "Петя: Привет, "},
      {"МАША", 0, true, "Петя: Привет, "},
      {"привет", 7, true, nullptr},
      {"ёлка", 0, true, "Петя: Привет, МАША! "},
      {"ёлка", kNotFound, false, "Петя: Привет, МАША! ёлка "},
      {"ЁЛКА", 25, false, "Петя: Привет, МАША! ёлка "},
      {"ёлка", 24, false, "Петя: Привет, МАША! "},
      {"їжак", 0, true, "Петя: Привет, МАША! ёлка ЁЛКА "},
      {"ІІ", 0, true, "Петя: Привет, МАША! ёлка ЁЛКА Їжак "},  // Ukrainian І, not Latin I
      {"ii", 0, true, "Петя: Привет, МАША! ёлка ЁЛКА Їжак іі "},
      {"петя", 1, true, nullptr},
      {"петя", 0, false, ""},
      {"вася", 0, true, nullptr},
      {"", 0, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.needle) + (c.forward ? " forward" : " backward"));
    // The expected index is the byte length of the prefix once converted to the single-byte code
    // page, where each Cyrillic letter is one byte.
    const std::size_t want = c.found_before == nullptr ? kNotFound : Utf8ToAnsi(c.found_before).size();
    EXPECT_EQ(FindIgnoringCase(text, Utf8ToAnsi(c.needle), c.from, c.forward), want);
  }
}

TEST(FindIgnoringCase, AgreesWithTheSlowWayOnRandomText) {
  // A fixed seed keeps the 300 rounds the same on every run, so a failure can be repeated.
  std::mt19937 random(18);
  // The alphabet mixes Latin and Cyrillic pairs with CR, LF, blank and colon, so matches across
  // line ends are tried too.
  const std::string letters = "aAbBаАбБёЁ\r\n :"_ansi_string;
  for (int round = 0; round < 300; ++round) {
    std::string text(random() % 60, ' ');
    for (char& c : text) c = letters[random() % letters.size()];
    std::string needle(1 + random() % 3, ' ');
    for (char& c : needle) c = letters[random() % letters.size()];
    // Starts run up to one past the end to cover a start beyond the text in both directions.
    for (std::size_t from = 0; from <= text.size() + 1; ++from) {
      for (bool forward : {true, false}) {
        ASSERT_EQ(FindIgnoringCase(text, needle, from, forward), Naive(text, needle, from, forward))
            << "text '" << AnsiToUtf8(text) << "' needle '" << AnsiToUtf8(needle) << "' from " << from;
      }
    }
  }
}

}  // namespace
}  // namespace vel
