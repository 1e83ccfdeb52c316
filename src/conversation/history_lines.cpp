#include "conversation/history_lines.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include <string.h>  // memrchr

#include "text/ansi.h"

namespace vel {

void HistoryLines::Reset(std::string_view bytes) {
  bytes_ = bytes;
  starts_.clear();
  complete_end_ = 0;
  IndexFrom(0);
}

bool HistoryLines::Extend(std::string_view bytes) {
  if (bytes.size() < bytes_.size()) return false;
  bytes_ = bytes;
  // the open last line, if any, is indexed again with whatever came after it
  if (!starts_.empty() && starts_.back() >= complete_end_) starts_.pop_back();
  IndexFrom(complete_end_);
  return true;
}

void HistoryLines::IndexFrom(std::size_t at) {
  const char* data = bytes_.data();
  const std::size_t size = bytes_.size();
  while (at < size) {
    starts_.push_back(at);
    const void* lf = std::memchr(data + at, '\n', size - at);
    if (lf == nullptr) return;  // an open last line
    at = static_cast<std::size_t>(static_cast<const char*>(lf) - data) + 1;
    complete_end_ = at;
  }
}

std::string_view HistoryLines::Line(std::size_t i) const {
  const std::size_t start = LineStart(i);
  std::size_t end = i + 1 < starts_.size() ? LineStart(i + 1) : bytes_.size();
  if (end > start && bytes_[end - 1] == '\n') --end;
  if (end > start && bytes_[end - 1] == '\r') --end;
  return bytes_.substr(start, end - start);
}

std::size_t HistoryLines::LineOf(std::size_t offset) const {
  const auto after = std::upper_bound(starts_.begin(), starts_.end(), static_cast<std::uint64_t>(offset));
  return after == starts_.begin() ? 0 : static_cast<std::size_t>(after - starts_.begin() - 1);
}

namespace {

bool MatchesAt(const unsigned char* at, const std::string& lower_needle) {
  for (std::size_t k = 1; k < lower_needle.size(); ++k) {
    if (detail::kAnsiLower[at[k]] != static_cast<unsigned char>(lower_needle[k])) return false;
  }
  return true;
}

}  // namespace

std::size_t FindIgnoringCase(std::string_view text, std::string_view needle, std::size_t from, bool forward) {
  if (needle.empty() || needle.size() > text.size()) return kNotFound;
  const std::string lower = AnsiLower(needle);
  const auto first = static_cast<unsigned char>(lower[0]);
  // every byte that folds to the needle's first letter (one or two of them)
  std::array<unsigned char, 2> firsts{first, first};
  int variants = 0;
  for (int b = 0; b < 256 && variants < 2; ++b) {
    if (detail::kAnsiLower[static_cast<std::size_t>(b)] == first) firsts[static_cast<std::size_t>(variants++)] = static_cast<unsigned char>(b);
  }
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t last = text.size() - needle.size();  // the last place a match can start
  // The next candidate of each letter case is found at memory speed (memchr, memrchr) and kept
  // until passed, so a rare and a frequent case of one letter cost one pass over the text.
  const bool two = firsts[1] != firsts[0];
  if (forward) {
    auto next = [&](unsigned char c, std::size_t at) -> std::size_t {
      if (at > last) return kNotFound;
      const void* p = std::memchr(data + at, c, last - at + 1);
      return p == nullptr ? kNotFound : static_cast<std::size_t>(static_cast<const unsigned char*>(p) - data);
    };
    std::size_t a = next(firsts[0], from);
    std::size_t b = two ? next(firsts[1], from) : kNotFound;
    while (a != kNotFound || b != kNotFound) {
      const std::size_t at = std::min(a, b);  // kNotFound is the largest value
      if (MatchesAt(data + at, lower)) return at;
      if (a == at) a = next(firsts[0], at + 1);
      if (b == at) b = next(firsts[1], at + 1);
    }
    return kNotFound;
  }
  if (from > last) from = last;
  // the candidate at or before `at` (at + 1 bytes to look at)
  auto previous = [&](unsigned char c, std::size_t count) -> std::size_t {
    if (count == 0) return kNotFound;
    const void* p = ::memrchr(data, c, count);
    return p == nullptr ? kNotFound : static_cast<std::size_t>(static_cast<const unsigned char*>(p) - data);
  };
  std::size_t a = previous(firsts[0], from + 1);
  std::size_t b = two ? previous(firsts[1], from + 1) : kNotFound;
  while (a != kNotFound || b != kNotFound) {
    // the larger of the two that exist
    const std::size_t at = a == kNotFound ? b : b == kNotFound ? a : std::max(a, b);
    if (MatchesAt(data + at, lower)) return at;
    if (a == at) a = previous(firsts[0], at);
    if (b == at) b = previous(firsts[1], at);
  }
  return kNotFound;
}

}  // namespace vel
