#pragma once
// The lines pupils send "Компьютеру": kept in memory for the teacher (the console, "velserver ctl
// inbox"), the last kInboxLines of them.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

namespace vel::relay {

inline constexpr std::size_t kInboxLines = 1000;

// One line, in UTF-8.
struct InboxLine {
  std::time_t wall = 0;
  std::int16_t number = 0;
  std::string name, address, text;
};

class Inbox {
 public:
  void Add(InboxLine line) {
    if (lines_.size() >= kInboxLines) lines_.pop_front();
    lines_.push_back(std::move(line));
    ++added_;
  }
  // The last `n` (or fewer), oldest first.
  std::vector<InboxLine> Last(std::size_t n) const {
    const std::size_t from = lines_.size() > n ? lines_.size() - n : 0;
    return {lines_.begin() + static_cast<std::ptrdiff_t>(from), lines_.end()};
  }
  // Lines ever added.
  std::uint64_t added() const { return added_; }

 private:
  std::deque<InboxLine> lines_;
  std::uint64_t added_ = 0;
};

}  // namespace vel::relay
