#pragma once
// ConversationWidget: the conversation view on screen. It only grows at its end, by text that may
// stop in the middle of a line (a large text goes in over several passes of the event loop).
//
// A line of the conversation is one paragraph on screen, except a line longer than
// kConversationBlockChars: it is held as several paragraphs of at most that many characters, the
// later ones marked as continuations. The toolkit lays out a paragraph whole each time it
// changes, so one line of megabytes as one paragraph would block the window for minutes; in
// pieces, each piece is laid out once, and only when it is on screen. The pieces wrap like one
// paragraph does, and copying puts them back together: a copied line is the line received.

#include <QColor>
#include <QPalette>
#include <QPlainTextEdit>
#include <QString>
#include <QTextCharFormat>

#include <cstdint>
#include <utility>
#include <vector>

class QMimeData;
class QTextBlock;

namespace vel {

// The longest line shown as one paragraph. Far above any line typed into the message box.
inline constexpr int kConversationBlockChars = 8192;

class ConversationWidget : public QPlainTextEdit {
 public:
  ConversationWidget();

  // Adds `text` at the end; "\n" ends a line. A text that does not end with "\n" leaves its last
  // line open: the next call continues it. `marks` sets lines of `text` apart (own, private; see
  // LineMark), each by its number in `text` counted from 0, in ascending order.
  using LineMarks = std::vector<std::pair<int, std::uint8_t>>;
  void AppendText(const QString& text, const LineMarks& marks = {});
  void ClearText();
  // Gives a line already shown (by its number since the last ClearText) a further mark (forged,
  // unverified sender) and the note shown as its tool tip (and as the view's accessible
  // description while the caret is on it); false when no such line is shown yet.
  bool NoteLine(int line, std::uint8_t mark, const QString& note);
  // The note over the line at `position` of the document, empty when it has none.
  QString NoteAt(int position) const;

 protected:
  QMimeData* createMimeDataFromSelection() const override;
  void changeEvent(QEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  QTextCharFormat FormatOf(std::uint8_t mark) const;
  void Paint(const QTextBlock& block, std::uint8_t mark);
  void DescribeCaretLine();

  int column_ = 0;  // characters of the open last line held in the last paragraph
  std::vector<int> line_blocks_;  // the first paragraph of every line, by line number
  bool line_begun_ = false;       // the open last line has its entry in line_blocks_
};

// How a set-apart line looks on a background of `base`: the user's own lines bold in the link
// colour, private ones semi-bold in a purple that keeps its contrast on light and dark themes
// alike (own private lines take both the purple and the bold).
// A line whose sender is not the computer it names is drawn in a red of its own with a wavy
// underline (told apart from the others without colour too); one whose sender could not be
// checked keeps its colour and gets a dotted underline only.
struct LineLook {
  QColor colour;
  int weight;
  QTextCharFormat::UnderlineStyle underline = QTextCharFormat::NoUnderline;
};
LineLook LookOfMark(std::uint8_t mark, const QPalette& palette);

}  // namespace vel
