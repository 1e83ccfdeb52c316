#include "conversation_widget.h"

#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <vector>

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

void ConversationWidget::AppendText(const QString& text) {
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
  cursor.insertText(out);
  // every new paragraph says whether it continues a line (a split paragraph may keep the state
  // of the one it came from)
  auto next = continuations.begin();
  int k = 1;
  for (QTextBlock b = doc->findBlockByNumber(first).next(); b.isValid(); b = b.next(), ++k) {
    const bool continues = next != continuations.end() && *next == k;
    if (continues) ++next;
    b.setUserState(continues ? kContinuation : -1);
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
