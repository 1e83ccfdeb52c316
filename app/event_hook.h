#pragma once
// EventHook: a function that sees every event of one widget before the widget does, installed
// where the widget is built. It returns true to swallow the event. The hook is the widget's child
// and goes with it; a disarmed hook lets every event through, for owners that go before their
// widgets.

#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QObject>

#include <functional>
#include <utility>

namespace vel {

class EventHook : public QObject {
 public:
  using Hook = std::function<bool(QEvent*)>;

  static EventHook* Install(QObject* widget, Hook hook) {
    auto* installed = new EventHook(widget, std::move(hook));
    widget->installEventFilter(installed);
    return installed;
  }

  void Disarm() { armed_ = false; }

 protected:
  bool eventFilter(QObject*, QEvent* event) override { return armed_ && hook_(event); }

 private:
  EventHook(QObject* widget, Hook hook) : QObject(widget), hook_(std::move(hook)) {}

  Hook hook_;
  bool armed_ = true;
};

// Focus changes as the user sees them: a box whose list pops up keeps the focus.
inline bool GotFocus(const QEvent* event) {
  return event->type() == QEvent::FocusIn &&
         static_cast<const QFocusEvent*>(event)->reason() != Qt::PopupFocusReason;
}

inline bool LostFocus(const QEvent* event) {
  return event->type() == QEvent::FocusOut &&
         static_cast<const QFocusEvent*>(event)->reason() != Qt::PopupFocusReason;
}

// The key press of an event, or null for any other event.
inline const QKeyEvent* KeyPress(const QEvent* event) {
  return event->type() == QEvent::KeyPress ? static_cast<const QKeyEvent*>(event) : nullptr;
}

// A key press that types a character; Tab, Shift+Tab, Enter and Escape carry a control
// character as their text and type nothing.
inline bool TypesCharacter(const QKeyEvent& key) { return !key.text().isEmpty() && key.text()[0].isPrint(); }

inline bool IsEnter(const QKeyEvent& key) { return key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter; }

}  // namespace vel
