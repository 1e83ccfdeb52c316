/*
 * Checks text that discovery read from the network before it is listed or shown. ShownName
 * converts a UTF-8 name to Windows-1251 and refuses control and invisible characters.
 * PlainHostName and DottedIPv4 accept only plain host names and strict dotted addresses. TxtValue
 * and TxtPort read key=value entries, comparing the keys case-insensitively in ASCII.
 */
#include "discovery/found_text.h"

#include <algorithm>
#include <charconv>

#include "text/ansi.h"

namespace vel {

namespace {

// Windows-1251 bytes a shown name may not hold: they are invisible or steer the text.
bool HiddenByte(unsigned char b) {
  return b < 0x20 || b == 0x7F || b == 0x98 || b == 0xA0 || b == 0xAD;
}

// A decimal number of at most `digits` digits, no sign, no leading zero (but "0" itself).
std::optional<unsigned> PlainNumber(std::string_view text, std::size_t digits) {
  // Leading zeros are refused, so "010" fails while "0" passes; the digit cap keeps the value
  // within unsigned.
  if (text.empty() || text.size() > digits || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  unsigned n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars must take every byte, so "12a" fails.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return n;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::optional<std::string> ShownName(std::string_view utf8, std::size_t max_bytes) {
  if (utf8.size() > max_bytes) return std::nullopt;
  // C1 controls have no place in Windows-1251 and would become '?': refused before that
  for (std::size_t i = 0; i + 1 < utf8.size(); ++i) {
    if (static_cast<unsigned char>(utf8[i]) == 0xC2 && static_cast<unsigned char>(utf8[i + 1]) < 0xA0) {
      return std::nullopt;
    }
  }
  std::string ansi = Utf8ToAnsi(utf8);
  if (std::any_of(ansi.begin(), ansi.end(), [](char c) { return HiddenByte(static_cast<unsigned char>(c)); })) {
    return std::nullopt;
  }
  const auto first = ansi.find_first_not_of(' ');
  if (first == std::string::npos) return std::nullopt;
  // Only blanks are trimmed: "  Room  " gives "Room".
  return ansi.substr(first, ansi.find_last_not_of(' ') - first + 1);
}

bool PlainHostName(std::string_view host) {
  if (host.empty() || host.size() > 255) return false;
  std::size_t label = 0;
  for (const char c : host) {
    if (c == '.') {
      // An empty label, as in "a..b" or after a leading dot, fails.
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!plain || ++label > 63) return false;
  }
  // A trailing dot leaves the last label empty, so "host." is refused.
  return label > 0;
}

bool DottedIPv4(std::string_view address) {
  for (int part = 0; part < 4; ++part) {
    const auto dot = address.find('.');
    // Parts 0 to 2 must end in a dot and part 3 must not, so "1.2.3" and "1.2.3.4.5" both fail.
    if ((part < 3) == (dot == std::string_view::npos)) return false;
    const auto n = PlainNumber(address.substr(0, dot), 3);
    if (!n || *n > 255) return false;
    address = part < 3 ? address.substr(dot + 1) : std::string_view{};
  }
  return true;
}

std::optional<std::string_view> TxtValue(const std::vector<std::string>& txt, std::string_view key) {
  for (const std::string& entry : txt) {
    const std::string_view e = entry;
    const auto eq = e.find('=');
    const std::string_view k = e.substr(0, eq);
    if (!std::equal(k.begin(), k.end(), key.begin(), key.end(),
                    [](char a, char b) { return AsciiLower(a) == AsciiLower(b); })) {
      continue;
    }
    // The first entry with the key decides even without an '=': a bare key gives nothing, and
    // later entries are not looked at.
    if (eq == std::string_view::npos) return std::nullopt;
    return e.substr(eq + 1);
  }
  return std::nullopt;
}

std::optional<std::int32_t> TxtPort(const std::vector<std::string>& txt, std::string_view key) {
  const auto value = TxtValue(txt, key);
  if (!value) return std::nullopt;
  const auto n = PlainNumber(*value, 5);
  if (!n || *n == 0 || *n > 65535) return std::nullopt;
  return static_cast<std::int32_t>(*n);
}

}  // namespace vel
