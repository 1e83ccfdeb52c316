#pragma once
// The operator's log on standard output: one line per event, with the local date and time.
// Messages are UTF-8; text that came from a client is Windows-1251 and goes through ConsoleText
// first, so that no client can send escape sequences to the operator's terminal.

#include <cstdio>
#include <string>
#include <string_view>

namespace vel::relay {

class ConsoleLog {
 public:
  explicit ConsoleLog(std::FILE* out) : out_(out) {}
  // "06.12.2026 14:05:09 " + message + LF, written at once.
  void Write(std::string_view message);

 private:
  std::FILE* out_;
};

// Windows-1251 client text as UTF-8 for the console. CR LF starts a new line indented under the
// message; any other control character shows as "?".
std::string ConsoleText(std::string_view ansi);

}  // namespace vel::relay
