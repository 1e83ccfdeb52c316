#pragma once
// The conversation view `Text4`: the whole conversation as plain text, one line per message, each
// ended by CR LF. Lines are only ever added at the end, so the view keeps the text as it grows and
// tells the toolkit what is new instead of handing it the whole text each time: a long day of
// chatting costs each new line no more than the first one cost.

#include <cstdint>
#include <string>
#include <string_view>

namespace vel {

class ConversationView {
 public:
  const std::string& Text() const { return text_; }

  // Adds one line at the end; the caret follows it and the view scrolls to it.
  void Append(std::string_view line);
  // The whole text becomes `text` followed by CR LF.
  void Replace(std::string_view text);
  void Clear();

  // For the toolkit: the text was replaced (or cleared) this many times. Between two
  // replacements the text only grows, so what is new since the toolkit last looked is the text
  // from the size it had then.
  std::uint64_t ResetCount() const { return reset_count_; }

 private:
  std::string text_;
  std::uint64_t reset_count_ = 0;
};

}  // namespace vel
