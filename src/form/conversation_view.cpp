#include "form/conversation_view.h"

namespace vel {

void ConversationView::Append(std::string_view line, std::uint8_t mark) {
  if (mark != kPlainLine) marks_.push_back({text_.size(), mark});
  text_ += line;
  text_ += "\r\n";
}

void ConversationView::Replace(std::string_view text) {
  text_.assign(text);
  marks_.clear();
  text_ += "\r\n";
  ++reset_count_;
}

void ConversationView::Clear() {
  text_.clear();
  text_.shrink_to_fit();
  marks_.clear();
  ++reset_count_;
}

}  // namespace vel
