#include "on_screen.h"

#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QWidget>

#include <memory>

#include "event_hook.h"

namespace vel {

QRect PlaceWithin(QSize size, QMargins frame, QRect anchor, QRect area) {
  QRect outer(QPoint(0, 0), size.grownBy(frame));
  outer.moveCenter(anchor.center());
  if (outer.right() > area.right()) outer.moveRight(area.right());
  if (outer.bottom() > area.bottom()) outer.moveBottom(area.bottom());
  if (outer.left() < area.left()) outer.moveLeft(area.left());
  if (outer.top() < area.top()) outer.moveTop(area.top());
  return outer;
}

void PlaceOnScreen(QWidget* window, const QWidget* anchor) {
  if (window == nullptr || anchor == nullptr || anchor->screen() == nullptr) return;
  if (!window->testAttribute(Qt::WA_Resized)) window->adjustSize();
  const QRect inside = anchor->geometry();
  const QRect outer = anchor->frameGeometry();
  const QMargins frame(inside.left() - outer.left(), inside.top() - outer.top(),
                       outer.right() - inside.right(), outer.bottom() - inside.bottom());
  QPoint at = PlaceWithin(window->size(), frame, outer, anchor->screen()->availableGeometry()).topLeft();
  // move() places the frame's top left corner, as far as the window knows its frame: one already
  // made but not yet framed by the window system (a box in its show event) takes the point for its
  // inside, and the window system then builds the frame around that inside.
  if (window->testAttribute(Qt::WA_WState_Created) && window->frameGeometry() == window->geometry()) {
    at += QPoint(frame.left(), frame.top());
  }
  window->move(at);
}

void SettleOnScreen(QWidget* window) {
  auto pending = std::make_shared<bool>(false);
  EventHook::Install(window, [window, pending](QEvent* event) {
    if (event->type() == QEvent::Show) {
      *pending = true;
    } else if (*pending && (event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
               window->frameGeometry() != window->geometry()) {
      *pending = false;
      const QWidget* anchor = window->parentWidget();
      if (anchor != nullptr && anchor->screen() != nullptr &&
          !anchor->screen()->availableGeometry().contains(window->frameGeometry())) {
        PlaceOnScreen(window, anchor);
      }
    }
    return false;
  });
}

QSize ScreenRoom(const QWidget* window) {
  const QScreen* screen = window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
  QSize frame = window->frameGeometry().size() - window->geometry().size();
  // a title bar and borders not drawn yet: as tall and wide as the usual desktops draw them
  if (frame.isEmpty()) frame = QSize(10, 34);
  return (screen->availableGeometry().size() - frame).expandedTo(QSize(1, 1));
}

QScrollArea* ScrollingHolder(QWidget* content) {
  auto* holder = new QScrollArea;
  holder->setFrameShape(QFrame::NoFrame);
  holder->setWidgetResizable(true);
  holder->setFocusPolicy(Qt::NoFocus);  // Tab goes to the controls, which it scrolls into sight
  holder->viewport()->setAutoFillBackground(false);
  content->setAutoFillBackground(false);
  holder->setWidget(content);
  return holder;
}

}  // namespace vel
