#pragma once
// What a desktop notification of a chat line says: the sender (the line up to its first ": ")
// as the heading, private lines marked "(лично)", and the first 100 characters of the text.

#include <cstddef>
#include <string>
#include <string_view>

namespace vel {

inline constexpr std::size_t kNoticeTextChars = 100;

struct DesktopNotice {
  std::string summary;  // Windows-1251
  std::string body;     // Windows-1251
  bool operator==(const DesktopNotice&) const = default;
};

DesktopNotice NoticeForLine(std::string_view line, bool is_private);

// What a screen reader says of a line arriving while the window is active: the whole line as
// shown, a private one with "(лично)" after the sender, as its notice has it.
std::string SpokenLine(std::string_view line, bool is_private);

}  // namespace vel
