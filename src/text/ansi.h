#pragma once
// Windows-1251 text, the single-byte code page of every file and payload of the system.
//
// The core keeps all text as Windows-1251 bytes in std::string: one byte is one character, so
// lengths, prefixes and comparisons are exactly the ones users and peers see. Conversion to and
// from UTF-8 happens only at the edges (widgets, file names, the console).
//
// Source files are UTF-8; the "..."_ansi literal turns a UTF-8 literal into its Windows-1251 bytes
// at compile time, and refuses to compile a character the code page cannot carry.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vel {

namespace detail {

// Unicode code point of each byte 0x80..0xFF. 0x98 is unassigned in the code page; it maps to
// U+0098 so that every byte survives a round trip through Unicode.
inline constexpr std::array<char16_t, 128> kAnsiHigh = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // C0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // C8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // D0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // D8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // E0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // E8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // F0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // F8
};

inline constexpr int kNoByte = -1;

// The byte that carries a code point, or kNoByte.
constexpr int AnsiByteOf(char32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  for (std::size_t i = 0; i < kAnsiHigh.size(); ++i) {
    if (kAnsiHigh[i] == cp) return static_cast<int>(0x80 + i);
  }
  return kNoByte;
}

constexpr char32_t CodePointOf(unsigned char b) {
  return b < 0x80 ? char32_t{b} : char32_t{kAnsiHigh[b - 0x80]};
}

// Lower case of one code point, for the letters the code page carries.
constexpr char32_t LowerCodePoint(char32_t cp) {
  if (cp >= U'A' && cp <= U'Z') return cp + 0x20;
  if (cp >= 0x0410 && cp <= 0x042F) return cp + 0x20;  // А..Я
  if (cp >= 0x0400 && cp <= 0x040F) return cp + 0x50;  // Ѐ..Џ, Ё among them
  if (cp == 0x0490) return 0x0491;                     // Ґ
  return cp;
}

constexpr std::array<unsigned char, 256> MakeLowerTable() {
  std::array<unsigned char, 256> t{};
  for (int b = 0; b < 256; ++b) {
    const int lower = AnsiByteOf(LowerCodePoint(CodePointOf(static_cast<unsigned char>(b))));
    t[b] = static_cast<unsigned char>(lower == kNoByte ? b : lower);
  }
  return t;
}

inline constexpr std::array<unsigned char, 256> kAnsiLower = MakeLowerTable();

template <std::size_t N>
struct AnsiBytes {
  char bytes[N]{};
  std::size_t size = 0;
  constexpr std::string_view view() const { return {bytes, size}; }
};

void AnsiLiteralHasUnmappableCharacter();  // never defined: calling it stops constant evaluation

// Decodes the UTF-8 sequence at `i` into `cp` and moves past it. A broken sequence gives false
// and moves past its first byte only.
constexpr bool NextCodePoint(std::string_view s, std::size_t& i, char32_t& cp) {
  const auto c = static_cast<unsigned char>(s[i]);
  int extra = 0;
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
    ++i;
    return false;
  }
  if (i + static_cast<std::size_t>(extra) >= s.size()) {
    ++i;
    return false;
  }
  for (int k = 1; k <= extra; ++k) {
    const auto cc = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((cc & 0xC0) != 0x80) {
      ++i;
      return false;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  i += 1 + static_cast<std::size_t>(extra);
  return true;
}

template <std::size_t N>
consteval AnsiBytes<N> Utf8ToAnsiLiteral(const char (&s)[N]) {
  AnsiBytes<N> out{};
  const std::string_view text(s, N - 1);  // without the literal's terminating zero
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    const int b = NextCodePoint(text, i, cp) ? AnsiByteOf(cp) : kNoByte;
    if (b == kNoByte) AnsiLiteralHasUnmappableCharacter();
    out.bytes[out.size++] = static_cast<char>(b);
  }
  return out;
}

template <typename Char, Char... chars>
struct AnsiLiteralHolder {
  static_assert(sizeof(Char) == 1, "only narrow (UTF-8) literals");
  static constexpr char utf8[] = {static_cast<char>(chars)..., '\0'};
  static constexpr auto value = Utf8ToAnsiLiteral(utf8);
};

}  // namespace detail

// "Всем"_ansi is the Windows-1251 spelling of the literal, as a string_view into static storage.
// (The literal operator takes the characters as a template pack, a form both compilers in use
// handle; the class-type form crashes one of them.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#ifdef __clang__
#pragma clang diagnostic ignored "-Wgnu-string-literal-operator-template"
#endif
template <typename Char, Char... chars>
consteval std::string_view operator""_ansi() {
  return detail::AnsiLiteralHolder<Char, chars...>::value.view();
}

// The same, as a std::string where one is wanted.
template <typename Char, Char... chars>
std::string operator""_ansi_string() {
  return std::string(detail::AnsiLiteralHolder<Char, chars...>::value.view());
}
#pragma GCC diagnostic pop

// Windows-1251 bytes to UTF-8.
std::string AnsiToUtf8(std::string_view ansi);

// UTF-8 to Windows-1251; a character the code page cannot carry (or a broken sequence) becomes
// `replacement`.
std::string Utf8ToAnsi(std::string_view utf8, char replacement = '?');

// Unicode code point of a byte, and the byte of a code point (-1 when the code page lacks it).
inline char32_t AnsiCodePoint(unsigned char b) { return detail::CodePointOf(b); }
inline int AnsiByteFor(char32_t cp) { return detail::AnsiByteOf(cp); }

// Lower case by the code page's letter pairs (Latin, Cyrillic with Ё and the other Cyrillic
// letters of the code page); every other byte stays as it is.
inline char AnsiLower(char c) {
  return static_cast<char>(detail::kAnsiLower[static_cast<unsigned char>(c)]);
}
std::string AnsiLower(std::string_view s);

// True when `text` begins with `prefix`, letter case ignored.
bool AnsiStartsWithIgnoreCase(std::string_view text, std::string_view prefix);

}  // namespace vel
