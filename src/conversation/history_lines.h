#pragma once
// Reading the history files back: the lines of a file's bytes (held elsewhere, typically mapped
// from the file, never copied) by number, and a search that ignores letter case by the
// Windows-1251 letter pairs. A history file only grows, so the index grows with it.
//
// Lines end at LF (the program writes CR LF; the CR is not part of the line). A last line
// without its ending is a line too, until the rest of it arrives.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vel {

class HistoryLines {
 public:
  // Indexes `bytes` from the start.
  void Reset(std::string_view bytes);
  // `bytes` is the file again, grown (the same bytes before, more after): indexes what is new.
  // False when the file did not grow that way (shorter: it was replaced): then call Reset.
  bool Extend(std::string_view bytes);

  std::size_t Count() const { return starts_.size(); }
  std::string_view Line(std::size_t i) const;
  std::size_t LineStart(std::size_t i) const { return static_cast<std::size_t>(starts_[i]); }
  // The line that holds byte `offset`.
  std::size_t LineOf(std::size_t offset) const;
  std::string_view Bytes() const { return bytes_; }

 private:
  void IndexFrom(std::size_t at);

  std::string_view bytes_;
  std::vector<std::uint64_t> starts_;
  std::size_t complete_end_ = 0;  // just past the last LF
};

inline constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

// Where `needle` occurs in `text`, letter case ignored (Windows-1251 pairs): forward, the first
// occurrence that starts at or after `from`; backward, the last that starts at or before `from`.
// kNotFound when there is none (and for an empty needle).
std::size_t FindIgnoringCase(std::string_view text, std::string_view needle, std::size_t from, bool forward);

}  // namespace vel
