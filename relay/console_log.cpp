/*
 * Builds log lines that start with a local-time stamp and are cut at a character boundary. Write
 * sends each line to out_, flushed, and also to file_ when one is set; WriteToFile sends it only
 * to file_. LogFile keeps a byte count so it can rotate its file to a ".1" name. ConsoleText turns
 * single-byte ANSI text into printable UTF-8.
 */
#include "console_log.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "platform/platform.h"
#include "store/file_io.h"
#include "text/ansi.h"

namespace vel::relay {

namespace {

// Picks one, two or three bytes by range; for example, 0x0410 gives 0xD0 0x90.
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

std::string ConsoleLog::Line(std::string_view message) {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  ::localtime_r(&now, &t);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%d.%m.%Y %H:%M:%S ", &t);
  std::string line = stamp;
  if (message.size() > kMaxLogLine) {
    std::size_t cut = kMaxLogLine;
    while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    line += message.substr(0, cut);
    line += "…";
  } else {
    line += message;
  }
  line += '\n';
  return line;
}

void ConsoleLog::Write(std::string_view message) {
  const std::string line = Line(message);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
  if (file_ != nullptr) file_->Append(line);
}

void ConsoleLog::WriteToFile(std::string_view message) {
  if (file_ != nullptr) file_->Append(Line(message));
}

LogFile::~LogFile() {
  if (fd_ >= 0) platform::CloseFile(fd_);
}

bool LogFile::Open(std::string& error) {
  const platform::OpenedFile f = platform::OpenForAppending(path_);
  if (f.how != platform::Opened::kOk) {
    error = f.error;
    return false;
  }
  fd_ = f.fd;
  // The count starts from the file's existing size, with a negative (failed) size taken as zero,
  // so lines already in the file count toward rotation.
  bytes_ = static_cast<std::uint64_t>(std::max<std::int64_t>(platform::RegularFileSize(fd_), 0));
  return true;
}

void LogFile::Append(std::string_view line) {
  if (fd_ < 0) return;
  // Bytes are counted only when the append succeeds.
  if (AppendEntries(fd_, line, false)) bytes_ += line.size();
  // A max_bytes_ of zero turns rotation off.
  if (max_bytes_ == 0 || bytes_ < max_bytes_) return;
  platform::CloseFile(fd_);
  // should the rename fail, the same file goes on rather than lose lines, tried again a bound later
  platform::RenameOver(path_, path_ + ".1");
  const platform::OpenedFile f = platform::OpenForAppending(path_);
  // If the reopen fails, fd_ becomes -1 and every later Append returns at once.
  fd_ = f.how == platform::Opened::kOk ? f.fd : -1;
  bytes_ = 0;
}

std::string ConsoleText(std::string_view ansi) {
  std::string out;
  out.reserve(ansi.size() + ansi.size() / 2);
  for (std::size_t i = 0; i < ansi.size(); ++i) {
    const auto b = static_cast<unsigned char>(ansi[i]);
    const char32_t cp = AnsiCodePoint(b);
    // CR, LF and tab become escapes, so each entry stays on one console line; other C0 and C1
    // controls become \xHH of the source byte.
    if (b == '\r') {
      out += "\\r";
    } else if (b == '\n') {
      out += "\\n";
    } else if (b == '\t') {
      out += "\\t";
    } else if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      AppendUtf8(out, cp);
    }
  }
  return out;
}

}  // namespace vel::relay
