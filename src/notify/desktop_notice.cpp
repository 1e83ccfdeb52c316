/*
 * Turns a chat line into the desktop's texts: a notice's heading and body, and what a screen
 * reader says.
 */
#include "notify/desktop_notice.h"

#include "text/ansi.h"

namespace vel {

DesktopNotice NoticeForLine(std::string_view line, bool is_private) {
  DesktopNotice notice;
  const std::size_t colon = line.find(": ");
  std::string_view text = line;
  if (colon != std::string_view::npos) {
    notice.summary.assign(line.substr(0, colon));
    // colon + 2 skips ": ", so "Ann: hi" gives summary "Ann" and body "hi".
    text = line.substr(colon + 2);
  } else {
    notice.summary = "Vel VY Chatwick";  // a line without a sender (a server notice)
  }
  if (is_private) notice.summary += " (лично)"_ansi;
  // Sizes are bytes, one per character in the code page: 150 bytes keep 100 plus the ellipsis.
  if (text.size() > kNoticeTextChars) {
    notice.body.assign(text.substr(0, kNoticeTextChars));
    notice.body += "\x85";  // the ellipsis of the code page
  } else {
    notice.body.assign(text);
  }
  return notice;
}

std::string SpokenLine(std::string_view line, bool is_private) {
  std::string spoken(line);
  if (!is_private) return spoken;
  const std::size_t colon = spoken.find(": ");
  // A private "Ann: hi" becomes "Ann (лично): hi"; without ": " the mark goes in front.
  spoken.insert(colon == std::string::npos ? 0 : colon, colon == std::string::npos ? "(лично) "_ansi : " (лично)"_ansi);
  return spoken;
}

}  // namespace vel
