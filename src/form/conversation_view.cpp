#include "form/conversation_view.h"

namespace vel {

void ConversationView::Append(std::string_view line) {
  text_ += line;
  text_ += "\r\n";
}

void ConversationView::Replace(std::string_view text) {
  text_.assign(text);
  text_ += "\r\n";
  ++reset_count_;
}

void ConversationView::Clear() {
  text_.clear();
  text_.shrink_to_fit();
  ++reset_count_;
}

}  // namespace vel
