/*
 * Keeps the conversation as one growing string of CR LF–ended lines, with the offsets of marked
 * lines and the notes given to lines later, and tells the one listener after each change. Append
 * only adds to the end and passes the new line's starting offset. Replace and Clear drop text,
 * marks and notes and raise the reset count, so a reader knows to start over.
 */
#include "form/conversation_view.h"

#include <algorithm>
#include <utility>

namespace vel {

namespace {

// Counts only '\n' bytes, so "a\r\nb" gives 1 and a lone CR adds nothing.
std::size_t LineFeeds(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

ConversationView::~ConversationView() {
  // The field is emptied before the listener is told, so the view no longer points at it during
  // ConversationGone.
  if (ConversationListener* listener = std::exchange(listener_, nullptr)) listener->ConversationGone(*this);
}

void ConversationView::Append(std::string_view line, std::uint8_t mark) {
  // The new line's first character will sit at this offset; the mark and the listener both use it.
  const std::size_t from = text_.size();
  if (mark != kPlainLine) marks_.push_back({from, mark});
  text_ += line;
  text_ += "\r\n";
  // A line holding its own LF counts more than once: "a\nb" adds 2.
  line_count_ += LineFeeds(line) + 1;
  if (listener_ != nullptr) listener_->ConversationAdded(*this, from);
}

void ConversationView::AddNote(std::size_t line, std::uint8_t mark, std::string note) {
  notes_.push_back({line, mark, std::move(note)});
  if (listener_ != nullptr) listener_->ConversationNoted(*this);
}

void ConversationView::Replace(std::string_view text) {
  text_.assign(text);
  marks_.clear();
  notes_.clear();
  text_ += "\r\n";
  // Counted after CR LF is added, so Replace("") still gives 1.
  line_count_ = LineFeeds(text_);
  ++reset_count_;
  if (listener_ != nullptr) listener_->ConversationReplaced(*this);
}

void ConversationView::MarkLinesStartingWith(std::string_view prefix, std::uint8_t mark) {
  marks_.clear();
  const std::string_view text(text_);
  // Marks are rebuilt from scratch; a line start is only found after a CR LF, and an empty prefix
  // marks every line.
  for (std::size_t at = 0; at < text.size();) {
    if (text.substr(at).starts_with(prefix)) marks_.push_back({at, mark});
    const std::size_t end = text.find("\r\n", at);
    if (end == std::string_view::npos) break;
    at = end + 2;
  }
}

void ConversationView::Clear() {
  text_.clear();
  text_.shrink_to_fit();
  marks_.clear();
  notes_.clear();
  line_count_ = 0;
  ++reset_count_;
  if (listener_ != nullptr) listener_->ConversationReplaced(*this);
}

}  // namespace vel
