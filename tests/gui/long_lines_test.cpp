// A server sends what no person types: chat lines of 64 KiB to 16 MiB without a line break, and a
// full text of 16 MiB. The real main window shows them over the fakes while a timer on the event
// loop measures how long each pass takes: the window must keep answering, the history file must
// keep every byte, and copying a line from the view must give the line.
//
// The figures are printed for the record (bench/ measures them in a release build); only a
// generous bound, robust on a busy machine, is asserted.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "conversation/history.h"
#include "conversation_widget.h"
#include "gui/window_bench.h"
#include "qt_text.h"
#include "text/ansi.h"

namespace vel {
namespace {

using Clock = std::chrono::steady_clock;
using testing::kTerm;
using testing::WindowBench;

// No pass of the event loop may take this long, however loaded the machine.
constexpr auto kPassBound = std::chrono::seconds(2);

struct Passes {
  double longest_ms = 0;
  int count = 0;
  bool complete = false;  // everything was handed over and shown
};

// Hands `stream` to the client's server socket `piece` bytes per pass of the event loop (as a
// socket reports arrivals) until it is all shown, and measures the time between two passes. Stops
// early when a pass takes longer than kPassBound.
Passes FeedThroughTheLoop(WindowBench& b, const std::string& stream, std::size_t piece) {
  Passes p;
  QEventLoop loop;
  QTimer tick;
  tick.setInterval(0);
  std::size_t at = 0;
  auto last = Clock::now();
  const auto deadline = last + std::chrono::minutes(5);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    p.longest_ms = std::max(p.longest_ms, std::chrono::duration<double, std::milli>(now - last).count());
    ++p.count;
    if (now - last > kPassBound || now > deadline) {
      loop.quit();
      return;
    }
    if (at < stream.size()) {
      const std::size_t n = std::min(piece, stream.size() - at);
      b.fakes.wsk.Arrive(std::string_view(stream).substr(at, n));
      at += n;
    } else if (b.window.ConversationShown()) {
      p.complete = true;
      loop.quit();
      return;
    }
    last = Clock::now();
  });
  tick.start();
  loop.exec();
  return p;
}

struct LongLineBench : WindowBench {
  LongLineBench()
      : WindowBench([](StoredState& s) {
          s.OwnName = "Петя"_ansi;
          s.settings.SavePhaseToFile = 1;
        }) {
    window.widget()->show();
    QApplication::processEvents();
  }
  QPlainTextEdit* view() { return window.widget()->findChild<QPlainTextEdit*>(QStringLiteral("Text4")); }
  // What copying the whole view gives.
  QString Copied() {
    view()->selectAll();
    view()->copy();
    const QString text = QApplication::clipboard()->text();
    view()->moveCursor(QTextCursor::End);
    return text;
  }
};

// A line of `size` bytes, no two neighbouring stretches alike, in Windows-1251.
std::string LongLine(std::size_t size) {
  std::string line = "Вася: "_ansi_string;
  const std::string words = "длинная строка без переводов "_ansi_string;
  while (line.size() < size) line += words + std::to_string(line.size()) + ' ';
  line.resize(size);
  return line;
}

TEST(LongLines, NoPassBlocksTheWindowAndEveryByteIsKept) {
  for (const std::size_t size : {std::size_t{64} << 10, std::size_t{256} << 10, std::size_t{1} << 20,
                                 std::size_t{5} << 20, (std::size_t{16} << 20) - 64}) {
    SCOPED_TRACE(size);
    LongLineBench b;
    const std::string line = LongLine(size);
    const std::string stream = "Петя: до"_ansi_string + kTerm + line + kTerm + "Петя: после"_ansi_string + kTerm;
    const Passes p = FeedThroughTheLoop(b, stream, 64 << 10);
    std::printf("[ long     ] line of %zu bytes: %d passes, longest %.1f ms\n", size, p.count, p.longest_ms);
    ASSERT_TRUE(p.complete) << "a pass took " << p.longest_ms << " ms";
    // the history keeps the line whole; the view shows it and gives it back whole
    // (compared as truth values: a failure must not print megabytes)
    EXPECT_TRUE(b.fakes.dir.Read(kTcpHistoryFileName).find(line + "\r\n") != std::string::npos);
    EXPECT_TRUE(b.Copied() == ToQt("Петя: до\n"_ansi) + ToQt(line) + ToQt("\nПетя: после\n"_ansi));
  }
}

TEST(LongLines, AFullTextOfSixteenMegabytes) {
  LongLineBench b;
  std::string text;
  const std::string row = LongLine(58);
  while (text.size() < (std::size_t{15} << 20)) text += row + "\r\n";
  text += LongLine((std::size_t{16} << 20) - 64 - text.size());  // and a long line at its end
  const Passes p = FeedThroughTheLoop(b, "UnSend:AllText\r\n" + text + kTerm, 64 << 10);
  std::printf("[ long     ] full text of %zu bytes: %d passes, longest %.1f ms\n", text.size(), p.count,
              p.longest_ms);
  ASSERT_TRUE(p.complete) << "a pass took " << p.longest_ms << " ms";
  // (compared as truth values: a failure must not print megabytes)
  const std::string& kept = b.form.Text4.Text();
  EXPECT_TRUE(kept == text + "\r\n") << kept.size() << " bytes kept of " << text.size() + 2 << ", first "
                                       << kept.substr(0, 40);
  QString shown = ToQt(text + "\r\n");
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  const QString copied = b.Copied();
  EXPECT_TRUE(copied == shown) << copied.size() << " characters copied of " << shown.size();
}

// Ordinary lines are one paragraph each, as typed; only a line longer than a paragraph holds is
// split, and copying any part of it gives that part without a break.
TEST(LongLines, OnlyOverLongLinesAreSplitAndCopyingJoinsThem) {
  ConversationWidget view;
  const QString ordinary(kConversationBlockChars, QChar(u'a'));
  const QString longer = QString(kConversationBlockChars, QChar(u'b')) + QStringLiteral("cc");
  view.AppendText(ordinary + u'\n');
  view.AppendText(longer.left(10));  // a line may come in two passes
  view.AppendText(longer.mid(10) + QStringLiteral("\nlast\n"));
  QTextDocument* doc = view.document();
  ASSERT_EQ(doc->blockCount(), 5);  // ordinary, longer in two, last, the empty one after the end
  EXPECT_EQ(doc->findBlockByNumber(0).text(), ordinary);
  EXPECT_EQ(doc->findBlockByNumber(1).text().size(), kConversationBlockChars);
  EXPECT_EQ(doc->findBlockByNumber(2).text(), QStringLiteral("cc"));

  view.selectAll();
  view.copy();
  EXPECT_EQ(QApplication::clipboard()->text(), ordinary + u'\n' + longer + QStringLiteral("\nlast\n"));

  // from the middle of the long line's first paragraph into its second
  QTextCursor part(doc);
  part.setPosition(doc->findBlockByNumber(1).position() + kConversationBlockChars - 3);
  part.setPosition(doc->findBlockByNumber(2).position() + 1, QTextCursor::KeepAnchor);
  view.setTextCursor(part);
  view.copy();
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("bbbc"));

  view.ClearText();
  view.AppendText(QStringLiteral("new\n"));
  EXPECT_EQ(doc->blockCount(), 2);
}

}  // namespace
}  // namespace vel
