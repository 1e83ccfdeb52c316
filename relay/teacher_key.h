#pragma once
// The teacher's key: what opens the console (teacher_console.h) instead of an account. 28
// characters of Crockford's base 32 (digits and capitals without I, L, O, U: 140 random bits),
// shown in groups of four so a person can type it. Kept in a file only the server's user reads
// (teacher.key beside the history), made at the first start.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vel::relay {

inline constexpr std::size_t kTeacherKeyChars = 28;
inline constexpr std::string_view kTeacherKeyAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// A new key from the system's generator, grouped ("7KQ2-M9XD-..."); empty when it fails.
std::string NewTeacherKey();
// The key as typed, in the form keys compare in: capitals, no blanks or dashes, o as 0, i and l as
// 1, and the Cyrillic letters that look like Latin ones (typed on a Russian layout) as those.
std::string NormalizeTeacherKey(std::string_view typed);
// Whether `typed` is `key`, in a time that does not depend on where they differ.
bool SameKey(std::string_view typed, std::string_view key);

class TeacherKeyFile {
 public:
  explicit TeacherKeyFile(std::string path) : path_(std::move(path)) {}

  // Reads the key, or makes one when the file is missing. `log_line`: what the log should say
  // (empty when nothing). False with the reason: a link, an unreadable or garbled file.
  bool LoadOrCreate(std::string& log_line, std::string& error);
  // A new key, written to the file; the old one stops opening anything.
  bool Replace(std::string& error);

  const std::string& path() const { return path_; }
  const std::string& key() const { return key_; }
  // Counts the keys this server has had: a session holds the one it was opened under.
  std::uint64_t generation() const { return generation_; }

 private:
  bool Write(const std::string& key, std::string& error);

  std::string path_;
  std::string key_;
  std::uint64_t generation_ = 0;
};

}  // namespace vel::relay
