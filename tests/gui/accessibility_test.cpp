// The main window and the dialog as assistive technology sees them through the toolkit's
// accessibility interfaces: names, announced changes, and a run by the keyboard alone.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QGuiApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDialog>
#include <QLabel>
#include <QTabBar>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gui/window_bench.h"
#include "main_window.h"
#include "qt_text.h"
#include "settings_window.h"
#include "text/ansi.h"

namespace vel {
namespace {

// What the toolkit tells assistive technology, recorded while a recorder lives.
struct Announcements {
  struct Heard {
    QObject* object;
    QAccessible::Event type;
    QString text;  // inserted text, or the new name or value
  };
  Announcements() {
    current = this;
    previous = QAccessible::installUpdateHandler(&Record);
    QAccessible::setActive(true);
  }
  ~Announcements() {
    QAccessible::installUpdateHandler(previous);
    current = nullptr;
  }
  Announcements(const Announcements&) = delete;
  Announcements& operator=(const Announcements&) = delete;

  static void Record(QAccessibleEvent* event) {
    if (current == nullptr) return;
    Heard h{event->object(), event->type(), {}};
    if (event->type() == QAccessible::TextInserted) {
      h.text = static_cast<QAccessibleTextInsertEvent*>(event)->textInserted();
    } else if (event->type() == QAccessible::ValueChanged) {
      h.text = static_cast<QAccessibleValueChangeEvent*>(event)->value().toString();
    } else if (event->type() == QAccessible::NameChanged && event->accessibleInterface() != nullptr) {
      h.text = event->accessibleInterface()->text(QAccessible::Name);
    }
    current->heard.push_back(h);
  }
  QStringList Of(const QObject* object, QAccessible::Event type) const {
    QStringList texts;
    for (const Heard& h : heard) {
      if (h.object == object && h.type == type) texts << h.text;
    }
    return texts;
  }

  std::vector<Heard> heard;
  QAccessible::UpdateHandler previous = nullptr;
  static inline Announcements* current = nullptr;
};

// The name a screen reader says: the control's own, or for a box that has none of its own but
// its current text (a combo box on Linux), the name of the label it is labelled by.
QString NameOf(QObject* widget) {
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(widget);
  if (a == nullptr) return QString();
  if (qobject_cast<QComboBox*>(widget) != nullptr) {
    const auto labels = a->relations(QAccessible::Label);
    return labels.isEmpty() ? QString() : labels.front().first->text(QAccessible::Name);
  }
  return a->text(QAccessible::Name);
}

struct Bench : testing::WindowBench {
  QMainWindow* w() { return window.widget(); }
  QDialog* OpenDialog() {
    events.Toolbar1_ButtonClick(kSettingsButton);
    window.Sync();
    return window.settings() != nullptr ? window.settings()->widget() : nullptr;
  }
};

// Every control that takes the focus, in the window and in each tab of the dialog, has a name;
// the inputs are named after the label before them.
TEST(AccessibilityGui, EveryFocusableControlHasItsName) {
  Bench b;
  QDialog* dialog = b.OpenDialog();
  ASSERT_NE(dialog, nullptr);
  for (QWidget* top : {static_cast<QWidget*>(b.w()), static_cast<QWidget*>(dialog)}) {
    for (QWidget* widget : top->findChildren<QWidget*>()) {
      if (widget->focusPolicy() == Qt::NoFocus || widget->focusProxy() != nullptr) continue;
      if (widget->window() != top) continue;  // a combo box's drop-down list
      if (widget->isHidden()) continue;       // the recipient box of the other mode
      if (qobject_cast<QLineEdit*>(widget) != nullptr && qobject_cast<QComboBox*>(widget->parent()) != nullptr) {
        continue;  // the editable box's own line, named through the box
      }
      SCOPED_TRACE(widget->metaObject()->className() + (" " + widget->objectName().toStdString()));
      EXPECT_FALSE(NameOf(widget).trimmed().isEmpty());
    }
  }
  const std::map<QString, QString> named = {
      {"Text1", "Введите своё имя"},        {"Combo1", "Кому послать сообщение"},
      {"Text3", "Напишите сюда вашу фразу"},
      {"Text4", "Это весь ваш разговор"},   {"Command1", "Послать"},
  };
  for (const auto& [object, name] : named) {
    EXPECT_EQ(NameOf(b.w()->findChild<QWidget*>(object)), name) << object.toStdString();
  }
  const std::map<QString, QString> in_dialog = {
      {"SerName", "Имя сервера"}, {"SerPort", "Порт сервера"},      {"Text5", "Порт быстрых сообщений"},
      {"Text6", "Чёрный список"}, {"List1", "Чёрный список"},       {"Text3", "При получении сообщений"},
      {"Text4", "При написании сообщения"}, {"Text1", "Пишите мне"}, {"Check1", "Проигрывать стандартный звук Windows"},
      {"cmdOK", "ОК"},
  };
  for (const auto& [object, name] : in_dialog) {
    EXPECT_EQ(NameOf(dialog->findChild<QWidget*>(object)), name) << object.toStdString();
  }
  QStringList tools;
  for (QAction* a : b.w()->findChild<QToolBar*>()->actions()) {
    if (!a->isSeparator()) tools << NameOf(b.w()->findChild<QToolBar*>()->widgetForAction(a));
  }
  EXPECT_EQ(tools, QStringList({"Послать", "Соединить", "Отсоединить", "Настройки", "Свернуть"}));
  QStringList tabs;
  QAccessibleInterface* tab_bar = QAccessible::queryAccessibleInterface(dialog->findChild<QTabBar*>());
  for (int i = 0; i < tab_bar->childCount(); ++i) tabs << tab_bar->child(i)->text(QAccessible::Name);
  EXPECT_TRUE(tabs.contains("Сеть")) << tabs.join(',').toStdString();
  EXPECT_EQ(NameOf(b.w()->findChild<QProgressBar*>()), "Отправка сообщения");
  EXPECT_EQ(NameOf(b.w()->statusBar()), "Строка состояния");

  // the recipient boxes follow the mode's caption
  b.events.mnuInstant_Click();
  b.window.Sync();
  EXPECT_EQ(NameOf(b.w()->findChild<QWidget*>("Combo2")), "Сетевое имя получателя");
}

// Arrivals, the status text and the send progress are told to assistive technology as they change.
TEST(AccessibilityGui, ChangesAreAnnounced) {
  Bench b;
  // the bridge to the accessibility bus comes up from the event loop
  QAccessible::setActive(true);
  // only a run under the accessibility bus waits for it
  QDeadlineTimer deadline(std::chrono::seconds(qEnvironmentVariableIsSet("CHATWICK_ACCESSIBILITY_BUS") ? 20 : 0));
  while (!QAccessible::isActive() && !deadline.hasExpired()) QTest::qWait(20);
  if (!QAccessible::isActive()) {
    // under the accessibility bus the bridge must come up
    EXPECT_FALSE(qEnvironmentVariableIsSet("CHATWICK_ACCESSIBILITY_BUS"));
    GTEST_SKIP() << "no accessibility bridge on the platform " << QGuiApplication::platformName().toStdString();
  }
  b.w()->show();
  Announcements heard;
  auto* view = b.w()->findChild<QPlainTextEdit*>("Text4");
  b.form.Text4.Append("Петя: привет"_ansi);
  b.window.Sync();
  b.form.Text4.Append("Маша: здравствуй"_ansi);
  b.window.Sync();
  const QString inserted = heard.Of(view, QAccessible::TextInserted).join(QString());
  EXPECT_TRUE(inserted.contains("Петя: привет")) << inserted.toStdString();
  EXPECT_TRUE(inserted.contains("Маша: здравствуй")) << inserted.toStdString();

  b.form.SBar.SetText("Соединение установлено."_ansi);
  b.window.Sync();
  QLabel* status = nullptr;
  for (QLabel* l : b.w()->statusBar()->findChildren<QLabel*>()) {
    if (l->text() == "Соединение установлено.") status = l;
  }
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(heard.Of(status, QAccessible::NameChanged).contains("Соединение установлено."));

  b.form.ProBar.SetValue(40);
  b.window.Sync();
  EXPECT_TRUE(heard.Of(b.w()->findChild<QProgressBar*>(), QAccessible::ValueChanged).contains("40"));
}

}  // namespace
}  // namespace vel

namespace vel {
namespace {

// Without a mouse: the toolbar's settings by its shortcut, the tabs by Ctrl+Tab, a box by Tab and
// the space bar, "ОК" by Enter; Escape closes the dialog as its close box does.
TEST(AccessibilityGui, TheKeyboardAloneReachesTheDialog) {
  Bench b;
  b.w()->show();
  b.w()->activateWindow();
  QApplication::setActiveWindow(b.w());
  QTest::keyClick(b.w(), Qt::Key_O, Qt::ControlModifier);
  QDialog* d = b.window.settings() != nullptr ? b.window.settings()->widget() : nullptr;
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(d->isVisible());
  QApplication::setActiveWindow(d);
  auto* tabs = d->findChild<QTabWidget*>();
  tabs->setFocus();
  for (int i = 0; i < 5; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(tabs->currentIndex(), 5);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), d->findChild<QCheckBox*>("Check4"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(b.window.settings(), nullptr);
  EXPECT_EQ(b.form.settings.AllowClose, 1);

  QApplication::setActiveWindow(b.w());  // as the window system does when the dialog goes
  // Alt alone reaches the menu bar
  QTest::keyPress(b.w(), Qt::Key_Alt, Qt::AltModifier);
  QTest::keyRelease(b.w(), Qt::Key_Alt, Qt::NoModifier);
  EXPECT_NE(b.w()->menuBar()->activeAction(), nullptr);
  QTest::keyClick(b.w(), Qt::Key_Escape);
  QTest::keyClick(b.w(), Qt::Key_O, Qt::ControlModifier);
  ASSERT_NE(b.window.settings(), nullptr);
  QTest::keyClick(b.window.settings()->widget(), Qt::Key_Escape);
  EXPECT_EQ(b.window.settings(), nullptr);
}

// Tab leads through the network tab and the controls below it in the order they stand.
TEST(AccessibilityGui, TabFollowsTheDialogsVisualOrder) {
  Bench b;
  b.w()->show();
  QDialog* d = b.OpenDialog();
  ASSERT_NE(d, nullptr);
  QApplication::setActiveWindow(d);
  auto* tabs = d->findChild<QTabWidget*>();
  tabs->setCurrentIndex(1);
  d->findChild<QTabBar*>()->setFocus();
  QStringList order;
  const QStringList visual_order({"SerName", "CommandFind", "SerPort", "Text5", "ListRooms", "CheckShowToNeighbours",
                                  "Text6", "Command1", "Command2", "List1", "Text1", "Text2", "cmdOK",
                                  "qt_tabwidget_tabbar"});
  for (int i = 0; i < visual_order.size() && QApplication::focusWidget() != nullptr; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    order << QApplication::focusWidget()->objectName();
  }
  EXPECT_EQ(order, visual_order)
      << order.join(',').toStdString();  // and back to the tab bar
}

}  // namespace
}  // namespace vel
