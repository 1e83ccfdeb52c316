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

#include <QPlainTextEdit>
#include <QString>

class QMimeData;

namespace vel {

// The longest line shown as one paragraph. Far above any line typed into the message box.
inline constexpr int kConversationBlockChars = 8192;

class ConversationWidget : public QPlainTextEdit {
 public:
  ConversationWidget();

  // Adds `text` at the end; "\n" ends a line. A text that does not end with "\n" leaves its last
  // line open: the next call continues it.
  void AppendText(const QString& text);
  void ClearText();

 protected:
  QMimeData* createMimeDataFromSelection() const override;

 private:
  int column_ = 0;  // characters of the open last line held in the last paragraph
};

}  // namespace vel
