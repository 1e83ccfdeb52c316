#include "text/ansi.h"

namespace vel {

namespace {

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
    const auto c = static_cast<unsigned char>(utf8[i]);
    int extra = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else {
      out.push_back(replacement);  // a stray continuation byte or an invalid lead byte
      ++i;
      continue;
    }
    bool complete = i + static_cast<std::size_t>(extra) < utf8.size();
    for (int k = 1; complete && k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(utf8[i + k]);
      if ((cc & 0xC0) != 0x80) {
        complete = false;
      } else {
        cp = (cp << 6) | (cc & 0x3F);
      }
    }
    if (!complete) {
      out.push_back(replacement);
      ++i;
      continue;
    }
    i += 1 + extra;
    const int b = AnsiByteFor(cp);
    out.push_back(b < 0 ? replacement : static_cast<char>(b));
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
