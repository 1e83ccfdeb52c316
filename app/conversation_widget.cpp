#include "conversation_widget.h"

#include <QEvent>
#include <QFont>
#include <QMimeData>
#include <QTextCharFormat>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <vector>

#include "form/conversation_view.h"

namespace vel {

namespace {

// The user state of a paragraph that continues the line of the paragraph before it.
constexpr int kContinuation = 1;

}  // namespace

ConversationWidget::ConversationWidget() {
  setUndoRedoEnabled(false);  // nobody edits the view: no history of changes to keep
  setReadOnly(true);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
}

LineLook LookOfMark(std::uint8_t mark, const QPalette& palette) {
  const bool dark = palette.color(QPalette::Base).lightnessF() < 0.5;
  if (mark & kPrivateLine) {
    return {dark ? QColor(0xf0, 0xa8, 0xff) : QColor(0x8a, 0x1c, 0x8c),
            (mark & kOwnLine) ? QFont::Bold : QFont::DemiBold};
  }
  QColor link = palette.color(QPalette::Link);
  // a theme whose link colour is lost on its own background gets one that is not
  if (dark && link.lightnessF() < 0.55) link = QColor(0x8c, 0xc8, 0xff);
  if (!dark && link.lightnessF() > 0.45) link = QColor(0x0b, 0x4f, 0xb0);
  return {link, QFont::Bold};
}

void ConversationWidget::changeEvent(QEvent* event) {
  QPlainTextEdit::changeEvent(event);
  if (event->type() != QEvent::PaletteChange) return;
  // lines already shown take the colours of the new theme
  for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
    const std::uint8_t mark = static_cast<std::uint8_t>(b.userState() > 1 ? (b.userState() >> 1) : 0);
    if (mark != kPlainLine) Paint(b, mark);
  }
}

void ConversationWidget::Paint(const QTextBlock& block, std::uint8_t mark) {
  const LineLook look = LookOfMark(mark, palette());
  QTextCharFormat format;
  format.setForeground(look.colour);
  format.setFontWeight(look.weight);
  QTextCursor c(block);
  c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  c.setCharFormat(format);
}

void ConversationWidget::AppendText(const QString& text, const LineMarks& marks) {
  QString out;
  out.reserve(text.size() + text.size() / kConversationBlockChars + 1);
  std::vector<int> continuations;  // paragraphs after the open last one, counted from 1
  int paragraph = 0;
  int column = column_;
  const QStringView all(text);
  qsizetype at = 0;
  while (at < all.size()) {
    const qsizetype line_feed = all.indexOf(u'\n', at);
    const qsizetype end = line_feed < 0 ? all.size() : line_feed;
    while (end - at > kConversationBlockChars - column) {
      qsizetype take = kConversationBlockChars - column;
      if (take > 0 && all[at + take - 1].isHighSurrogate()) --take;  // a character stays whole
      out += all.mid(at, take);
      out += u'\n';
      at += take;
      continuations.push_back(++paragraph);
      column = 0;
    }
    out += all.mid(at, end - at);
    column += static_cast<int>(end - at);
    at = end;
    if (line_feed >= 0) {
      out += u'\n';
      ++paragraph;
      column = 0;
      at = line_feed + 1;
    }
  }
  if (out.isEmpty()) return;
  QTextDocument* doc = document();
  const int first = doc->blockCount() - 1;
  QTextCursor cursor(doc);
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(out, QTextCharFormat());  // a new line never takes the look of the one before
  // every new paragraph says whether it continues a line (a split paragraph may keep the state
  // of the one it came from), and a set-apart line its mark
  auto next = continuations.begin();
  auto mark = marks.begin();
  int line = 0;
  std::uint8_t line_mark = kPlainLine;
  auto paint = [&](QTextBlock b) {
    if (line_mark == kPlainLine) return;
    Paint(b, line_mark);
    if (b.userState() != kContinuation) b.setUserState(line_mark << 1);
  };
  QTextBlock b = doc->findBlockByNumber(first);
  while (mark != marks.end() && mark->first < line) ++mark;
  line_mark = mark != marks.end() && mark->first == 0 ? mark->second : std::uint8_t{kPlainLine};
  paint(b);
  int k = 1;
  for (b = b.next(); b.isValid(); b = b.next(), ++k) {
    const bool continues = next != continuations.end() && *next == k;
    if (continues) ++next;
    b.setUserState(continues ? kContinuation : -1);
    if (!continues) {
      ++line;
      while (mark != marks.end() && mark->first < line) ++mark;
      line_mark = mark != marks.end() && mark->first == line ? mark->second : std::uint8_t{kPlainLine};
    }
    paint(b);
  }
  column_ = column;
}

void ConversationWidget::ClearText() {
  clear();
  column_ = 0;
}

QMimeData* ConversationWidget::createMimeDataFromSelection() const {
  const QTextCursor selection = textCursor();
  if (!selection.hasSelection()) return QPlainTextEdit::createMimeDataFromSelection();
  const int start = selection.selectionStart();
  const int end = selection.selectionEnd();
  QString text;
  for (QTextBlock b = document()->findBlock(start); b.isValid() && b.position() <= end; b = b.next()) {
    if (b.position() > start && b.userState() != kContinuation) text += u'\n';
    const int from = std::max(start, b.position()) - b.position();
    const int to = std::min(end, b.position() + b.length() - 1) - b.position();
    if (to > from) text += b.text().mid(from, to - from);
  }
  auto* mime = new QMimeData;
  mime->setText(text);
  return mime;
}

}  // namespace vel
