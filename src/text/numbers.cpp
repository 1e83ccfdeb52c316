/*
 * Parses and formats numbers held in stored texts. ParseWholeNumber is the strict integer reader
 * the settings file uses, and it reads back what FormatStoredNumber writes. ScanNumber is a looser
 * scanner of a leading decimal, exponent, &H hex or &O octal number. LeadingNumberValue feeds it
 * text with blanks, tabs and line feeds removed anywhere and takes any number prefix, while
 * WholeTextNumber accepts only text that is entirely a number. RoundHalfEven turns such a double
 * into a bounded integer.
 */
#include "text/numbers.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace vel {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

struct NumberScan {
  double value = 0;
  std::size_t used = 0;  // characters of the input that belong to the number
  bool found = false;
};

// Reads the longest number at the start of `s` (which holds no ignorable characters).
NumberScan ScanNumber(std::string_view s) {
  NumberScan r;
  // &H1F gives 31 using 4 characters, and &O78 stops at the 8, giving 7 using 3. &H alone is no
  // number, and this form takes no sign.
  if (s.size() >= 2 && s[0] == '&' && (s[1] == 'H' || s[1] == 'h' || s[1] == 'O' || s[1] == 'o')) {
    const bool hex = s[1] == 'H' || s[1] == 'h';
    const int base = hex ? 16 : 8;
    std::size_t i = 2;
    double v = 0;
    while (i < s.size()) {
      const char c = s[i];
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0 || d >= base) break;
      v = v * base + d;
      ++i;
    }
    if (i > 2) {
      r.value = v;
      r.used = i;
      r.found = true;
    }
    return r;
  }

  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  std::string digits;  // the number in the plain form from_chars reads
  std::size_t mantissa_digits = 0;
  while (i < s.size() && IsDigit(s[i])) {
    digits.push_back(s[i++]);
    ++mantissa_digits;
  }
  if (i < s.size() && s[i] == '.') {
    std::size_t j = i + 1;
    std::string frac;
    while (j < s.size() && IsDigit(s[j])) frac.push_back(s[j++]);
    // A lone "." or a bare sign is not a number, while "5." and ".5" both count as digits.
    if (mantissa_digits > 0 || !frac.empty()) {
      digits += '.';
      digits += frac;
      mantissa_digits += frac.size();
      i = j;
    }
  }
  if (mantissa_digits == 0) return r;
  if (i < s.size() && (s[i] == 'E' || s[i] == 'e' || s[i] == 'D' || s[i] == 'd')) {
    std::size_t j = i + 1;
    std::string exp = "e";
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) exp.push_back(s[j++]);
    const std::size_t exp_start = j;
    while (j < s.size() && IsDigit(s[j]) && j - exp_start < 6) exp.push_back(s[j++]);
    while (j < s.size() && IsDigit(s[j])) ++j;  // absurd exponents saturate below
    if (j > exp_start) {
      digits += exp;
      i = j;
    }
  }
  double v = 0;
  // from_chars ignores the process locale (the toolkit switches it to the user's, where the
  // decimal separator may be a comma); out-of-range values saturate to infinity
  const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (res.ec == std::errc::result_out_of_range) {
    // On overflow or underflow, a negative exponent is taken to mean 0 and anything else infinity,
    // before the sign is applied.
    v = digits.find("e-") != std::string::npos ? 0.0 : std::numeric_limits<double>::infinity();
  }
  r.value = negative ? -v : v;
  r.used = i;
  r.found = true;
  return r;
}

}  // namespace

std::optional<std::int64_t> ParseWholeNumber(std::string_view line, std::int64_t min,
                                             std::int64_t max) {
  std::string_view s = TrimBlanks(line);
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::int64_t magnitude = 0;
  for (char c : s) {
    if (!IsDigit(c)) return std::nullopt;
    // Refuses a further digit once the magnitude passes (INT64_MAX - 9) / 10, so every accepted
    // step fits in int64.
    if (magnitude > (std::numeric_limits<std::int64_t>::max() - 9) / 10) return std::nullopt;
    magnitude = magnitude * 10 + (c - '0');
  }
  const std::int64_t v = negative ? -magnitude : magnitude;
  // " 3018 " gives 3018 and "-5 " gives -5. An empty text, a lone sign or inner blanks give
  // nullopt.
  if (v < min || v > max) return std::nullopt;
  return v;
}

double LeadingNumberValue(std::string_view text) {
  std::string packed;
  packed.reserve(text.size());
  for (char c : text) {
    // Blanks inside are removed too, so "1 2x" gives 12; text with no leading number gives 0.
    if (c != ' ' && c != '\t' && c != '\n') packed.push_back(c);
  }
  const NumberScan scan = ScanNumber(packed);
  return scan.found ? scan.value : 0.0;
}

std::optional<double> WholeTextNumber(std::string_view text) {
  const std::string_view s = TrimBlanks(text);
  const NumberScan scan = ScanNumber(s);
  // "12abc" fails here, while " 1.0 " and "&H1" both give 1.
  if (!scan.found || scan.used != s.size()) return std::nullopt;
  return scan.value;
}

bool ReadsAsOne(std::string_view text) {
  const auto v = WholeTextNumber(text);
  return v && *v == 1.0;
}

std::optional<std::int64_t> RoundHalfEven(double value, std::int64_t min, std::int64_t max) {
  if (!std::isfinite(value)) return std::nullopt;
  // 2.5 gives 2 and 3.5 gives 4. NaN, infinities and results outside min..max give nullopt.
  const double r = std::nearbyint(value);  // the default rounding mode sends halves to even
  if (r < static_cast<double>(min) || r > static_cast<double>(max)) return std::nullopt;
  return static_cast<std::int64_t>(r);
}

std::string FormatStoredNumber(std::int64_t value) {
  // The magnitude is negated as unsigned so that INT64_MIN works too: 5 gives " 5 " and -5 gives
  // "-5 ".
  std::string digits = std::to_string(value < 0 ? -static_cast<unsigned long long>(value)
                                                : static_cast<unsigned long long>(value));
  return (value < 0 ? "-" : " ") + digits + " ";
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace vel
