/*
 * Tests the number helpers for stored values. ParseWholeNumber is a strict parser with a range,
 * and TrimBlanks removes only spaces. LeadingNumberValue is a lenient reader that takes &H and &O
 * prefixes and exponent letters, and ReadsAsOne checks whether a text's value is exactly one.
 * Rounding goes half to even within a range, and the stored number form reserves a sign position
 * and ends in a blank.
 */
#include "text/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vel {
namespace {

TEST(Numbers, StoredWholeNumbers) {
  const struct {
    const char* line;
    std::optional<std::int64_t> want;
  } cases[] = {
      {" 3018 ", 3018}, {"3018", 3018}, {"-5 ", -5}, {"+7", 7}, {"  0", 0},
      {"32767", 32767}, {"-32768", -32768},
      {"", std::nullopt}, {"   ", std::nullopt}, {"-", std::nullopt}, {"12abc", std::nullopt},
      {"1.5", std::nullopt}, {"1 2", std::nullopt}, {"\t5", std::nullopt}, {"32768", std::nullopt},
      {"-32769", std::nullopt}, {"99999999999999999999999", std::nullopt}, {"&H10", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Only spaces around an optional sign and digits are accepted. Tabs, decimals, inner blanks,
    // &H prefixes and values outside -32768..32767 give nullopt.
    EXPECT_EQ(ParseWholeNumber(c.line, -32768, 32767), c.want);
  }
}

TEST(Numbers, TrimBlanksTakesOnlySpaces) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"  a b  ", "a b"}, {"a", "a"}, {"", ""}, {"   ", ""}, {"\tx \r", "\tx \r"}, {" \n ", "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TrimBlanks(c.text), c.want);
  }
}

TEST(Numbers, LeadingNumberValue) {
  const struct {
    const char* text;
    double want;
  } cases[] = {
      {"1500", 1500}, {"  1500  ", 1500}, {"15 00", 1500}, {"1\t5\n0", 150}, {"12abc", 12},
      {"-300", -300}, {"", 0}, {"abc", 0}, {"3018.5", 3018.5}, {"1e3", 1000}, {"1.5E+2x", 150},
      {"&H10", 16}, {"&hFF", 255}, {"&O17", 15}, {"&H", 0}, {"&O9", 0}, {".5", 0.5}, {".", 0},
      {"1e", 1}, {"2e+", 2}, {"-", 0}, {"+4", 4}, {"1d2", 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(LeadingNumberValue(c.text), c.want);
  }
  // Overflow gives infinity rather than an error or zero.
  EXPECT_TRUE(std::isinf(LeadingNumberValue("1e999999999")));
}

TEST(Numbers, ReadsAsOne) {
  for (const char* yes : {"1", " 1 ", "1.0", "+1", "&H1", "1e0"}) {
    SCOPED_TRACE(yes);
    EXPECT_TRUE(ReadsAsOne(yes));
  }
  // Unlike LeadingNumberValue, trailing text fails, so "1abc" is not one, and neither are the
  // empty string or blanks.
  for (const char* no : {"", "0", "2", "1abc", "one", "11", " ", "-1"}) {
    SCOPED_TRACE(no);
    EXPECT_FALSE(ReadsAsOne(no));
  }
}

TEST(Numbers, RoundsHalvesToEven) {
  const struct {
    double value;
    std::optional<std::int64_t> want;
  } cases[] = {
      {33.333, 33}, {12.5, 12}, {13.5, 14}, {-2.5, -2}, {0.5, 0}, {65535.4, 65535},
      {65535.5, std::nullopt}, {std::numeric_limits<double>::infinity(), std::nullopt},
      {std::nan(""), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(RoundHalfEven(c.value, -65535, 65535), c.want);
  }
}

TEST(Numbers, StoredForm) {
  // Non-negative numbers take a blank where a minus sign would go, and every number ends in a
  // blank.
  EXPECT_EQ(FormatStoredNumber(1), " 1 ");
  EXPECT_EQ(FormatStoredNumber(0), " 0 ");
  EXPECT_EQ(FormatStoredNumber(-5), "-5 ");
  EXPECT_EQ(FormatStoredNumber(-2147483648LL), "-2147483648 ");
}

}  // namespace
}  // namespace vel
