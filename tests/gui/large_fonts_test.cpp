// The window and the dialog at the desktop's font and at a large one: every caption whole, no
// control over another, the window as large as its contents need.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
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
      QToolBar* bar = w->findChild<QToolBar*>();
      for (QAction* a : bar->actions()) {
        if (a->isSeparator()) continue;
        EXPECT_TRUE(bar->widgetForAction(a)->isVisible()) << a->text().toStdString();
      }
      for (QAction* a : w->menuBar()->actions()) {
        const QRect r = w->menuBar()->actionGeometry(a);
        EXPECT_TRUE(!r.isEmpty() && w->menuBar()->rect().contains(r)) << a->text().toStdString();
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

}  // namespace
}  // namespace vel
