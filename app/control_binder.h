#pragma once
// Binds Qt widgets to the core's controls: each bound control tells the binder when it changes,
// and after each event the core handled the widgets of the controls that told are redrawn from
// them; what the user does to a widget goes to the core as an event.

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "form/change_listener.h"
#include "form/controls.h"

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QWidget;

namespace vel {

class EventDispatcher;

// The name a screen reader announces for a control from the caption of the label before it: the
// caption without the dashes, arrows and colon that point at the control, its blanks single, and
// only its first sentence ("Чёрный список. Сообщения от ..." names the box "Чёрный список").
QString AccessibleNameOf(const QString& caption);

// The binder listens to every control it binds (each control has one listener) until it is
// destroyed; it must go before the widgets it draws, and a control that goes first is dropped.
class ControlBinder : public QObject, private ControlListener {
 public:
  // Runs a core entry point for a user event, then redraws.
  using Deliver = std::function<void(const std::function<void()>&)>;
  // What the user does to a widget reaches the core through `events`, inside `deliver`.
  ControlBinder(Deliver deliver, EventDispatcher& events);
  ~ControlBinder() override;
  ControlBinder(const ControlBinder&) = delete;
  ControlBinder& operator=(const ControlBinder&) = delete;

  // Any widget: `apply` redraws it from its control. A widget that can take the focus is named
  // after its control.
  void Bind(const Control& c, QWidget* focus_target, std::function<void(const Control&)> apply);
  void LineEdit(Control& c, QLineEdit* edit);
  void Combo(Control& c, QComboBox* combo);
  void Action(const Control& c, QAction* action);
  void Label(const Control& c, QLabel* label);
  void Group(const Control& c, QGroupBox* group);
  void Line(const Control& c, QFrame* line);
  // `clicked` runs in the core when the user presses the button.
  void Button(const Control& c, QPushButton* button, std::function<void()> clicked);
  // The box's new state goes to the control first, then `clicked` runs in the core, whatever ticked
  // the box.
  void CheckBox(Control& c, QCheckBox* box, std::function<void()> clicked);
  void ListBox(Control& c, QListWidget* list);
  // The widgets take their accessible name from the caption of `label` and follow it when it
  // changes; the first one becomes the label's buddy if `label_widget` is given, and the label
  // is announced by the same name.
  void NameFrom(const Control& label, const std::vector<QWidget*>& widgets, QLabel* label_widget = nullptr);

  // Redraws the widgets of the controls that changed since the last call.
  void Sync();
  // The widget bound to `c` that takes the keyboard focus, if any.
  QWidget* FocusTarget(const Control* c) const;

 private:
  struct Binding {
    const Control* control;  // null once the control is gone
    QWidget* focus_target = nullptr;
    std::function<void(const Control&)> apply;
    bool changed = true;  // the widget is drawn at the first Sync
    bool selection_changed = false;
  };

  void ControlChanged(const Control& control, ControlChange what) override;
  void ControlGone(const Control& control) override;

  Deliver deliver_;
  EventDispatcher& events_;
  std::vector<Binding> bindings_;
  std::unordered_multimap<const Control*, std::size_t> by_control_;  // into bindings_
  std::size_t changed_ = 0;  // bindings waiting for the next Sync
  bool syncing_ = false;
};

}  // namespace vel
