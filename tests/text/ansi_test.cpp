/*
 * Checks conversion between UTF-8 and the CP1251 single-byte code page against the system's iconv.
 * It also covers the _ansi literal, which encodes at compile time, the '?' used for characters the
 * page lacks, and the page's own case folding used in case-insensitive prefix matching.
 */
#include "text/ansi.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace vel {
namespace {

// The system's own converter is the reference for the code page table.
std::string IconvToUtf8(std::string in) {
  iconv_t cd = iconv_open("UTF-8", "CP1251");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  // Four output bytes per input byte, plus slack, covers any UTF-8 result. A failed conversion
  // returns "<unmapped>", which no real decoding yields.
  std::string out(in.size() * 4 + 4, '\0');
  char* src = in.data();
  char* dst = out.data();
  size_t src_left = in.size(), dst_left = out.size();
  const size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return "<unmapped>";
  out.resize(out.size() - dst_left);
  return out;
}

TEST(Ansi, EveryByteDecodesAsTheSystemConverterDoesAndRoundTrips) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::string byte(1, static_cast<char>(b));
    const std::string utf8 = AnsiToUtf8(byte);
    if (b != 0x98) {  // 0x98 is unassigned in the code page
      EXPECT_EQ(utf8, IconvToUtf8(byte));
    }
    // Every byte, 0x98 included, must survive decoding and re-encoding unchanged.
    EXPECT_EQ(Utf8ToAnsi(utf8), byte);
  }
}

TEST(Ansi, LiteralsAreEncodedAtCompileTime) {
  constexpr std::string_view all = "Всем"_ansi;
  // The static_assert proves the literal is built at compile time, one byte per Cyrillic letter.
  static_assert(all.size() == 4);
  EXPECT_EQ(all, "\xC2\xF1\xE5\xEC");
  EXPECT_EQ("Ёё №"_ansi, "\xA8\xB8\x20\xB9");
  EXPECT_EQ(AnsiToUtf8("Сетевое общение - Прямое общение"_ansi), "Сетевое общение - Прямое общение");
}

TEST(Ansi, CharactersTheCodePageLacksBecomeTheReplacement) {
  const struct {
    std::string utf8;
    std::string want;
  } cases[] = {
      {"日本", "??"},
      {"a\xF0\x9F\x98\x80" "b", "a?b"},  // outside the basic plane
      {"\xD0", "?"},                     // cut sequence
      {"\x80x", "?x"},                   // stray continuation byte
      {"\xD0\x41", "?A"},                // lead byte without its continuation
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Utf8ToAnsi(c.utf8), c.want);
  }
}

TEST(Ansi, LowerCaseFollowsTheCodePagesLetterPairs) {
  EXPECT_EQ(AnsiLower("PETYA Петя ЁЖИК Ђ Ў Ґ Ї"_ansi), "petya петя ёжик ђ ў ґ ї"_ansi);
  EXPECT_EQ(AnsiLower("1:;[]\x98\xB9"), "1:;[]\x98\xB9");  // no letters, no change
  EXPECT_TRUE(AnsiStartsWithIgnoreCase("room-7:Guest: hi", "ROOM-7"));
  EXPECT_TRUE(AnsiStartsWithIgnoreCase("петя: привет"_ansi, "ПЕТЯ"_ansi));
  EXPECT_FALSE(AnsiStartsWithIgnoreCase("Pet", "Petya"));
  // An empty prefix always matches, and a text shorter than the prefix never does.
  EXPECT_TRUE(AnsiStartsWithIgnoreCase("anything", ""));
}

}  // namespace
}  // namespace vel
