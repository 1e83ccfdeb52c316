#pragma once
// The operator's log on standard output: one line per event, with the local date and time.
// Messages are UTF-8; text that came from a client is Windows-1251 and goes through ConsoleText
// first, so that no client can send escape sequences to the operator's terminal. Where nobody
// reads the console (Windows), the same lines go to a file too (LogFile).

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

namespace vel::relay {

// A log line is cut at this many bytes of its message, the rest marked "…": whatever a client
// sends, one event is one short line.
inline constexpr std::size_t kMaxLogLine = 400;

// A log file bounded in size: the lines are appended whole, and once the file reaches
// `max_bytes` it becomes <path>.1 (replacing the one before) and a new file begins, so that the
// log never takes more than twice that.
class LogFile {
 public:
  LogFile(std::string path, std::uint64_t max_bytes) : path_(std::move(path)), max_bytes_(max_bytes) {}
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  const std::string& path() const { return path_; }
  // Opens the file for appending (created when missing); false with the reason in `error`.
  bool Open(std::string& error);
  // Appends `line` whole (a part the disk took of it is taken back out), then rotates at the bound.
  void Append(std::string_view line);

 private:
  std::string path_;
  std::uint64_t max_bytes_;
  std::uint64_t bytes_ = 0;
  int fd_ = -1;
};

// What the log file keeps before it becomes velserver.log.1: months of a class's lines, and
// hours of a flooder's (each address logs at most 10 KB a second).
inline constexpr std::uint64_t kLogFileBytes = 16u << 20;

class ConsoleLog {
 public:
  explicit ConsoleLog(std::FILE* out) : out_(out) {}
  // "06.12.2026 14:05:09 " + message (cut at kMaxLogLine) + LF, written at once.
  void Write(std::string_view message);
  // Every line from now on goes to `file` too (nothing: no more).
  void CopyTo(LogFile* file) { file_ = file; }
  // The line in the file alone, for what the console has had already (on standard error).
  void WriteToFile(std::string_view message);

 private:
  static std::string Line(std::string_view message);

  std::FILE* out_;
  LogFile* file_ = nullptr;
};

// Windows-1251 client text as UTF-8 for the console, on one line: CR, LF and TAB show as "\r",
// "\n" and "\t", any other control character (and the unassigned 0x98) as "\xHH".
std::string ConsoleText(std::string_view ansi);

}  // namespace vel::relay
