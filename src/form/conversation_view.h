#pragma once
// The conversation view `Text4`: the whole conversation as plain text, one line per message, each
// ended by CR LF. Lines are only ever added at the end, so the view keeps the text as it grows and
// tells its listener what is new instead of handing it the whole text each time: a long day of
// chatting costs each new line no more than the first one cost.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "form/change_listener.h"

namespace vel {

// How a line is set apart on screen; the text of the line stays as it came.
enum LineMark : std::uint8_t {
  kPlainLine = 0,
  kOwnLine = 1,      // the user's own line
  kPrivateLine = 2,  // a private line, to or from the user
  // A direct-mode line whose computer name at its start is not the computer it came from.
  kForgedLine = 4,
  // A direct-mode line whose computer name could not be looked up, so it could not be checked.
  kUnverifiedLine = 8,
};

// A look given to a line after it was shown (the check of its sender answers later): the line by
// its number in the view's text counted from 0, the mark, and the note shown over it.
struct LineNote {
  std::size_t line = 0;
  std::uint8_t mark = kPlainLine;
  std::string note;  // Windows-1251
  bool operator==(const LineNote&) const = default;
};

// A set-apart line: where its first character sits in the view's text.
struct MarkedLine {
  std::size_t offset = 0;
  std::uint8_t mark = kPlainLine;
  bool operator==(const MarkedLine&) const = default;
};

class ConversationView {
 public:
  ConversationView() = default;
  ConversationView(const ConversationView&) = delete;
  ConversationView& operator=(const ConversationView&) = delete;
  ~ConversationView();

  // The one listener told of each change, or none (null). Listening is no change of the text.
  void Listen(ConversationListener* listener) const { listener_ = listener; }
  ConversationListener* Listener() const { return listener_; }

  const std::string& Text() const { return text_; }

  // Adds one line at the end; the caret follows it and the view scrolls to it.
  void Append(std::string_view line, std::uint8_t mark = kPlainLine);
  // The whole text becomes `text` followed by CR LF.
  void Replace(std::string_view text);
  // Sets apart the lines of the text that begin with `prefix` (after a Replace: the whole
  // conversation from the server holds one's own lines too).
  void MarkLinesStartingWith(std::string_view prefix, std::uint8_t mark);
  void Clear();

  // Lines in the text; the number the next Append gets. Counts line feeds, as the toolkit does.
  std::size_t LineCount() const { return line_count_; }
  // Gives line number `line` a mark and a note, now or whenever it was added since the last
  // replacement.
  void AddNote(std::size_t line, std::uint8_t mark, std::string note);
  // The notes since the last replacement, in the order they were given.
  const std::vector<LineNote>& Notes() const { return notes_; }

  // For the toolkit: the text was replaced (or cleared) this many times. Between two
  // replacements the text only grows, so what is new since the toolkit last looked is the text
  // from the size it had then.
  std::uint64_t ResetCount() const { return reset_count_; }
  // The set-apart lines since the last replacement, in text order.
  const std::vector<MarkedLine>& Marks() const { return marks_; }

 private:
  std::string text_;
  std::vector<MarkedLine> marks_;
  std::vector<LineNote> notes_;
  std::size_t line_count_ = 0;
  std::uint64_t reset_count_ = 0;
  mutable ConversationListener* listener_ = nullptr;
};

}  // namespace vel
