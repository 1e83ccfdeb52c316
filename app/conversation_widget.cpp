#include "conversation_widget.h"

#include <QEvent>
#include <QFont>
#include <QHelpEvent>
#include <QToolTip>
#include <QMimeData>
#include <QTextCharFormat>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <utility>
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
  // read-only, yet with a caret the arrow keys move line by line, so a screen reader reads the
  // line under it; Tab leaves the view
  setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
  setTabChangesFocus(true);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // the note over the line the caret is on is the view's accessible description, so a screen
  // reader moving through the lines learns it without the line's text changing
  QObject::connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] { DescribeCaretLine(); });
}

void ConversationWidget::DescribeCaretLine() {
  const QString note = NoteAt(textCursor().position());
  if (note != accessibleDescription()) setAccessibleDescription(note);
}

// The note of a set-apart line, kept with its first paragraph.
class LineNoteData : public QTextBlockUserData {
 public:
  explicit LineNoteData(QString note) : note(std::move(note)) {}
  QString note;
};

LineLook LookOfMark(std::uint8_t mark, const QPalette& palette) {
  const bool dark = palette.color(QPalette::Base).lightnessF() < 0.5;
  if (mark & kForgedLine) {
    LineLook look = LookOfMark(static_cast<std::uint8_t>(mark & (kOwnLine | kPrivateLine)), palette);
    look.colour = dark ? QColor(0xff, 0x8a, 0x80) : QColor(0xb0, 0x00, 0x20);
    look.underline = QTextCharFormat::WaveUnderline;
    return look;
  }
  if (mark & kUnverifiedLine) {
    LineLook look = LookOfMark(static_cast<std::uint8_t>(mark & (kOwnLine | kPrivateLine)), palette);
    look.underline = QTextCharFormat::DotLine;
    return look;
  }
  if (!(mark & (kOwnLine | kPrivateLine))) return {palette.color(QPalette::Text), QFont::Normal};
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

QTextCharFormat ConversationWidget::FormatOf(std::uint8_t mark) const {
  const LineLook look = LookOfMark(mark, palette());
  QTextCharFormat format;
  format.setForeground(look.colour);
  format.setFontWeight(look.weight);
  if (look.underline != QTextCharFormat::NoUnderline) {
    format.setUnderlineStyle(look.underline);
    format.setUnderlineColor(look.colour);
  }
  return format;
}

void ConversationWidget::Paint(const QTextBlock& block, std::uint8_t mark) {
  QTextCharFormat format = FormatOf(mark);
  const auto* data = dynamic_cast<const LineNoteData*>(block.userData());
  if (data != nullptr) format.setToolTip(data->note);
  // the paragraphs that continue the line take its look too
  QTextBlock last = block;
  while (last.next().isValid() && last.next().userState() == kContinuation) last = last.next();
  QTextCursor c(block);
  c.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
  c.setCharFormat(format);
}

bool ConversationWidget::NoteLine(int line, std::uint8_t mark, const QString& note) {
  if (line < 0 || line >= static_cast<int>(line_blocks_.size())) return false;
  QTextBlock b = document()->findBlockByNumber(line_blocks_[static_cast<std::size_t>(line)]);
  if (!b.isValid()) return false;
  const std::uint8_t before = static_cast<std::uint8_t>(b.userState() > 1 ? (b.userState() >> 1) : 0);
  const std::uint8_t now = static_cast<std::uint8_t>(before | mark);
  b.setUserData(new LineNoteData(note));
  b.setUserState(now << 1);
  Paint(b, now);
  DescribeCaretLine();
  return true;
}

QString ConversationWidget::NoteAt(int position) const {
  QTextBlock b = document()->findBlock(position);
  while (b.isValid() && b.userState() == kContinuation) b = b.previous();
  const auto* data = b.isValid() ? dynamic_cast<const LineNoteData*>(b.userData()) : nullptr;
  return data != nullptr ? data->note : QString();
}

bool ConversationWidget::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    const auto* help = static_cast<QHelpEvent*>(event);
    const QString note = NoteAt(cursorForPosition(help->pos()).position());
    if (note.isEmpty()) {
      QToolTip::hideText();
    } else {
      QToolTip::showText(help->globalPos(), note, viewport());
    }
    return true;
  }
  return QPlainTextEdit::viewportEvent(event);
}

void ConversationWidget::AppendText(const QString& text, const LineMarks& marks) {
  QString out;
  out.reserve(text.size() + text.size() / kConversationBlockChars + 1);
  std::vector<int> continuations;  // paragraphs after the open last one, counted from 1
  // the set-apart lines: where each one's text lies in `out`, and its mark
  struct Run {
    qsizetype begin, end;
    std::uint8_t mark;
  };
  std::vector<Run> runs;
  auto mark = marks.begin();
  const int first = document()->blockCount() - 1;
  int line = 0;
  int paragraph = 0;
  int column = column_;
  const QStringView all(text);
  qsizetype at = 0;
  while (at < all.size()) {
    const qsizetype line_feed = all.indexOf(u'\n', at);
    const qsizetype end = line_feed < 0 ? all.size() : line_feed;
    if (!line_begun_) {
      line_blocks_.push_back(first + paragraph);
      line_begun_ = true;
    }
    while (mark != marks.end() && mark->first < line) ++mark;
    const std::uint8_t line_mark = mark != marks.end() && mark->first == line ? mark->second : std::uint8_t{kPlainLine};
    const qsizetype line_begin = out.size();
    while (end - at > kConversationBlockChars - column) {
      qsizetype take = kConversationBlockChars - column;
      if (take > 0 && all[at + take - 1].isHighSurrogate()) --take;  // a character stays whole
      out += all.mid(at, take);
      out += u'\n';
      paragraph += static_cast<int>(all.mid(at, take).count(u'\r'));  // the document breaks there too
      at += take;
      continuations.push_back(++paragraph);
      column = 0;
    }
    out += all.mid(at, end - at);
    paragraph += static_cast<int>(all.mid(at, end - at).count(u'\r'));
    if (line_mark != kPlainLine && out.size() > line_begin) runs.push_back({line_begin, out.size(), line_mark});
    column += static_cast<int>(end - at);
    at = end;
    if (line_feed >= 0) {
      line_begun_ = false;
      out += u'\n';
      ++paragraph;
      ++line;
      column = 0;
      at = line_feed + 1;
    }
  }
  if (out.isEmpty()) return;
  QTextDocument* doc = document();
  QTextCursor cursor(doc);
  cursor.movePosition(QTextCursor::End);
  // Each piece goes in with its look: a line is told to assistive technology once, as it is
  // inserted, not again as its look changes. A new line never takes the look of the one before.
  qsizetype done = 0;
  for (const Run& r : runs) {
    if (r.begin > done) cursor.insertText(out.mid(done, r.begin - done), QTextCharFormat());
    cursor.insertText(out.mid(r.begin, r.end - r.begin), FormatOf(r.mark));
    done = r.end;
  }
  if (done < out.size()) cursor.insertText(out.mid(done), QTextCharFormat());
  // every new paragraph says whether it continues a line (a split paragraph may keep the state
  // of the one it came from), and the first paragraph of a set-apart line its mark (for a
  // change of theme)
  auto next = continuations.begin();
  auto run = runs.begin();
  int k = 1;
  for (QTextBlock b = doc->findBlockByNumber(first).next(); b.isValid(); b = b.next(), ++k) {
    const bool continues = next != continuations.end() && *next == k;
    if (continues) ++next;
    b.setUserState(continues ? kContinuation : -1);
  }
  // the marks by the runs' places in the document
  const int base = doc->characterCount() - 1 - static_cast<int>(out.size());
  for (; run != runs.end(); ++run) {
    QTextBlock b = doc->findBlock(base + static_cast<int>(run->begin));
    if (b.isValid() && b.userState() != kContinuation) b.setUserState(run->mark << 1);
  }
  column_ = column;
}

void ConversationWidget::ClearText() {
  clear();
  column_ = 0;
  line_blocks_.clear();
  line_begun_ = false;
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
