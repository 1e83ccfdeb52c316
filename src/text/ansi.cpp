/*
 * Converts whole strings between Windows-1251 bytes and UTF-8 through the code page mapping of
 * ansi.h. It lowercases and compares case-insensitively byte by byte through that header's
 * precomputed lower-case table.
 */
#include "text/ansi.h"

namespace vel {

namespace {

// Three forms suffice because AnsiCodePoint gives either a byte below 0x80 or a char16_t table
// value, all under 0x10000. For example, 0x0410 becomes D0 90.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::string AnsiToUtf8(std::string_view ansi) {
  std::string out;
  out.reserve(ansi.size() * 2);
  for (char c : ansi) AppendUtf8(out, AnsiCodePoint(static_cast<unsigned char>(c)));
  return out;
}

std::string Utf8ToAnsi(std::string_view utf8, char replacement) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    char32_t cp = 0;
    // A broken sequence consumes one byte, so each bad byte yields its own replacement. A valid
    // code point the code page lacks is replaced whole.
    const int b = detail::NextCodePoint(utf8, i, cp) ? AnsiByteFor(cp) : detail::kNoByte;
    out.push_back(b == detail::kNoByte ? replacement : static_cast<char>(b));
  }
  return out;
}

std::string AnsiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AnsiLower(c);
  return out;
}

bool AnsiStartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (AnsiLower(text[i]) != AnsiLower(prefix[i])) return false;
  }
  return true;
}

}  // namespace vel
