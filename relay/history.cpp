#include "history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "server/frame_protocol.h"

namespace vel::relay {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True when `s` at `i` has the digits and separators of `shape` ('9' a digit, other characters
// themselves).
bool Matches(std::string_view s, std::size_t i, std::string_view shape) {
  if (s.size() < i + shape.size()) return false;
  for (std::size_t k = 0; k < shape.size(); ++k) {
    const char c = s[i + k];
    if (shape[k] == '9' ? !IsDigit(c) : c != shape[k]) return false;
  }
  return true;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string HistoryStamp(const std::tm& t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%d:%02d:%02d %02d.%02d.%04d", t.tm_hour, t.tm_min, t.tm_sec,
                t.tm_mday, t.tm_mon + 1, t.tm_year + 1900);
  return buf;
}

std::string_view WithoutHistoryStamp(std::string_view entry) {
  constexpr std::string_view kAfterHour = ":99:99 99.99.9999 ";
  if (entry.empty() || !IsDigit(entry[0])) return entry;
  const std::size_t hour = entry.size() > 1 && IsDigit(entry[1]) ? 2 : 1;
  if (!Matches(entry, hour, kAfterHour)) return entry;
  return entry.substr(hour + kAfterHour.size());
}

History::History(std::string path, std::size_t keep_bytes)
    : path_(std::move(path)), keep_bytes_(keep_bytes) {}

History::~History() {
  if (fd_ >= 0) {
    Flush();
    ::close(fd_);
  }
}

bool History::Open() {
  if (const int in = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC); in >= 0) {
    struct stat st {};
    if (::fstat(in, &st) == 0 && S_ISREG(st.st_mode)) {
      const off_t size = st.st_size;
      const off_t from = size > static_cast<off_t>(keep_bytes_) ? size - static_cast<off_t>(keep_bytes_) : 0;
      std::string text(static_cast<std::size_t>(size - from), '\0');
      std::size_t got = 0;
      while (got < text.size()) {
        const ssize_t n = ::pread(in, text.data() + got, text.size() - got, from + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      text.resize(got);
      std::string_view rest = text;
      if (from > 0) {  // the first entry is cut: start after its end
        const std::size_t end = rest.find(kCrLf);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
      }
      while (!rest.empty()) {
        const std::size_t end = rest.find(kCrLf);
        const std::string_view entry = rest.substr(0, end);
        Keep(std::string(WithoutHistoryStamp(entry)));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
      }
    }
    ::close(in);
  }
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  return fd_ >= 0;
}

void History::Keep(std::string line) {
  // a line that could end a frame early would cut the full text for every client
  if (line.find(FrameTerminator) != std::string::npos) return;
  bytes_ += line.size() + 2;
  lines_.push_back(std::move(line));
  while (bytes_ > keep_bytes_ && !lines_.empty()) {
    bytes_ -= lines_.front().size() + 2;
    lines_.pop_front();
  }
  full_text_.reset();
}

void History::AddLine(std::string_view line, std::string_view stamp) {
  Keep(std::string(line));
  if (fd_ < 0) return;
  waiting_ += stamp;
  waiting_ += ' ';
  waiting_ += line;
  waiting_ += kCrLf;
}

bool History::Flush() {
  if (waiting_.empty() || fd_ < 0) return true;
  const bool ok = WriteAll(fd_, waiting_);
  waiting_.clear();
  if (waiting_.capacity() > (1u << 20)) waiting_.shrink_to_fit();
  return ok;
}

bool History::Sync() {
  const bool ok = Flush();
  return fd_ < 0 || (::fdatasync(fd_) == 0 && ok);
}

std::shared_ptr<const std::string> History::FullTextFrame() {
  if (!full_text_) {
    std::string frame;
    frame.reserve(kUnSendAllText.size() + 2 + bytes_ + FrameTerminator.size());
    frame += kUnSendAllText;
    frame += kCrLf;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (i > 0) frame += kCrLf;
      frame += lines_[i];
    }
    frame += FrameTerminator;
    full_text_ = std::make_shared<const std::string>(std::move(frame));
  }
  return full_text_;
}

}  // namespace vel::relay
