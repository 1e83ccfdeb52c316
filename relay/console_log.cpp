#include "console_log.h"

#include <ctime>

#include "text/ansi.h"

namespace vel::relay {

namespace {

// Indent of a continuation line: the width of the date and time in front of each message.
constexpr std::string_view kContinuation = "\n                    ";

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

void ConsoleLog::Write(std::string_view message) {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  ::localtime_r(&now, &t);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%d.%m.%Y %H:%M:%S ", &t);
  std::string line = stamp;
  line += message;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

std::string ConsoleText(std::string_view ansi) {
  std::string out;
  out.reserve(ansi.size() + ansi.size() / 2);
  for (std::size_t i = 0; i < ansi.size(); ++i) {
    const auto b = static_cast<unsigned char>(ansi[i]);
    if (b == '\r' && i + 1 < ansi.size() && ansi[i + 1] == '\n') {
      out += kContinuation;
      ++i;
      continue;
    }
    const char32_t cp = AnsiCodePoint(b);
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
      out += '?';
    } else {
      AppendUtf8(out, cp);
    }
  }
  return out;
}

}  // namespace vel::relay
