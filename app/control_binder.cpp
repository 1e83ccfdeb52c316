#include "control_binder.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include "icons.h"
#include "shell/event_dispatch.h"
#include "qt_text.h"

namespace vel {

QString AccessibleNameOf(const QString& caption) {
  QString name = caption;
  name.remove(QLatin1Char('&'));
  const qsizetype sentence = name.indexOf(QLatin1String(". "));
  if (sentence > 0) name.truncate(sentence);
  name = name.simplified();
  while (!name.isEmpty() && QStringLiteral("->:. ").contains(name.back())) name.chop(1);
  return name.trimmed();
}

ControlBinder::ControlBinder(Deliver deliver, EventDispatcher& events)
    : deliver_(std::move(deliver)), events_(events) {}

ControlBinder::~ControlBinder() {
  for (const Binding& b : bindings_) {
    if (b.control != nullptr && b.control->Listener() == this) b.control->Listen(nullptr);
  }
}

void ControlBinder::ControlChanged(const Control& control, ControlChange what) {
  const auto [first, last] = by_control_.equal_range(&control);
  for (auto at = first; at != last; ++at) {
    Binding& b = bindings_[at->second];
    if (!b.changed) ++changed_;
    b.changed = true;
    if (what == ControlChange::kSelection) b.selection_changed = true;
  }
}

void ControlBinder::ControlGone(const Control& control) {
  const auto [first, last] = by_control_.equal_range(&control);
  for (auto at = first; at != last; ++at) {
    Binding& b = bindings_[at->second];
    if (b.changed) --changed_;
    b.changed = false;
    b.control = nullptr;
  }
  by_control_.erase(&control);
}

void ControlBinder::Bind(const Control& c, QWidget* focus_target,
                         std::function<void(const Control&)> apply) {
  if (focus_target != nullptr) {
    const std::string index = c.Index() >= 0 ? std::to_string(c.Index()) : std::string();
    focus_target->setObjectName(QString::fromStdString(c.Name() + index));
  }
  c.Listen(this);
  by_control_.emplace(&c, bindings_.size());
  // a selection asked for before the widget existed is shown with it
  bindings_.push_back(Binding{&c, focus_target, std::move(apply), true, c.SelectionRevision() != 0});
  ++changed_;
}

void ControlBinder::LineEdit(Control& c, QLineEdit* edit) {
  Bind(c, edit, [edit](const Control& m) {
    if (m.MaxLength() != 0) edit->setMaxLength(static_cast<int>(m.MaxLength()));
    // the box shows exactly the text the core will store or send
    const QString text = ToQt(m.Text());
    if (edit->text() != text) {
      const int cursor = edit->cursorPosition();
      edit->setText(text);
      edit->setCursorPosition(cursor);
    }
    edit->setEnabled(m.Enabled());
    edit->setVisible(m.Visible());
  });
  // textChanged, not textEdited: a text set by an assistive tool or by code reaches the core as
  // much as a typed one; the core's own text coming back is no change
  QObject::connect(edit, &QLineEdit::textChanged, this, [this, &c](const QString& text) {
    if (syncing_) return;
    const std::string typed = FromQt(text);
    if (typed == c.Text()) return;
    deliver_([&] { events_.OnTextEdited(c, typed); });
  });
}

void ControlBinder::Combo(Control& c, QComboBox* combo) {
  if (c.Editable()) {
    // a line edit of its own: setEditable(true) would also build the drop-down list's view at
    // once, which the first window does not show
    combo->setLineEdit(new QLineEdit);
    combo->setInsertPolicy(QComboBox::NoInsert);
    // no completion: the line goes to what was typed ("pc-1" beside a remembered "pc-12"); the
    // remembered items stay in the box's list
    combo->setCompleter(nullptr);
  }
  Bind(c, combo, [combo](const Control& m) {
    const QSignalBlocker block(combo);
    bool same = combo->count() == static_cast<int>(m.Items().size());
    for (int i = 0; same && i < combo->count(); ++i) {
      same = combo->itemText(i) == ToQt(m.Items()[static_cast<std::size_t>(i)]);
    }
    if (!same) {
      combo->clear();
      for (const std::string& item : m.Items()) combo->addItem(ToQt(item));
    }
    if (combo->currentIndex() != m.ListIndex()) combo->setCurrentIndex(m.ListIndex());
    if (combo->isEditable() && combo->currentText() != ToQt(m.Text())) {
      combo->setEditText(ToQt(m.Text()));
    }
    combo->setEnabled(m.Enabled());
    combo->setVisible(m.Visible());
  });
  QObject::connect(combo, &QComboBox::currentIndexChanged, this, [this, &c](int index) {
    if (syncing_ || index == c.ListIndex()) return;
    deliver_([&] { events_.OnListIndexChosen(c, index); });
  });
  if (combo->isEditable()) {
    QObject::connect(combo, &QComboBox::editTextChanged, this, [this, &c, combo](const QString& text) {
      if (syncing_) return;
      // a row picked puts its text in the line first: the index change that follows carries the
      // choice, and the core may show something else for it
      const int row = combo->currentIndex();
      if (row >= 0 && row != c.ListIndex() && text == combo->itemText(row)) return;
      const std::string typed = FromQt(text);
      if (typed == c.Text()) return;
      deliver_([&] { events_.OnTextEdited(c, typed); });
    });
    // the row already chosen, picked again from the list: the toolkit puts the row's text back in
    // the line without an index change, so the choice is made again and the core's text for it (a
    // classmate's reachable name) stands
    QObject::connect(combo, &QComboBox::activated, this, [this, &c](int index) {
      if (syncing_ || index != c.ListIndex()) return;
      deliver_([&] { events_.OnListIndexChosen(c, index); });
    });
  }
}

void ControlBinder::Action(const Control& c, QAction* action) {
  Bind(c, nullptr, [action](const Control& m) {
    action->setText(ToQtCaption(m.Text()));
    action->setEnabled(m.Enabled());
    action->setVisible(m.Visible());
    if (m.Checked() != action->isChecked()) {
      action->setCheckable(true);
      action->setChecked(m.Checked());
    }
    if (m.Kind() == ControlKind::kToolButton) action->setIcon(PictureIcon(m.Picture()));
  });
}

void ControlBinder::Label(const Control& c, QLabel* label) {
  Bind(c, nullptr, [label](const Control& m) {
    label->setText(ToQt(m.Text()));
    label->setVisible(m.Visible());
  });
}

void ControlBinder::Group(const Control& c, QGroupBox* group) {
  Bind(c, nullptr, [group](const Control& m) { group->setTitle(ToQtCaption(m.Text())); });
}

void ControlBinder::Line(const Control& c, QFrame* line) {
  Bind(c, nullptr, [line](const Control& m) { line->setVisible(m.Visible()); });
}

void ControlBinder::Button(const Control& c, QPushButton* button, std::function<void()> clicked) {
  Bind(c, button, [button](const Control& m) {
    button->setText(ToQtCaption(m.Text()));
    button->setEnabled(m.Enabled());
    button->setVisible(m.Visible());
  });
  QObject::connect(button, &QPushButton::clicked, this,
                   [this, clicked = std::move(clicked)] { deliver_(clicked); });
}

void ControlBinder::CheckBox(Control& c, QCheckBox* box, std::function<void()> clicked) {
  Bind(c, box, [box](const Control& m) {
    box->setText(ToQtCaption(m.Text()));
    if (box->isChecked() != m.Checked()) box->setChecked(m.Checked());
    box->setEnabled(m.Enabled());
  });
  // toggled, not clicked: a tick by the keyboard, by an assistive tool's Toggle action or by code
  // is the user's tick all the same, with the click rules it brings
  QObject::connect(box, &QCheckBox::toggled, this, [this, &c, clicked = std::move(clicked)](bool checked) {
    if (syncing_ || checked == c.Checked()) return;
    deliver_([&] {
      events_.OnCheckBoxToggled(c, checked);
      clicked();
    });
  });
}

void ControlBinder::ListBox(Control& c, QListWidget* list) {
  Bind(c, list, [list](const Control& m) {
    const QSignalBlocker block(list);
    bool same = list->count() == static_cast<int>(m.Items().size());
    for (int i = 0; same && i < list->count(); ++i) {
      same = list->item(i)->text() == ToQt(m.Items()[static_cast<std::size_t>(i)]);
    }
    if (!same) {
      list->clear();
      for (const std::string& item : m.Items()) list->addItem(ToQt(item));
    }
    if (list->currentRow() != m.ListIndex()) list->setCurrentRow(m.ListIndex());
  });
  // A row is chosen when it is selected: the arrows, a click, code and an assistive tool's choice
  // select it. The focus coming in by Tab makes the first row current without selecting it:
  // passing through the list chooses nothing (a chosen room would empty a typed server name), and
  // the current row goes back to the core's, so the first Down reaches the first row.
  const auto chosen = [this, &c, list] {
    const QList<QListWidgetItem*> selected = list->selectedItems();
    const int row = selected.size() == 1 ? list->row(selected.front()) : -1;
    if (syncing_ || row < 0 || row == c.ListIndex()) return;
    deliver_([&] { events_.OnListIndexChosen(c, row); });
  };
  QObject::connect(list, &QListWidget::currentRowChanged, this, chosen);
  QObject::connect(list, &QListWidget::itemSelectionChanged, this, chosen);
  QObject::connect(list, &QListWidget::currentRowChanged, this, [this, &c, list](int row) {
    if (syncing_ || row < 0 || row == c.ListIndex() || list->item(row)->isSelected()) return;
    QTimer::singleShot(0, list, [&c, list] {
      const QSignalBlocker block(list);
      if (list->currentRow() >= 0 && !list->currentItem()->isSelected()) list->setCurrentRow(c.ListIndex());
    });
  });
}

void ControlBinder::NameFrom(const Control& label, const std::vector<QWidget*>& widgets, QLabel* label_widget) {
  if (label_widget != nullptr && !widgets.empty()) label_widget->setBuddy(widgets.front());
  Bind(label, nullptr, [widgets, label_widget](const Control& m) {
    const QString name = AccessibleNameOf(ToQt(m.Text()));
    for (QWidget* w : widgets) w->setAccessibleName(name);  // tells assistive tools of the change
    // some boxes (a combo box on Linux) are announced by their label relation, not their name
    if (label_widget != nullptr) label_widget->setAccessibleName(name);
  });
}

void ControlBinder::Sync() {
  // what the widgets signal while they are drawn from their controls is the core's own state
  const bool outer = !syncing_;
  syncing_ = true;
  // in the order of binding, as the window was built; a change told while a widget is drawn
  // marks its binding again, for this pass if it is still ahead or for the next Sync
  for (std::size_t i = 0; i < bindings_.size() && changed_ != 0; ++i) {
    Binding& b = bindings_[i];
    if (!b.changed) continue;
    b.changed = false;
    --changed_;
    b.apply(*b.control);
    if (b.selection_changed) {
      b.selection_changed = false;
      if (auto* edit = qobject_cast<QLineEdit*>(b.focus_target)) {
        edit->setSelection(static_cast<int>(b.control->SelStart()),
                           static_cast<int>(b.control->SelLength()));
      }
    }
  }
  if (outer) syncing_ = false;
}

QWidget* ControlBinder::FocusTarget(const Control* c) const {
  for (const Binding& b : bindings_) {
    if (b.control == c && b.focus_target != nullptr) return b.focus_target;
  }
  return nullptr;
}

}  // namespace vel
