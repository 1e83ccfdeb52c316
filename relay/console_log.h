#pragma once
// The operator's log on standard output: one line per event, with the local date and time.
// Messages are UTF-8; text that came from a client is Windows-1251 and goes through ConsoleText
// first, so that no client can send escape sequences to the operator's terminal.

#include <cstdio>
#include <string>
#include <string_view>

namespace vel::relay {

// A log line is cut at this many bytes of its message, the rest marked "…": whatever a client
// sends, one event is one short line.
inline constexpr std::size_t kMaxLogLine = 400;

class ConsoleLog {
 public:
  explicit ConsoleLog(std::FILE* out) : out_(out) {}
  // "06.12.2026 14:05:09 " + message (cut at kMaxLogLine) + LF, written at once.
  void Write(std::string_view message);

 private:
  std::FILE* out_;
};

// Windows-1251 client text as UTF-8 for the console, on one line: CR, LF and TAB show as "\r",
// "\n" and "\t", any other control character (and the unassigned 0x98) as "\xHH".
std::string ConsoleText(std::string_view ansi);

}  // namespace vel::relay
