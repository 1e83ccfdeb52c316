// The window and the dialog at the desktop's font and at a large one: every caption whole, no
// control over another, the window as large as its contents need.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QComboBox>
#include <QDialog>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QScreen>
#include <QScrollArea>
#include <QMenuBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>

#include <string>
#include <vector>

#include "gui/window_bench.h"
#include "main_window.h"
#include "settings_window.h"

namespace vel {
namespace {

std::string Describe(const QWidget* w) {
  QString text;
  if (auto* l = qobject_cast<const QLabel*>(w)) text = l->text();
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) text = b->text();
  return std::string(w->metaObject()->className()) + " " + w->objectName().toStdString() + " \"" +
         text.toStdString() + "\"";
}

// The captions and boxes of `top` that are on screen: each as large as its text needs, none over
// a sibling.
void ExpectWholeAndApart(QWidget* top) {
  std::vector<QWidget*> shown;
  for (QWidget* w : top->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(top) || w->window() != top) continue;
    if (w->parentWidget() != nullptr && w->parentWidget()->inherits("QStatusBar")) continue;
    const bool caption = qobject_cast<QLabel*>(w) != nullptr || qobject_cast<QAbstractButton*>(w) != nullptr ||
                         qobject_cast<QLineEdit*>(w) != nullptr || qobject_cast<QComboBox*>(w) != nullptr;
    if (!caption || w->parentWidget()->inherits("QComboBox")) continue;
    shown.push_back(w);
    const auto* label = qobject_cast<QLabel*>(w);
    if (label != nullptr && label->wordWrap()) {
      // a wrapped caption needs the height of its lines at its width
      EXPECT_GE(w->height(), label->heightForWidth(w->width())) << Describe(w);
      continue;
    }
    const QSize need = w->minimumSizeHint().isValid() ? w->minimumSizeHint() : w->sizeHint();
    EXPECT_GE(w->width(), need.width()) << Describe(w);
    EXPECT_GE(w->height(), need.height()) << Describe(w);
  }
  for (std::size_t i = 0; i < shown.size(); ++i) {
    for (std::size_t j = i + 1; j < shown.size(); ++j) {
      if (shown[i]->parentWidget() != shown[j]->parentWidget()) continue;
      EXPECT_FALSE(shown[i]->geometry().intersects(shown[j]->geometry()))
          << Describe(shown[i]) << " over " << Describe(shown[j]);
    }
  }
}

TEST(LargeFontsGui, EveryTextWholeAndTheWindowAsLargeAsItNeeds) {
  const QFont desktop = QApplication::font();
  for (const double points : {desktop.pointSizeF(), 16.0, 20.0}) {
    SCOPED_TRACE(points);
    QFont font = desktop;
    font.setPointSizeF(points);
    QApplication::setFont(font);
    {
      testing::WindowBench b;
      QMainWindow* w = b.window.widget();
      w->show();
      QApplication::processEvents();
      EXPECT_GE(w->width(), w->minimumSizeHint().width());
      EXPECT_GE(w->height(), w->minimumSizeHint().height());
      // a screen narrower than the window needs keeps it narrower; what does not fit then is
      // behind the toolbar's and the menu bar's extension buttons
      const bool narrowed = w->width() < w->maximumWidth();
      const auto* more_buttons = w->findChild<QWidget*>(QStringLiteral("qt_toolbar_ext_button"));
      const auto* more_menus = w->findChild<QWidget*>(QStringLiteral("qt_menubar_ext_button"));
      QToolBar* bar = w->findChild<QToolBar*>();
      for (QAction* a : bar->actions()) {
        if (a->isSeparator()) continue;
        EXPECT_TRUE(bar->widgetForAction(a)->isVisible() || (narrowed && more_buttons->isVisible()))
            << a->text().toStdString();
      }
      for (QAction* a : w->menuBar()->actions()) {
        const QRect r = w->menuBar()->actionGeometry(a);
        EXPECT_TRUE((!r.isEmpty() && w->menuBar()->rect().contains(r)) || (narrowed && more_menus->isVisible()))
            << a->text().toStdString();
      }
      ExpectWholeAndApart(w);

      b.events.Toolbar1_ButtonClick(kSettingsButton);
      b.window.Sync();
      ASSERT_NE(b.window.settings(), nullptr);
      QDialog* d = b.window.settings()->widget();
      auto* tabs = d->findChild<QTabWidget*>();
      for (int i = 0; i < tabs->count(); ++i) {
        SCOPED_TRACE(tabs->tabText(i).toStdString());
        tabs->setCurrentIndex(i);
        QApplication::processEvents();
        EXPECT_GE(d->width(), d->minimumSizeHint().width());
        EXPECT_GE(d->height(), d->minimumSizeHint().height());
        ExpectWholeAndApart(d);
      }
    }
    QApplication::processEvents();
  }
  QApplication::setFont(desktop);
}

std::string Show(const QRect& r) {
  return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.x()) + "+" +
         std::to_string(r.y());
}

// Waits until the window manager has framed `w` (its frame then differs from its inside).
void WaitForFrame(QWidget* w) {
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  EXPECT_TRUE(QTest::qWaitFor([w] { return w->frameGeometry() != w->geometry(); }, 10000)) << "no frame";
}

// Whether `c` is wholly in sight in its window once its scroll area (if any) brought it there.
bool BroughtIntoSight(QWidget* c) {
  QScrollArea* area = nullptr;
  for (QWidget* up = c->parentWidget(); up != nullptr && area == nullptr; up = up->parentWidget()) {
    area = qobject_cast<QScrollArea*>(up);
  }
  QApplication::processEvents();
  if (area != nullptr) {
    // the whole box, where the focus moving there would show only its text cursor
    const QPoint centre = c->mapTo(area->widget(), c->rect().center());
    area->ensureVisible(centre.x(), centre.y(), c->width() / 2 + 1, c->height() / 2 + 1);
  }
  QApplication::processEvents();
  return c->visibleRegion().boundingRect() == c->rect();
}

// On a real screen of 1366x768 under a window manager, at QT_FONT_DPI 144 and 192 (ctest runs it so
// through tests/gui/with_window_manager.sh): the window and the settings dialog, frames included,
// fit the screen's free area, nothing squeezed, and every control of every page can be brought
// into sight, "ОК" always in it.
TEST(ScreenFitGui, TheWindowAndTheDialogFitTheScreen) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs a screen and a window manager";
  testing::WindowBench b;
  QMainWindow* w = b.window.widget();
  w->show();
  WaitForFrame(w);
  const QRect area = w->screen()->availableGeometry();
  EXPECT_TRUE(area.contains(w->frameGeometry())) << Show(w->frameGeometry()) << " in " << Show(area);
  EXPECT_LE(w->minimumHeight(), area.height());
  ExpectWholeAndApart(w);

  b.events.Toolbar1_ButtonClick(kSettingsButton);
  b.window.Sync();
  ASSERT_NE(b.window.settings(), nullptr);
  QDialog* d = b.window.settings()->widget();
  WaitForFrame(d);
  // a frame the window manager built around a place chosen before it was known is put back
  EXPECT_TRUE(QTest::qWaitFor([&] { return area.contains(d->frameGeometry()); }, 10000))
      << Show(d->frameGeometry()) << " in " << Show(area);
  auto* tabs = d->findChild<QTabWidget*>();
  for (int i = 0; i < tabs->count(); ++i) {
    SCOPED_TRACE(tabs->tabText(i).toStdString());
    tabs->setCurrentIndex(i);
    QApplication::processEvents();
    for (QWidget* c : tabs->widget(i)->findChildren<QWidget*>()) {
      const bool control = qobject_cast<QAbstractButton*>(c) != nullptr || qobject_cast<QLineEdit*>(c) != nullptr ||
                           qobject_cast<QComboBox*>(c) != nullptr;
      if (!control || !c->isVisibleTo(d) || c->parentWidget()->inherits("QComboBox")) continue;
      EXPECT_TRUE(BroughtIntoSight(c)) << Describe(c) << " shows " << Show(c->visibleRegion().boundingRect())
                                       << " of " << Show(c->rect());
    }
    auto* ok = d->findChild<QAbstractButton*>("cmdOK");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->visibleRegion().boundingRect(), ok->rect());
    EXPECT_TRUE(area.contains(QRect(ok->mapToGlobal(QPoint(0, 0)), ok->size())));
  }
}

}  // namespace
}  // namespace vel
