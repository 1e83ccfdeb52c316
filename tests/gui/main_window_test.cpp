// The main window's widgets against the core's model, on the offscreen platform.

#include "main_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>

#include "gui/window_bench.h"
#include "notify/arrival_notifier.h"
#include "qt_text.h"
#include "shell/startup.h"
#include "text/ansi.h"

namespace vel {
namespace {


struct GuiBench : testing::WindowBench {
  using WindowBench::WindowBench;
  QMainWindow* w() { return window.widget(); }
  QLineEdit* Edit(const char* name) { return w()->findChild<QLineEdit*>(QString::fromLatin1(name)); }
  // The user types `line` into the message box and presses Enter.
  void SendLine(const char* line) {
    QLineEdit* text3 = Edit("Text3");
    ASSERT_NE(text3, nullptr);
    text3->setFocus();
    QTest::keyClicks(text3, line);
    QTest::keyClick(text3, Qt::Key_Return);
    QApplication::processEvents();
  }
};

QStringList MenuTexts(QMenu* menu) {
  QStringList texts;
  for (QAction* a : menu->actions()) {
    texts << (a->isSeparator() ? QStringLiteral("-")
                               : a->text() + (a->shortcut().isEmpty() ? QString() : "\t" + a->shortcut().toString()));
  }
  return texts;
}

TEST(MainWindowGui, ShowsEveryMenuWithItsShortcuts) {
  GuiBench b;
  const QList<QAction*> menus = b.w()->menuBar()->actions();
  ASSERT_EQ(menus.size(), 4);
  EXPECT_EQ(menus[0]->text(), "Главное меню");
  EXPECT_EQ(menus[1]->text(), "Приват");
  EXPECT_EQ(menus[2]->text(), "Быстрые сообщения");
  EXPECT_EQ(menus[3]->text(), "Дополнительно");
  EXPECT_EQ(MenuTexts(menus[0]->menu()),
            QStringList({"Режим быстрых сообщений\tCtrl+F", "-", "Послать сообщение\tCtrl+S", "-",
                         "Присоединиться к серверу\tCtrl+C", "Отсоединиться от сервера\tCtrl+D", "-",
                         "Выйти из программы\tCtrl+Q"}));
  const QStringList hided = MenuTexts(menus[1]->menu());
  ASSERT_EQ(hided.size(), 12);
  EXPECT_EQ(hided[0], "Человек №1\tF1");
  EXPECT_EQ(hided[8], "Человек №9\tF9");
  EXPECT_EQ(hided.mid(9), QStringList({"-", "Послать сообщение компьютеру\tF11", "Послать сообщения всем\tF12"}));
  const QStringList fast = MenuTexts(menus[2]->menu());
  ASSERT_EQ(fast.size(), 12);
  EXPECT_EQ(fast[0], "[Нажмите, чтобы выбрать]\tCtrl+F1");
  EXPECT_EQ(fast[9], "-");
  EXPECT_EQ(fast[11], "[Нажмите, чтобы выбрать]\tCtrl+F12");
  EXPECT_EQ(MenuTexts(menus[3]->menu()),
            QStringList({"Очистить текст разговора", "Получить полный текст разговора", "История разговоров..."}));

  const QList<QAction*> items = menus[0]->menu()->actions();
  EXPECT_FALSE(items[2]->isEnabled());  // mnuSend
  EXPECT_TRUE(items[4]->isEnabled());   // mnuConnect
  EXPECT_FALSE(items[5]->isEnabled());  // mnuDisconnect
  EXPECT_FALSE(menus[3]->menu()->actions()[1]->isEnabled());  // mnuGetAllText
}

TEST(MainWindowGui, ShowsTheToolbarAndTheServerLook) {
  GuiBench b;
  EXPECT_EQ(b.w()->windowTitle(), "Сетевое общение - Работа через сервер");
  QToolBar* bar = b.w()->findChild<QToolBar*>();
  ASSERT_NE(bar, nullptr);
  const QList<QAction*> buttons = bar->actions();
  ASSERT_EQ(buttons.size(), 6);
  const char* const captions[] = {"   Послать   ", "   Соединить   ", "Отсоединить", "Настройки", "", "Свернуть"};
  const bool enabled[] = {false, true, false, true, true, true};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(buttons[i]->isSeparator(), i == 4);
    if (i == 4) continue;
    EXPECT_EQ(buttons[i]->text(), QString::fromUtf8(captions[i]));
    EXPECT_EQ(buttons[i]->isEnabled(), enabled[i]);
    EXPECT_FALSE(buttons[i]->icon().isNull());
  }
  auto* send = b.w()->findChild<QPushButton*>();
  EXPECT_EQ(send->text(), "Послать");
  EXPECT_FALSE(send->isEnabled());
  QStringList labels;
  for (QLabel* l : b.w()->findChildren<QLabel*>()) labels << l->text();
  EXPECT_TRUE(labels.contains("Главный компьютер должен быть включён. Необходимо соединение с ним."));
  EXPECT_TRUE(labels.contains("Кому послать сообщение--->"));
  auto combos = b.w()->findChildren<QComboBox*>();
  ASSERT_EQ(combos.size(), 2);
  EXPECT_EQ(combos[0]->currentText(), "Всем");
  EXPECT_EQ(combos[0]->count(), 2);
  EXPECT_TRUE(combos[1]->isHidden());
}

TEST(MainWindowGui, ModelChangesReachTheWidgets) {
  GuiBench b;
  b.form.Toolbar1[kCloseButton].SetText("Выйти"_ansi);
  b.form.Toolbar1[kCloseButton].SetPicture(kExitPicture);
  b.form.SBar.SetText("Связь & всё"_ansi);
  b.form.Combo1.AddItem("Маша"_ansi);
  b.form.Combo1.SetListIndex(2);
  b.form.mnuInstant.SetChecked(true);
  b.window.Sync();
  EXPECT_EQ(b.w()->findChild<QToolBar*>()->actions()[5]->text(), "Выйти");
  EXPECT_EQ(b.w()->findChildren<QComboBox*>()[0]->currentText(), "Маша");
  EXPECT_TRUE(b.w()->menuBar()->actions()[0]->menu()->actions()[0]->isChecked());
  QStringList labels;
  for (QLabel* l : b.w()->findChildren<QLabel*>()) labels << l->text();
  EXPECT_TRUE(labels.contains("Связь & всё"));
}

TEST(MainWindowGui, TypingReachesTheModelAsItWillBeStored) {
  GuiBench b;
  QLineEdit* name = b.Edit("Text1");
  name->setFocus();
  for (QChar c : QString::fromUtf8("Ёжик日")) {
    QTest::sendKeyEvent(QTest::Click, name, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
  // the character the code page lacks shows as the "?" that will be stored
  EXPECT_EQ(b.form.Text1.Text(), "Ёжик?"_ansi);
  EXPECT_EQ(name->text(), "Ёжик?");
  QTest::keyClicks(name, QString(40, 'x'));
  EXPECT_EQ(b.form.Text1.Text().size(), 20u);
}

TEST(MainWindowGui, ConversationGrowsByItsTailAndFollowsTheLastLine) {
  GuiBench b;
  auto* view = b.w()->findChild<QPlainTextEdit*>();
  ASSERT_NE(view, nullptr);
  b.form.Text4.Append("Петя: привет"_ansi);
  b.window.Sync();
  QTextDocument* doc = view->document();
  const QTextBlock first = doc->firstBlock();
  b.form.Text4.Append("second");
  b.window.Sync();
  EXPECT_EQ(view->toPlainText(), "Петя: привет\nsecond\n");
  EXPECT_EQ(doc->firstBlock(), first);  // the old text was left alone, not set again
  EXPECT_EQ(view->textCursor().position(), doc->characterCount() - 1);

  b.form.Text4.Replace("full\r\ntext");
  b.window.Sync();
  EXPECT_EQ(view->toPlainText(), "full\ntext\n");
  b.form.Text4.Clear();
  b.form.Text4.Append("only");
  b.window.Sync();
  EXPECT_EQ(view->toPlainText(), "only\n");
}

// The view keeps the focus and a caret: the arrow keys go through it line by line; what is typed
// or pasted there goes on in the message box.
TEST(MainWindowGui, TheConversationIsReadLineByLine) {
  GuiBench b;
  b.form.Text1.SetText("Петя"_ansi);
  for (const char* line : {"Петя: привет", "Маша: здравствуй", "Вася: как дела"}) b.form.Text4.Append(Utf8ToAnsi(line));
  b.window.Sync();
  b.w()->show();
  b.w()->activateWindow();
  auto* view = b.w()->findChild<QPlainTextEdit*>("Text4");
  ASSERT_NE(view, nullptr);
  view->setFocus();
  QApplication::processEvents();
  ASSERT_EQ(QApplication::focusWidget(), view);
  QTest::keyClick(view, Qt::Key_Home, Qt::ControlModifier);
  QStringList lines;
  for (int i = 0; i < 3; ++i) {
    lines << view->textCursor().block().text();
    QTest::keyClick(view, Qt::Key_Down);
  }
  EXPECT_EQ(lines, QStringList({"Петя: привет", "Маша: здравствуй", "Вася: как дела"}));
  QTest::keyClick(view, Qt::Key_Up);
  EXPECT_EQ(view->textCursor().block().text(), "Вася: как дела");
  EXPECT_EQ(QApplication::focusWidget(), view);

  QGuiApplication::clipboard()->setText(QStringLiteral("вставка "));
  QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
  QApplication::processEvents();
  EXPECT_EQ(QApplication::focusWidget(), b.Edit("Text3"));
  view->setFocus();
  QTest::keyClicks(view, "ok");
  QApplication::processEvents();
  EXPECT_EQ(QApplication::focusWidget(), b.Edit("Text3"));
  EXPECT_EQ(b.Edit("Text3")->text(), "вставка ok");
  EXPECT_EQ(view->toPlainText(), "Петя: привет\nМаша: здравствуй\nВася: как дела\n");
}

// Shows the window as the program does after its start, and waits until it has the focus.
bool ShownAndActive(GuiBench& b) {
  b.w()->show();
  b.w()->activateWindow();
  return QTest::qWaitForWindowActive(b.w(), 10000);
}

TEST(MainWindowGui, AStoredNameIsSelectedButTheMessageBoxHasTheFocus) {
  GuiBench b([](StoredState& s) { s.OwnName = "Маша"_ansi; });
  ASSERT_TRUE(ShownAndActive(b));
  EXPECT_EQ(QApplication::focusWidget(), b.Edit("Text3"));
  EXPECT_EQ(b.Edit("Text1")->selectedText(), QStringLiteral("Маша"));
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("hi all"));
  EXPECT_EQ(b.form.Text1.Text(), "Маша"_ansi);  // the name stays
  EXPECT_EQ(b.form.Text3.Text(), "hi all");
}

TEST(MainWindowGui, WithoutANameTheNameBoxHasTheFocus) {
  GuiBench b;
  ASSERT_TRUE(ShownAndActive(b));
  EXPECT_EQ(QApplication::focusWidget(), b.Edit("Text1"));
}

// Back from the tray or raised by an arrival, the window gives the focus to the control that had
// it, whichever that was: the one the start chose, or one the user chose. (The offscreen platform
// does not hand the focus on when it activates the window again, so what is checked is the
// window's own focus control, the one the toolkit focuses when the window becomes active.)
TEST(MainWindowGui, TheFocusComesBackToTheControlThatHadIt) {
  for (const char* had : {"as started", "Text3", "Combo1", "Text1"}) {
    SCOPED_TRACE(had);
    GuiBench b([](StoredState& s) {
      s.OwnName = "Маша"_ansi;
      s.settings.ShowTrayIcon = 1;
      s.settings.MesPopUp = 1;
    });
    ASSERT_TRUE(ShownAndActive(b));
    QWidget* control = b.w()->findChild<QWidget*>(QString::fromLatin1(had));
    if (control == nullptr) {
      control = b.Edit("Text3");
    } else {
      control->setFocus();
      QApplication::processEvents();
    }
    ASSERT_EQ(QApplication::focusWidget(), control);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round == 0 ? "from the tray" : "raised by an arrival");
      b.window.SetState(WindowState::kMinimized);  // into the tray
      QApplication::processEvents();
      ASSERT_FALSE(b.w()->isVisible());
      if (round == 0) {
        b.events.OnTrayClick();
      } else {
        RaiseMainWindow(b.form, RaiseKind::kArrival);
      }
      b.window.Sync();
      ASSERT_TRUE(QTest::qWaitForWindowActive(b.w(), 10000));
      EXPECT_EQ(b.w()->focusWidget(), control);
    }
  }
}

// The window keeps its fixed width; a status text longer than a line takes a second one instead
// of losing its end, and the tool tip holds it whole as well.
TEST(MainWindowGui, TheStatusTextIsShownWhole) {
  GuiBench b;
  ASSERT_TRUE(ShownAndActive(b));
  auto* status = b.w()->findChild<QLabel*>(QStringLiteral("SBar"));
  ASSERT_NE(status, nullptr);
  const int width = b.w()->width();
  for (const std::string& text : {std::string("Главный компьютер должен быть включён. Необходимо соединение с ним."_ansi),
                                  std::string("Соединение с главным компьютером установлено"_ansi), std::string("ok")}) {
    b.form.SBar.SetText(text);
    b.window.Sync();
    QApplication::processEvents();
    EXPECT_EQ(status->text(), ToQt(text));
    EXPECT_EQ(status->toolTip(), ToQt(text));
    const bool one_line = status->fontMetrics().horizontalAdvance(status->text()) <= status->contentsRect().width();
    const bool wrapped_whole = status->wordWrap() && status->height() >= status->heightForWidth(status->width());
    EXPECT_TRUE(one_line || wrapped_whole) << status->text().toStdString();
    // and no taller than its lines once laid out: the rest of the window stays with the
    // conversation
    const auto fits = [&] {
      return status->height() <= status->heightForWidth(status->width()) + status->fontMetrics().lineSpacing();
    };
    for (int i = 0; i < 500 && !fits(); ++i) QTest::qWait(10);
    EXPECT_TRUE(fits()) << status->text().toStdString() << ": " << status->height() << " pixels high";
    EXPECT_EQ(b.w()->width(), width);
  }
}

// The window manager draws the caption in its own title font, commonly 12 points bold, beside the
// program's icon and three title buttons: the window is wide enough for that in either mode.
TEST(MainWindowGui, TheCaptionHasRoomInTheTitleBar) {
  GuiBench b;
  QFont title = QFontDatabase::systemFont(QFontDatabase::TitleFont);
  title.setPointSizeF(std::max(12.0, title.pointSizeF()));
  title.setBold(true);
  const QFontMetrics fm(title);
  for (const bool direct : {false, true}) {
    if (direct) b.events.mnuInstant_Click();
    b.window.Sync();
    const QString caption = b.w()->windowTitle();
    EXPECT_TRUE(caption.startsWith(QStringLiteral("Сетевое общение - "))) << caption.toStdString();
    EXPECT_GE(b.w()->width(), fm.horizontalAdvance(caption) + 4 * fm.height()) << caption.toStdString();
  }
}

// Tab goes round the controls in the order they stand and back to the name box, Shift+Tab the
// other way; in each mode through the recipient box shown.
TEST(MainWindowGui, TabGoesRoundTheControlsBothWays) {
  struct Case {
    bool direct;
    QStringList order;  // from the name box on
  };
  // without a server "Послать" is disabled and passed over; in direct mode it sends
  const Case cases[] = {
      {false, {"Text1", "Combo1", "Text3", "Text4"}},
      {true, {"Text1", "Combo2", "Text3", "Command1", "Text4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.direct ? "direct" : "server");
    GuiBench b;
    b.form.Text1.SetText("Петя"_ansi);
    if (c.direct) b.events.mnuInstant_Click();
    b.window.Sync();
    b.w()->show();
    b.w()->activateWindow();
    for (const bool back : {false, true}) {
      SCOPED_TRACE(back ? "Shift+Tab" : "Tab");
      b.Edit("Text1")->setFocus();
      QApplication::processEvents();
      QStringList order;
      for (qsizetype i = 0; i <= c.order.size(); ++i) {
        order << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), back ? Qt::Key_Backtab : Qt::Key_Tab,
                        back ? Qt::ShiftModifier : Qt::NoModifier);
        QApplication::processEvents();
      }
      QStringList expected = c.order;
      if (back) std::reverse(expected.begin() + 1, expected.end());
      expected << "Text1";
      EXPECT_EQ(order, expected);
    }
  }
}

// Typing a computer that begins a remembered one sends there and is remembered as typed; the
// remembered ones stay in the list.
TEST(MainWindowGui, TheRecipientBoxSendsToWhatWasTyped) {
  struct Case {
    const char* remembered;
    const char* typed;
    const char* host;  // where the line goes
    std::int32_t port;
    QStringList listed;  // the box's list afterwards
  };
  const Case cases[] = {
      {"pc-12", "pc-1", "pc-1", 3030, {"pc-1", "pc-12", "other"}},
      {"127.0.0.1:3032", "127.0.0.1", "127.0.0.1", 3030, {"127.0.0.1", "127.0.0.1:3032", "other"}},
      {"127.0.0.1", "127.0.0.1:3032", "127.0.0.1", 3032, {"127.0.0.1:3032", "127.0.0.1", "other"}},
      // one computer whatever the letter case: one entry, spelt as typed this time
      {"PC-12", "pc-12", "pc-12", 3030, {"pc-12", "other"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    GuiBench b;
    b.form.Text1.SetText("Петя"_ansi);
    b.events.mnuInstant_Click();
    b.form.address_list = {c.remembered, "other"};
    b.form.Combo2.ClearItems();
    b.form.Combo2.AddItem(c.remembered);
    b.form.Combo2.AddItem("other");
    b.form.Combo2.SetText("");
    b.window.Sync();
    b.w()->show();
    b.w()->activateWindow();
    auto* combo2 = b.w()->findChild<QComboBox*>("Combo2");
    ASSERT_NE(combo2, nullptr);
    combo2->setFocus();
    QApplication::processEvents();
    QTest::keyClicks(combo2->lineEdit(), QString::fromUtf8(c.typed));
    QTest::keyClick(combo2->lineEdit(), Qt::Key_Tab);
    QApplication::processEvents();
    b.window.Sync();
    EXPECT_EQ(combo2->currentText(), QString::fromUtf8(c.typed));
    EXPECT_EQ(b.form.address_list[0], c.typed);
    QStringList listed;
    for (int i = 0; i < combo2->count(); ++i) listed << combo2->itemText(i);
    EXPECT_EQ(listed, c.listed);

    b.SendLine("hi");
    ASSERT_EQ(b.fakes.udp.sent.size(), 1u);
    EXPECT_EQ(b.fakes.udp.sent[0].host, c.host);
    EXPECT_EQ(b.fakes.udp.sent[0].port, c.port);
  }
}

// A classmate found on the network, picked from the box's list: the box shows the name this
// computer reaches them by, not the row's text, and the line goes there. Picking the row that is
// already chosen (Down in the closed box, then Return in its list) makes the toolkit put the row's
// text back in the line without an index change; the reachable name must stand all the same.
TEST(MainWindowGui, AClassmatePickedFromTheListIsSentTo) {
  const struct {
    const char* way;
    std::function<void(QComboBox*)> pick;
  } ways[] = {
      {"the index set, as the keyboard or the list sets it",
       [](QComboBox* combo) { combo->setCurrentIndex(combo->count() - 1); }},
      {"Down in the closed box, then Return in its list",
       [](QComboBox* combo) {
         for (int row = 0; row < combo->count(); ++row) QTest::keyClick(combo, Qt::Key_Down);
         QApplication::processEvents();
         combo->showPopup();
         QApplication::processEvents();
         QTest::keyClick(combo->view(), Qt::Key_Return);
       }},
      {"picked from the list twice",
       [](QComboBox* combo) {
         for (int round = 0; round < 2; ++round) {
           combo->showPopup();
           QApplication::processEvents();
           combo->view()->setCurrentIndex(combo->model()->index(combo->count() - 1, 0));
           QTest::keyClick(combo->view(), Qt::Key_Return);
           QApplication::processEvents();
         }
       }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.way);
    GuiBench b;
    b.form.Text1.SetText("Петя"_ansi);
    b.events.mnuInstant_Click();
    b.fakes.udp.names["pc-12.local"] = {"127.0.0.1"};
    b.fakes.mdns.SetAvailable(true);
    b.fakes.mdns.Find(ServiceKind::kClassmate, testing::AnnouncedClassmate("Маша", "pc-12.local", "127.0.0.1", 3032));
    b.window.Sync();
    b.w()->show();
    b.w()->activateWindow();
    auto* combo2 = b.w()->findChild<QComboBox*>("Combo2");
    ASSERT_NE(combo2, nullptr);
    ASSERT_GE(combo2->count(), 1);
    EXPECT_EQ(combo2->itemText(combo2->count() - 1), "Маша (pc-12)");
    combo2->setFocus();
    QApplication::processEvents();
    way.pick(combo2);
    QApplication::processEvents();
    b.window.Sync();
    EXPECT_EQ(combo2->currentText(), "pc-12.local:3032");
    EXPECT_EQ(b.form.Combo2.Text(), "pc-12.local:3032");

    b.SendLine("hi");
    ASSERT_FALSE(b.form.address_list.empty());
    EXPECT_EQ(b.form.address_list[0], "pc-12.local:3032");
    ASSERT_EQ(b.fakes.udp.sent.size(), 1u);
    EXPECT_EQ(b.fakes.udp.sent[0].host, "pc-12.local");
    EXPECT_EQ(b.fakes.udp.sent[0].port, 3032);
  }
}

TEST(MainWindowGui, LowerCaseAgreesWithTheToolkitForEveryByte) {
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    const QChar c(static_cast<char16_t>(AnsiCodePoint(static_cast<unsigned char>(byte))));
    const int lower = AnsiByteFor(c.toLower().unicode());
    const char want = static_cast<char>(lower < 0 ? byte : lower);
    EXPECT_EQ(AnsiLower(static_cast<char>(byte)), want);
  }
}

}  // namespace
}  // namespace vel
