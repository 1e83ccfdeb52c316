// "История разговоров" on the offscreen platform: the two files in their tabs, newest at the end,
// the search as the user types, lines that arrive while the window is open.

#include "history_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenuBar>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>

#include <fstream>

#include "gui/window_bench.h"
#include "main_window.h"
#include "qt_text.h"
#include "text/ansi.h"

namespace vel {
namespace {

// Passes WindowBench a change to the stored state that sets SavePhaseToFile to 1, so every test
// here starts from the same settings.
struct HistoryBench : testing::WindowBench {
  HistoryBench() : WindowBench([](StoredState& s) { s.settings.SavePhaseToFile = 1; }) {}
  // Reaches the history window the way a user does: the last action of the fourth menu in the menu
  // bar. The first test checks that action's text, so reordering the menus breaks this lookup.
  HistoryWindow* Open() {
    QMenu* advanced = window.widget()->menuBar()->actions()[3]->menu();
    advanced->actions().back()->trigger();
    return window.history();
  }
  // Appends in binary mode after converting with Utf8ToAnsi, so the file holds the same bytes the
  // program writes, with each \r\n kept. Appending, not rewriting, lets a test grow a file while
  // the window is open.
  void Append(std::string_view name, const std::string& utf8_lines) {
    std::ofstream(fakes.dir.File(name), std::ios::binary | std::ios::app) << Utf8ToAnsi(utf8_lines);
  }
  // Returns the display text of one row of a tab's model, which is the line without its \r\n
  // ending.
  static QString Row(HistoryWindow* h, int tab, int row) {
    return h->model(tab)->data(h->model(tab)->index(row), Qt::DisplayRole).toString();
  }
  // Sends one key event per character, with the character as the event's text, so the search box
  // sees typing and searches after each character.
  void Type(HistoryWindow* h, const QString& text) {
    for (QChar c : text) QTest::sendKeyEvent(QTest::Click, h->search(), Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
};

TEST(HistoryWindowGui, BothFilesReadOnlyNewestAtTheEnd) {
  HistoryBench b;
  std::string many;
  // 500 lines, so row 499 is the one ending in "строка 500".
  for (int k = 1; k <= 500; ++k) many += "1:00:00 01.12.2026 pc:Петя: строка " + std::to_string(k) + "\r\n";
  b.Append("UDPHistory.tlk", many);
  b.Append("TCPHistory.tlk", "2:00:00 01.12.2026 Маша: через сервер\r\n");
  EXPECT_EQ(b.window.widget()->menuBar()->actions()[3]->menu()->actions().back()->text(), "История разговоров...");
  HistoryWindow* h = b.Open();
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(h->isVisible());
  EXPECT_EQ(h->windowTitle(), "История разговоров");
  ASSERT_EQ(h->tabs()->count(), 2);
  EXPECT_TRUE(h->tabs()->tabText(0).contains("UDPHistory.tlk"));
  EXPECT_TRUE(h->tabs()->tabText(1).contains("TCPHistory.tlk"));
  EXPECT_EQ(h->model(0)->rowCount(), 500);
  EXPECT_EQ(HistoryBench::Row(h, 0, 499), "1:00:00 01.12.2026 pc:Петя: строка 500");
  EXPECT_EQ(HistoryBench::Row(h, 1, 0), "2:00:00 01.12.2026 Маша: через сервер");
  // the newest line in view
  QListView* v = h->view(0);
  // Lets the view lay itself out and scroll before the scroll bar is read.
  QApplication::processEvents();
  EXPECT_EQ(v->verticalScrollBar()->value(), v->verticalScrollBar()->maximum());
  EXPECT_EQ(v->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_FALSE(h->model(0)->flags(h->model(0)->index(0)) & Qt::ItemIsEditable);
}

TEST(HistoryWindowGui, SearchAsYouTypeNextAndPreviousIgnoringLetterCase) {
  HistoryBench b;
  b.Append("UDPHistory.tlk",
           "1:00:00 01.12.2026 pc:Петя: Ёлка\r\n"      // 0
           "1:00:01 01.12.2026 pc:Маша: ничего\r\n"    // 1
           "1:00:02 01.12.2026 pc:Петя: ЁЛКИ-палки\r\n"  // 2
           "1:00:03 01.12.2026 pc:Маша: ещё\r\n");     // 3
  HistoryWindow* h = b.Open();
  h->search()->setFocus();
  // "ёл" matches rows 0 ("Ёлка") and 2 ("ЁЛКИ"), ignoring case; the newest match is the highest
  // row, which is 2.
  b.Type(h, "ёл");
  EXPECT_EQ(h->CurrentLine(), 2);  // the newest match first
  EXPECT_EQ(h->view(0)->currentIndex().row(), 2);
  // The text is now "ёлка", which only row 0 holds.
  b.Type(h, "ка");
  EXPECT_EQ(h->CurrentLine(), 0);  // "ёлка" is not in line 2
  QTest::keyClick(h->search(), Qt::Key_F3);  // next, round to the start
  EXPECT_EQ(h->CurrentLine(), 0);
  h->search()->setText("ПЕТЯ");
  // setText is not typing, so the search is run by hand.
  h->Find(HistoryWindow::Direction::kAsTyped);
  EXPECT_EQ(h->CurrentLine(), 0);
  QTest::keyClick(h->search(), Qt::Key_Return);  // next
  EXPECT_EQ(h->CurrentLine(), 2);
  QTest::keyClick(h->search(), Qt::Key_F3);
  EXPECT_EQ(h->CurrentLine(), 0);  // round again
  QTest::keyClick(h->search(), Qt::Key_F3, Qt::ShiftModifier);  // previous, round to the end
  EXPECT_EQ(h->CurrentLine(), 2);
  // "ПЕТЯж" matches no row.
  b.Type(h, "ж");
  EXPECT_EQ(h->findChild<QLabel*>("HistoryFound")->text(), "Не найдено");
  EXPECT_EQ(h->CurrentLine(), 2);  // stays where it was
}

TEST(HistoryWindowGui, CtrlFIsTheSearchHereNotTheModeSwitch) {
  HistoryBench b;
  b.Append("UDPHistory.tlk", "1:00:00 01.12.2026 pc:Петя: a\r\n");
  HistoryWindow* h = b.Open();
  // Makes the history window active so its Ctrl+F shortcut gets the key.
  QApplication::setActiveWindow(h);
  h->view(0)->setFocus();
  // Recorded so the test can show that Ctrl+F left the main window's mode unchanged.
  const bool direct_before = IsOn(b.form.settings.InstantMode);
  QTest::keyClick(h->view(0), Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(h->search()->hasFocus());
  EXPECT_EQ(IsOn(b.form.settings.InstantMode), direct_before);
}

TEST(HistoryWindowGui, LinesArrivingWhileOpenAppearAndCopyAsWritten) {
  HistoryBench b;
  HistoryWindow* h = b.Open();  // no files yet
  EXPECT_EQ(h->model(0)->rowCount(), 0);
  // The arrival is written to the history file with a time and date before it, and the open window
  // shows it after Sync.
  b.fakes.udp.Arrive(Utf8ToAnsi("pc:Маша: новая"));
  b.window.Sync();
  ASSERT_EQ(h->model(0)->rowCount(), 1);
  EXPECT_EQ(HistoryBench::Row(h, 0, 0), "14:05:09 06.12.2026 pc:Маша: новая");
  // a line another copy writes shows within the poll, a half line when its rest arrives
  b.Append("UDPHistory.tlk", "14:05:10 06.12.2026 other: пол");
  // A half line with no \r\n ending still shows as a row once the poll reads it.
  QTRY_COMPARE_WITH_TIMEOUT(h->model(0)->rowCount(), 2, 20000);
  b.Append("UDPHistory.tlk", "овина\r\n");
  QTRY_COMPARE_WITH_TIMEOUT(HistoryBench::Row(h, 0, 1), QString("14:05:10 06.12.2026 other: половина"), 20000);
  // The finished line replaces the half line's row instead of adding one.
  EXPECT_EQ(h->model(0)->rowCount(), 2);

  // Copying joins the selected rows with \n, without the files' \r.
  h->view(0)->selectAll();
  QTest::keyClick(h->view(0), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(),
            "14:05:09 06.12.2026 pc:Маша: новая\n14:05:10 06.12.2026 other: половина");

  // a file replaced by a shorter one is read anew
  std::ofstream(b.fakes.dir.File("UDPHistory.tlk"), std::ios::binary | std::ios::trunc) << "x\r\n";
  // Calls Refresh directly instead of waiting for the poll to notice the shorter file.
  h->Refresh();
  EXPECT_EQ(h->model(0)->rowCount(), 1);
  EXPECT_EQ(HistoryBench::Row(h, 0, 0), "x");
}

}  // namespace
}  // namespace vel
