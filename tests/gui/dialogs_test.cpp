// The program's message and input boxes: over the main window and wholly on its screen.

#include "qt_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QInputDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QRect>
#include <QScreen>
#include <QTimer>

#include <functional>

namespace vel {
namespace {

// Runs `open` (which blocks in the box's own loop) and, from inside that loop, records the outer
// rectangle of the first box of type Box that is shown, then closes it.
template <typename Box>
QRect ShownAt(const std::function<void()>& open) {
  QRect seen;
  const QDeadlineTimer deadline(30000);
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<Box*>(w);
      if (box != nullptr && box->isVisible()) {
        seen = box->frameGeometry();
        box->reject();
        return;
      }
    }
    if (deadline.hasExpired()) {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
    }
  });
  poll.start();
  open();
  poll.stop();
  return seen;
}

TEST(DialogsGui, BoxesOpenWhollyOnTheScreenWhereverTheMainWindowIs) {
  QMainWindow main;
  main.resize(443, 506);
  main.show();
  QtDialogs dialogs(&main);
  const QRect area = main.screen()->availableGeometry();
  // a long text (words, as the program's texts are) makes the box wider than the main window
  std::string long_text;
  for (int i = 0; i < 40; ++i) long_text += "word ";
  for (const QPoint at : {area.topLeft(), QPoint(area.right() - main.width(), area.bottom() - main.height()),
                          QPoint(area.left() - 200, area.top() - 300)}) {
    SCOPED_TRACE(testing::Message() << "main window at " << at.x() << "," << at.y());
    main.move(at);
    // under a window manager the main window's frame comes a moment after it is moved
    const QDeadlineTimer framed(5000);
    do {
      QApplication::processEvents(QEventLoop::AllEvents, 50);
    } while (QGuiApplication::platformName() == QLatin1String("xcb") && main.frameGeometry() == main.geometry() &&
             !framed.hasExpired());
    const QRect message = ShownAt<QMessageBox>([&] {
      dialogs.MessageBox(long_text, "", MessageIcon::kQuestion, MessageButtons::kYesNo);
    });
    ASSERT_TRUE(message.isValid());
    EXPECT_TRUE(area.contains(message)) << message.x() << "," << message.y() << " " << message.width();
    const QRect input = ShownAt<QInputDialog>([&] { dialogs.InputBox("Имя?", "", "Маша"); });
    ASSERT_TRUE(input.isValid());
    EXPECT_TRUE(area.contains(input)) << input.x() << "," << input.y();
  }
}

}  // namespace
}  // namespace vel
