#include "teacher_key.h"

#include <array>
#include <utility>

#include "platform/platform.h"

namespace vel::relay {

namespace {

constexpr std::size_t kGroup = 4;

// "ABCD-EFGH-...": how the key is shown and kept.
std::string Grouped(std::string_view key) {
  std::string out;
  for (std::size_t i = 0; i < key.size(); ++i) {
    // "ABCDEFGHIJ" becomes "ABCD-EFGH-IJ".
    if (i > 0 && i % kGroup == 0) out += '-';
    out += key[i];
  }
  return out;
}

// The Latin letter a Cyrillic one looks like (UTF-8 pairs, either case); 0 for others.
char LatinLookAlike(unsigned char lead, unsigned char next) {
  struct Pair {
    unsigned char lead, next;
    char latin;
  };
  static constexpr std::array<Pair, 22> kPairs = {{
      {0xD0, 0x90, 'A'}, {0xD0, 0x92, 'B'}, {0xD0, 0x95, 'E'}, {0xD0, 0x9A, 'K'},
      {0xD0, 0x9C, 'M'}, {0xD0, 0x9D, 'H'}, {0xD0, 0x9E, '0'}, {0xD0, 0xA0, 'P'},
      {0xD0, 0xA1, 'C'}, {0xD0, 0xA2, 'T'}, {0xD0, 0xA5, 'X'},
      {0xD0, 0xB0, 'A'}, {0xD0, 0xB2, 'B'}, {0xD0, 0xB5, 'E'}, {0xD0, 0xBA, 'K'},
      {0xD0, 0xBC, 'M'}, {0xD0, 0xBD, 'H'}, {0xD0, 0xBE, '0'}, {0xD1, 0x80, 'P'},
      {0xD1, 0x81, 'C'}, {0xD1, 0x82, 'T'}, {0xD1, 0x85, 'X'},
  }};
  for (const Pair& p : kPairs) {
    if (p.lead == lead && p.next == next) return p.latin;
  }
  return 0;
}

}  // namespace

std::string NewTeacherKey() {
  // Five bits per character, rounded up to whole bytes: 16 characters would need 80 bits, which is
  // 10 bytes.
  std::array<unsigned char, (kTeacherKeyChars * 5 + 7) / 8> random{};
  // On failure an empty key is returned, and TeacherKeyFile::Write refuses it.
  if (!platform::SecureRandom(random.data(), random.size())) return {};
  std::string key;
  for (std::size_t i = 0; i < kTeacherKeyChars; ++i) {
    unsigned value = 0;
    for (std::size_t bit = i * 5; bit < i * 5 + 5; ++bit) {
      // Bits are taken from the most significant end. Character 1 uses bits 5..9: the low three
      // bits of byte 0, then the top two of byte 1. Each value is 0..31 and indexes the alphabet.
      value = value << 1 | ((random[bit / 8] >> (7 - bit % 8)) & 1u);
    }
    key += kTeacherKeyAlphabet[value];
  }
  return Grouped(key);
}

std::string NormalizeTeacherKey(std::string_view typed) {
  std::string out;
  for (std::size_t i = 0; i < typed.size(); ++i) {
    const auto ch = static_cast<unsigned char>(typed[i]);
    if (ch == ' ' || ch == '-' || ch == '\t' || ch == '\r' || ch == '\n') continue;
    // A two-byte pair found in the table becomes its Latin letter, and both bytes are consumed;
    // other bytes fall through unchanged.
    if (ch >= 0x80 && i + 1 < typed.size()) {
      if (const char latin = LatinLookAlike(ch, static_cast<unsigned char>(typed[i + 1]))) {
        out += latin;
        ++i;
        continue;
      }
    }
    char c = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
    if (c == 'O') c = '0';
    if (c == 'I' || c == 'L') c = '1';
    out += c;
  }
  return out;
}

bool SameKey(std::string_view typed, std::string_view key) {
  const std::string a = NormalizeTeacherKey(typed);
  const std::string b = NormalizeTeacherKey(key);
  // Different lengths or an empty key set diff before the loop, so an empty stored key never
  // matches.
  unsigned diff = a.size() == b.size() && !b.empty() ? 0 : 1;
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Every byte of the key is compared instead of stopping at the first difference; positions
    // past the end of what was typed count as 0.
    diff |= static_cast<unsigned char>(i < a.size() ? a[i] : 0) ^ static_cast<unsigned char>(b[i]);
  }
  return diff == 0;
}

bool TeacherKeyFile::Write(const std::string& key, std::string& error) {
  if (key.empty()) {
    error = "не удаётся получить случайные байты для ключа учителя";
    return false;
  }
  if (!platform::WritePrivateFile(path_, key + "\n", error)) return false;
  key_ = key;
  // Bumped on every key set here and in LoadOrCreate.
  ++generation_;
  return true;
}

bool TeacherKeyFile::LoadOrCreate(std::string& log_line, std::string& error) {
  std::string bytes;
  bool was_open = false;
  std::string why;
  switch (platform::ReadPrivateFile(path_, bytes, was_open, why)) {
    case platform::Opened::kMissing:
      if (!Write(NewTeacherKey(), error)) return false;
      log_line = "ключ учителя создан в " + path_ + " (velserver ctl teacher-link)";
      return true;
    case platform::Opened::kLink:
      error = "файл ключа учителя " + path_ + " — ссылка; сервер читает только сам файл";
      return false;
    case platform::Opened::kFailed:
      error = "не удаётся прочитать файл ключа учителя " + path_ + ": " + why;
      return false;
    case platform::Opened::kOk:
      break;
  }
  // The file keeps the grouped form; normalizing drops the hyphens before the length and alphabet
  // check.
  const std::string key = NormalizeTeacherKey(bytes);
  if (key.size() != kTeacherKeyChars ||
      key.find_first_not_of(kTeacherKeyAlphabet) != std::string::npos) {
    error = "файл ключа учителя " + path_ +
            " испорчен; удалите его, и сервер при запуске создаст новый ключ";
    return false;
  }
  key_ = Grouped(key);
  ++generation_;
  // The key still loads, but the log line advises making a new one.
  if (was_open) {
    log_line = "файл ключа учителя " + path_ +
               " был открыт другим пользователям, теперь он закрыт; ключ мог быть прочитан: "
               "velserver ctl teacher-key --new";
  }
  return true;
}

// The old key stays in key_ if the new one cannot be made or written.
bool TeacherKeyFile::Replace(std::string& error) { return Write(NewTeacherKey(), error); }

}  // namespace vel::relay
