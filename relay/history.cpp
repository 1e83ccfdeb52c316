#include "history.h"

#include <algorithm>
#include <cstdio>

#include "platform/platform.h"
#include "protocol/frame_protocol.h"
#include "store/file_io.h"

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

namespace {

constexpr std::size_t kBlockBytes = 64 * 1024;

std::shared_ptr<const std::string> Shared(std::string_view text) {
  return std::make_shared<const std::string>(text);
}

}  // namespace

History::History(std::string path, std::size_t keep_bytes, std::uint64_t max_file_bytes)
    : path_(std::move(path)), keep_bytes_(keep_bytes), max_file_bytes_(max_file_bytes) {}

History::~History() {
  if (fd_ >= 0) {
    Flush();
    platform::CloseFile(fd_);
  }
}

bool History::Open() {
  const auto link_refused = [this] {
    refusal_ = "файл истории " + path_ +
               " — символическая ссылка: сервер не пишет историю по ссылке, её мог подложить "
               "другой пользователь; укажите сам файл";
    return false;
  };
  // the older file first, for what the current one is short of the last part
  const ReadBack current = ReadTail(path_, keep_bytes_);
  if (current.link) return link_refused();
  if (current.size < static_cast<std::int64_t>(keep_bytes_)) {
    const std::size_t want = keep_bytes_ - static_cast<std::size_t>(std::max<std::int64_t>(current.size, 0));
    if (const ReadBack older = ReadTail(RotatedPath(), want); !older.link) KeepEntries(older.text, older.cut);
  }
  KeepEntries(current.text, current.cut);
  // read access too, to see whether the file ends inside an entry
  const platform::OpenedFile out = platform::OpenForAppending(path_);
  if (out.how == platform::Opened::kLink) return link_refused();
  fd_ = out.fd;
  check_end_ = true;
  file_bytes_ = fd_ >= 0 ? static_cast<std::uint64_t>(std::max<std::int64_t>(platform::RegularFileSize(fd_), 0)) : 0;
  return fd_ >= 0;
}

History::ReadBack History::ReadTail(const std::string& path, std::size_t bytes) {
  ReadBack r;
  const platform::OpenedFile in = platform::OpenForReading(path);
  r.link = in.how == platform::Opened::kLink;
  if (in.how != platform::Opened::kOk) return r;
  r.size = platform::RegularFileSize(in.fd);
  if (r.size > 0) {
    const std::int64_t keep = static_cast<std::int64_t>(bytes);
    const std::int64_t from = r.size > keep ? r.size - keep : 0;
    r.text.resize(static_cast<std::size_t>(r.size - from));
    r.text.resize(platform::ReadAt(in.fd, r.text.data(), r.text.size(), from));
    r.cut = from > 0;
  }
  platform::CloseFile(in.fd);
  return r;
}

void History::KeepEntries(std::string_view rest, bool cut) {
  if (cut) {  // the first entry is cut: start after its end
    const std::size_t end = rest.find(kCrLf);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
  }
  while (!rest.empty()) {
    const std::size_t end = rest.find(kCrLf);
    const std::string_view entry = rest.substr(0, end);
    Keep(WithoutHistoryStamp(entry));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
  }
}

void History::Rotate() {
  platform::CloseFile(fd_);
  fd_ = -1;
  // the older file goes; should the rename fail the current one is written on, past the bound
  const bool renamed = platform::RenameOver(path_, RotatedPath());
  const platform::OpenedFile out = platform::OpenForAppending(path_);
  fd_ = out.fd;
  check_end_ = true;
  file_bytes_ = renamed ? 0 : static_cast<std::uint64_t>(std::max<std::int64_t>(platform::RegularFileSize(fd_), 0));
}

void History::Keep(std::string_view line) {
  // a line that could end a frame early would cut the full text for every client
  if (line.find(FrameTerminator) != std::string_view::npos) return;
  const std::size_t size = line.size() + kCrLf.size();
  if (blocks_.empty() || blocks_.back().bytes->capacity() - blocks_.back().bytes->size() < size) {
    auto block = std::make_shared<std::string>();
    block->reserve(std::max(kBlockBytes, size));
    blocks_.push_back({std::move(block), 0});
  }
  // within the capacity: the bytes already handed out stay where they are
  std::string& b = *blocks_.back().bytes;
  b += kCrLf;
  b += line;
  lines_.push_back({size});
  bytes_ += size;
  while (bytes_ > keep_bytes_ && !lines_.empty()) {
    // blocks whose every line is gone; a later block holds the lines left
    while (blocks_.front().begin == blocks_.front().bytes->size()) blocks_.pop_front();
    blocks_.front().begin += lines_.front().size;
    bytes_ -= lines_.front().size;
    lines_.pop_front();
  }
  while (blocks_.size() > 1 && blocks_.front().begin == blocks_.front().bytes->size()) {
    blocks_.pop_front();
  }
  full_text_.clear();
}

void History::AddLine(std::string_view line, std::string_view stamp) {
  Keep(line);
  if (fd_ < 0) return;
  waiting_ += stamp;
  waiting_ += ' ';
  waiting_ += line;
  waiting_ += kCrLf;
}

bool History::Flush() {
  if (waiting_.empty() || fd_ < 0) return true;
  // after a failed write the file may end inside an entry that could not be taken back out
  const bool ok = AppendEntries(fd_, waiting_, check_end_);
  check_end_ = !ok;
  if (ok) file_bytes_ += waiting_.size();
  waiting_.clear();
  if (max_file_bytes_ > 0 && file_bytes_ >= max_file_bytes_) Rotate();
  if (waiting_.capacity() > (1u << 20)) waiting_.shrink_to_fit();
  return ok;
}

bool History::Sync() {
  const bool ok = Flush();
  return fd_ < 0 || (platform::SyncData(fd_) && ok);
}

const std::vector<SharedText>& History::FullText() {
  if (full_text_.empty()) {
    static const auto header = Shared(kUnSendAllText);
    static const auto empty_header = Shared(std::string(kUnSendAllText) + std::string(kCrLf));
    static const auto terminator = Shared(FrameTerminator);
    if (lines_.empty()) {
      full_text_.push_back({empty_header, *empty_header});
    } else {
      // "UnSend:AllText" + (CR LF + line) for each line: the lines joined by CR LF
      full_text_.push_back({header, *header});
      for (const Block& b : blocks_) {
        const std::string_view kept = std::string_view(*b.bytes).substr(b.begin);
        if (!kept.empty()) full_text_.push_back({b.bytes, kept});
      }
    }
    full_text_.push_back({terminator, *terminator});
  }
  return full_text_;
}

std::size_t History::FullTextSize() const {
  return kUnSendAllText.size() + (lines_.empty() ? kCrLf.size() : bytes_) + FrameTerminator.size();
}

std::vector<std::string> History::LastLines(std::size_t n) const {
  std::vector<std::string> lines;
  if (n == 0) return lines;
  std::string all;  // CR LF + line, for each line kept
  all.reserve(bytes_);
  for (const Block& b : blocks_) all.append(std::string_view(*b.bytes).substr(b.begin));
  std::size_t end = all.size();
  while (lines.size() < n && end > 0) {
    const std::size_t at = all.rfind(kCrLf, end - 1);
    const std::size_t begin = at == std::string::npos ? 0 : at + kCrLf.size();
    lines.emplace_back(all, begin, end - begin);
    if (at == std::string::npos) break;
    end = at;
  }
  std::reverse(lines.begin(), lines.end());
  return lines;
}

}  // namespace vel::relay
