#include "main_window.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QFocusEvent>
#include <QResizeEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionMenuItem>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <QGuiApplication>

#include "on_screen.h"
#include "control_binder.h"
#include "conversation_widget.h"
#include "event_hook.h"
#include "icons.h"
#include "settings_window.h"
#include "qt_text.h"
#include "history_window.h"

namespace vel {

namespace {

// The status text: as wide as the status bar gives it, and as tall as its text needs at that
// width. (A plain word-wrapping label asks for the height of some narrower shape of its own, and
// the status bar takes that height from the conversation.)
// The bar sets its height from its texts' heights when it lays them out; it lays them out again
// when one of them needs another height, and the window then fits itself around the bar.
class StatusBar : public QStatusBar {
 public:
  explicit StatusBar(std::function<void()> reformatted) : reformatted_(std::move(reformatted)) {}
  void Reformat() {
    reformat();
    updateGeometry();
    reformatted_();
  }

 private:
  std::function<void()> reformatted_;
};

class StatusText : public QLabel {
 public:
  QSize sizeHint() const override {
    const QSize natural = QLabel::sizeHint();
    return {natural.width(), width() > 1 ? std::max(heightForWidth(width()), minimumSizeHint().height())
                                         : natural.height()};
  }
  QSize minimumSizeHint() const override { return {1, fontMetrics().height()}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    if (heightForWidth(width()) == height()) return;
    updateGeometry();
    // the width it had when the bar took its height may have been a guess from before the window
    // was laid out (only a new width asks again, so the two never chase each other)
    auto* bar = dynamic_cast<StatusBar*>(parentWidget());
    if (bar != nullptr && bar->isVisible() && event->oldSize().width() != width()) {
      QMetaObject::invokeMethod(bar, [bar] { bar->Reformat(); }, Qt::QueuedConnection);
    }
  }
};

// The most of the conversation handed to the widget in one pass of the event loop.
constexpr std::size_t kConversationSlice = 512 * 1024;

// The window's outer size at design time, in pixels.
constexpr int kDesignWidthPixels = kDesignWidth / kTwipsPerPixel;
constexpr int kDesignHeightPixels = kDesignHeight / kTwipsPerPixel;
// The design height counts the title bar, which the window system adds around the client area.
constexpr int kTitleBarAllowance = 30;

// The width the menu bar needs to show every menu title in one row; its own size hint counts only
// the titles that fit the current width.
int MenuBarWidth(QMenuBar* bar) {
  const QStyle* style = bar->style();
  const QFontMetrics fm(bar->font());
  // the bar keeps room for its overflow button while it lays out the titles
  int width = 2 * (style->pixelMetric(QStyle::PM_MenuBarHMargin, nullptr, bar) +
                   style->pixelMetric(QStyle::PM_MenuBarPanelWidth, nullptr, bar)) +
              style->pixelMetric(QStyle::PM_ToolBarExtensionExtent, nullptr, bar);
  const int spacing = style->pixelMetric(QStyle::PM_MenuBarItemSpacing, nullptr, bar);
  for (QAction* action : bar->actions()) {
    QStyleOptionMenuItem option;
    option.initFrom(bar);
    option.text = action->text();
    option.menuItemType = QStyleOptionMenuItem::Normal;
    const QSize text(fm.horizontalAdvance(action->text()), fm.height());
    width += style->sizeFromContents(QStyle::CT_MenuBarItem, &option, text, bar).width() + spacing;
  }
  return width;
}

// The outer width a window needs for the window system to show `caption` whole in its title bar.
// The title is drawn by the window manager in a font of its own: the desktop's title font where
// the desktop names one, and never taken smaller than 12 points bold, the size most window managers
// draw titles in by default. Beside the text: the program's icon and three title buttons, about a
// title's height each, and the margins between them.
// The title is measured in `font`, the window's own font, whose face is loaded by then, scaled to
// the title's size and widened by what a bold face adds (an eighth in the usual sans faces, where
// bold letters are 5-12 % wider): loading a bold face only to measure a title would map one more
// font file and cost a millisecond at every start.
int CaptionWidth(const QString& caption, const QFont& font) {
  const QFont title = QFontDatabase::systemFont(QFontDatabase::TitleFont);
  const qreal title_points = std::max<qreal>(12, title.pointSizeF());
  const QFontInfo shown(font);
  const qreal scale = title_points / (shown.pointSizeF() > 0 ? shown.pointSizeF() : title_points);
  const QFontMetricsF fm(font);
  constexpr qreal kBoldWidening = 1.125;
  const qreal text = fm.horizontalAdvance(caption) * scale * kBoldWidening;
  const qreal height = fm.height() * scale;
  return static_cast<int>(std::ceil(text + 5 * (height + 8)));
}

}  // namespace

MainWindow::MainWindow() : window_(std::make_unique<QMainWindow>()) {
  EventHook::Install(window_.get(), [this](QEvent* event) {
    if (listener_ == nullptr) return false;
    if (event->type() == QEvent::Close) {
      bool accepted = false;
      Deliver([&] { accepted = listener_->OnCloseRequest(); });
      if (accepted) {
        close_accepted_ = true;
        event->accept();
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
      } else {
        event->ignore();
      }
      return true;
    }
    if (event->type() == QEvent::WindowStateChange) Deliver([this] { listener_->OnResize(); });
    return false;
  });
}

MainWindow::~MainWindow() {
  if (form_ != nullptr && form_->Text4.Listener() == this) form_->Text4.Listen(nullptr);
}

void MainWindow::ConversationAdded(const ConversationView& view, std::size_t) {
  conversation_told_ = view.Text().size();
}

void MainWindow::ConversationReplaced(const ConversationView& view) {
  conversation_replaced_ = true;
  conversation_told_ = view.Text().size();
  notes_told_ = view.Notes().size();
}

void MainWindow::ConversationNoted(const ConversationView& view) { notes_told_ = view.Notes().size(); }

// The form goes with its view: nothing more is drawn from it, and no event reaches it.
void MainWindow::ConversationGone(const ConversationView&) { form_ = nullptr; }

void MainWindow::RequestSync() {
  if (sync_posted_) return;
  sync_posted_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        sync_posted_ = false;
        Sync();
      },
      Qt::QueuedConnection);
}

void MainWindow::Deliver(const std::function<void()>& event) {
  if (form_ == nullptr) return;  // the core is gone
  event();
  Sync();
}

void MainWindow::Bind(EventDispatcher& events) {
  QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now != nullptr && window_->isAncestorOf(now)) last_focus_ = now;
  });
  events_ = &events;
  form_ = &events.form();
  Form1& form = *form_;
  form.Text4.Listen(this);
  ConversationReplaced(form.Text4);  // whatever the view holds already is drawn at the first Sync
  binder_ = std::make_unique<ControlBinder>([this](const std::function<void()>& event) { Deliver(event); },
                                            events);
  BuildMenus();
  BuildToolbar();
  BuildCentralWidget();
  binder_->Bind(form.Caption, nullptr, [this](const Control& m) {
    window_->setWindowTitle(ToQt(m.Text()));
    caption_width_ = std::max(caption_width_, CaptionWidth(window_->windowTitle(), window_->font()));
  });
  Sync();  // the captions decide the room the menus and the toolbar need
  window_->ensurePolished();  // the fonts and the style as they will be on screen
  window_->layout()->activate();
  // Fixed single border: the window can be minimised, not resized by dragging. Its size is the
  // design size, or more when the desktop's fonts need more room for the menus, the toolbar and
  // the caption in the title bar.
  QSize size =
      window_->minimumSizeHint().expandedTo(QSize(kDesignWidthPixels, kDesignHeightPixels - kTitleBarAllowance));
  size.setWidth(std::max({size.width(), MenuBarWidth(window_->menuBar()),
                          toolbar_->sizeHint().width() + 4, caption_width_}));
  content_size_ = size;
  ApplySize(size);
  window_->setWindowFlag(Qt::WindowMaximizeButtonHint, false);
}

void MainWindow::Unbind() {
  settings_.reset();
  if (form_ != nullptr && form_->Text4.Listener() == this) form_->Text4.Listen(nullptr);
  events_ = nullptr;
  form_ = nullptr;
  listener_ = nullptr;
}

void MainWindow::BuildMenus() {
  for (const MenuLayout& layout : form_->Menus()) {
    QMenu* menu = window_->menuBar()->addMenu(QString());
    binder_->Bind(*layout.menu, nullptr, [menu](const Control& m) { menu->setTitle(ToQtCaption(m.Text())); });
    for (Control* item : layout.items) {
      if (item->Kind() == ControlKind::kSeparator) {
        menu->addSeparator();
        continue;
      }
      QAction* action = menu->addAction(QString());
      if (!item->Shortcut().empty()) {
        action->setShortcut(QKeySequence(QString::fromStdString(item->Shortcut())));
        action->setShortcutContext(Qt::ApplicationShortcut);
      }
      binder_->Action(*item, action);
      QObject::connect(action, &QAction::triggered, this,
                       [this, item] { Deliver([this, item] { events_->Menu_Click(*item); }); });
    }
  }
}

void MainWindow::OpenHistory() {
  if (!history_) history_ = std::make_unique<HistoryWindow>(form_->p.program_directory, window_.get());
  history_->Open();
}

void MainWindow::BuildToolbar() {
  QToolBar* bar = window_->addToolBar(QStringLiteral("Toolbar1"));
  toolbar_ = bar;
  QFont caption_font = bar->font();  // toolbar captions are a size smaller, as usual
  caption_font.setPointSizeF(caption_font.pointSizeF() * 0.9);
  bar->setFont(caption_font);
  bar->setMovable(false);
  bar->setFloatable(false);
  bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  bar->setIconSize(QSize(24, 24));
  bar->setContextMenuPolicy(Qt::PreventContextMenu);
  for (int index = 1; index < static_cast<int>(form_->Toolbar1.size()); ++index) {
    const Control& button = form_->Toolbar1[static_cast<std::size_t>(index)];
    if (button.Kind() == ControlKind::kSeparator) {
      bar->addSeparator();
      continue;
    }
    QAction* action = bar->addAction(QString());
    binder_->Action(button, action);
    if (!button.Shortcut().empty()) {
      // the key belongs to the window, not to the button, which the toolbar may keep out of sight
      auto* key = new QAction(window_.get());
      key->setShortcut(QKeySequence(QString::fromStdString(button.Shortcut())));
      key->setShortcutContext(Qt::WindowShortcut);
      window_->addAction(key);
      QObject::connect(key, &QAction::triggered, action, &QAction::trigger);
    }
    // the captions are padded with blanks for the look; the name a screen reader says is not
    QWidget* tool_button = bar->widgetForAction(action);
    binder_->Bind(button, nullptr, [tool_button](const Control& m) {
      tool_button->setAccessibleName(AccessibleNameOf(ToQt(m.Text())));
    });
    QObject::connect(action, &QAction::triggered, this,
                     [this, index] { Deliver([this, index] { events_->Toolbar1_ButtonClick(index); }); });
  }
}

void MainWindow::BuildCentralWidget() {
  Form1& f = *form_;
  auto* central = new QWidget;
  auto* column = new QVBoxLayout(central);

  auto label = [this](const Control& c) {
    auto* l = new QLabel;
    binder_->Label(c, l);
    return l;
  };
  auto line = [this](const Control& c) {
    auto* l = new QFrame;
    l->setFrameShape(QFrame::HLine);
    l->setFrameShadow(QFrame::Sunken);
    binder_->Line(c, l);
    return l;
  };
  auto group = [this](const Control& c) {
    auto* g = new QGroupBox;
    binder_->Group(c, g);
    return g;
  };

  QGroupBox* frame1 = group(f.Frame1);
  auto* grid = new QGridLayout(frame1);
  auto* text1 = new QLineEdit;
  binder_->LineEdit(f.Text1, text1);
  auto* combo1 = new QComboBox;
  binder_->Combo(f.Combo1, combo1);
  auto* combo2 = new QComboBox;
  binder_->Combo(f.Combo2, combo2);
  EventHook::Install(text1, [this](QEvent* event) {
    if (const QKeyEvent* key = KeyPress(event)) {
      if (IsEnter(*key)) Deliver([this] { events_->Text1_KeyPress(kEnterKey); });
    } else if (LostFocus(event)) {
      Deliver([this] { events_->Text1_LostFocus(); });
    }
    return false;
  });
  EventHook::Install(combo1, [this](QEvent* event) {
    if (GotFocus(event)) Deliver([this] { events_->Combo1_GotFocus(); });
    if (LostFocus(event)) Deliver([this] { events_->Combo1_LostFocus(); });
    const QKeyEvent* key = KeyPress(event);
    if (key == nullptr || !TypesCharacter(*key)) return false;
    // typing while the recipient box has the focus goes on in the message box
    Deliver([this] { events_->Combo1_KeyPress(); });
    return true;
  });
  EventHook::Install(combo2, [this](QEvent* event) {
    if (LostFocus(event)) Deliver([this] { events_->Combo2_LostFocus(); });
    return false;
  });
  QLabel* label1 = label(f.Label1);
  binder_->NameFrom(f.Label1, {text1}, label1);
  grid->addWidget(label1, 0, 0);
  grid->addWidget(text1, 0, 1);
  QLabel* label2 = label(f.Label2);
  binder_->NameFrom(f.Label2, {combo1, combo2}, label2);  // both recipient boxes, whichever is shown
  binder_->Bind(f.Combo2, nullptr, [label2, combo1, combo2](const Control& m) {
    label2->setBuddy(m.Visible() ? combo2 : combo1);
  });
  EventHook::Install(label2, [this](QEvent* event) {  // a click on it switches the mode
    if (event->type() == QEvent::MouseButtonRelease) Deliver([this] { events_->Label2_Click(); });
    return false;
  });
  label2->setCursor(Qt::PointingHandCursor);
  grid->addWidget(label2, 1, 0);
  grid->addWidget(combo1, 1, 1);  // the two recipient boxes share one place
  grid->addWidget(combo2, 1, 1);
  grid->setColumnStretch(1, 1);
  column->addWidget(frame1);

  column->addWidget(line(f.Line1));
  QLabel* label3 = label(f.Label3);
  column->addWidget(label3);
  auto* text3 = new QLineEdit;
  binder_->LineEdit(f.Text3, text3);
  binder_->NameFrom(f.Label3, {text3}, label3);
  EventHook::Install(text3, [this](QEvent* event) {
    if (const QKeyEvent* key = KeyPress(event)) {
      const bool enter = IsEnter(*key);
      const std::string typed = FromQt(key->text());
      const int code = enter ? kEnterKey : (typed.empty() ? 0 : static_cast<unsigned char>(typed[0]));
      if (enter || !key->text().isEmpty()) Deliver([&] { events_->Text3_KeyPress(code); });
    } else if (GotFocus(event)) {
      Deliver([this] { events_->Text3_GotFocus(); });
    }
    return false;
  });
  column->addWidget(text3);
  auto* send_row = new QHBoxLayout;
  send_row->addWidget(label(f.Label5), 1);
  // the send progress sits by the button it belongs to, leaving the status bar to its texts
  auto* progress = new QProgressBar;
  progress->setRange(0, 100);
  progress->setTextVisible(false);
  progress->setMaximumWidth(60);
  progress->setAccessibleName(QStringLiteral("Отправка сообщения"));  // announces its value as it moves
  binder_->Bind(f.ProBar, nullptr, [progress](const Control& m) { progress->setValue(m.Value()); });
  send_row->addWidget(progress);
  auto* command1 = new QPushButton;
  binder_->Button(f.Command1, command1, [this] { events_->Command1_Click(); });
  send_row->addWidget(command1);
  column->addLayout(send_row);
  column->addWidget(line(f.Line2));

  QGroupBox* frame2 = group(f.Frame2);
  auto* conversation_column = new QVBoxLayout(frame2);
  QLabel* label4 = label(f.Label4);
  conversation_column->addWidget(label4);
  text4_ = new ConversationWidget;
  text4_->setObjectName(QStringLiteral("Text4"));
  EventHook::Install(text4_, [this, text3](QEvent* event) {
    const QKeyEvent* key = KeyPress(event);
    if (key == nullptr || !(TypesCharacter(*key) || key->matches(QKeySequence::Paste))) return false;
    // the view keeps the focus for reading; what is typed or pasted there goes on in the message box
    Deliver([this] { events_->Text4_KeyPress(); });
    if (QApplication::focusWidget() != text3) return false;
    QKeyEvent again(key->type(), key->key(), key->modifiers(), key->text(), key->isAutoRepeat(), key->count());
    QCoreApplication::sendEvent(text3, &again);
    return true;
  });
  auto* text4 = text4_;
  binder_->NameFrom(f.Label4, {text4}, label4);
  conversation_column->addWidget(text4, 1);
  column->addWidget(frame2, 1);
  window_->setCentralWidget(central);
  // Tab goes round in the order the controls stand, the conversation last; a hidden recipient
  // box is passed over
  QWidget* const tab_order[] = {text1, combo1, combo2, text3, command1, text4};
  for (std::size_t i = 1; i < std::size(tab_order); ++i) QWidget::setTabOrder(tab_order[i - 1], tab_order[i]);

  window_->setStatusBar(new StatusBar([this] { FitContents(); }));
  auto* status = new StatusText;
  status->setObjectName(QStringLiteral("SBar"));
  // a long status text must not widen the fixed window, so it takes a second line instead of
  // being cut
  status->setWordWrap(true);
  // the bar has a name of its own; the text is its label's name, announced as it changes
  window_->statusBar()->setAccessibleName(QStringLiteral("Строка состояния"));
  binder_->Bind(f.SBar, nullptr, [status](const Control& m) {
    status->setText(ToQt(m.Text()));
    status->setToolTip(ToQt(m.Text()));
    QAccessibleEvent changed(status, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
  });
  window_->statusBar()->addWidget(status, 1);
  window_->statusBar()->setSizeGripEnabled(false);
}

void MainWindow::Sync() {
  if (form_ == nullptr) return;
  binder_->Sync();
  SyncConversation();
  FitContents();
  // the dialog exists while the core has it loaded
  if (form_->frmAbout.loaded && !settings_) {
    settings_ = std::make_unique<SettingsWindow>(
        *events_, window_.get(), [this](const std::function<void()>& event) { Deliver(event); });
  } else if (!form_->frmAbout.loaded && settings_) {
    settings_.reset();
  }
  if (settings_) settings_->Sync();
  if (form_->FocusRevision() != focus_revision_) {
    focus_revision_ = form_->FocusRevision();
    if (QWidget* target = binder_->FocusTarget(form_->FocusRequest())) {
      target->setFocus();
      last_focus_ = target;  // also while the window is hidden and no focus change is reported
    }
  }
  if (history_ && history_->isVisible()) history_->Refresh();  // a line just written appears
  if (after_sync_) after_sync_();
}

// A caption that needs more room than the window has (a longer text, a taller font for a glyph the
// desktop font lacks) makes the window grow, never shrink, so nothing is cut or overlaps.
void MainWindow::FitContents() {
  if (content_size_.isEmpty()) return;  // still being built
  window_->layout()->activate();
  QSize need = window_->minimumSizeHint();
  need.setWidth(std::max(need.width(), caption_width_));
  // a status text of more lines takes its height from the conversation, down to the least the
  // controls above need, and the window grows by what is missing below that
  if (const QWidget* central = window_->centralWidget(); central != nullptr && central->isVisible()) {
    const int missing = central->minimumSizeHint().height() - central->height();
    if (missing > 0) need.setHeight(std::max(need.height(), window_->height() + missing));
  }
  if (need.width() <= content_size_.width() && need.height() <= content_size_.height()) return;
  content_size_ = content_size_.expandedTo(need);
  ApplySize(window_->size().expandedTo(content_size_));
}

// The window keeps the size it is given while the screen has room for it. On a screen too small
// (large fonts on a laptop) the controls go into a scroll area, and the window can be made as
// small as the screen allows and as large as its size.
void MainWindow::ApplySize(QSize size) {
  const QSize room = ScreenRoom(window_.get());
  if (scroller_ == nullptr && size.width() <= room.width() && size.height() <= room.height()) {
    window_->setFixedSize(size);
    return;
  }
  if (scroller_ == nullptr) {
    QWidget* content = window_->takeCentralWidget();
    scroller_ = ScrollingHolder(content);
    window_->setCentralWidget(scroller_);
  }
  const QSize fitting = size.boundedTo(room);
  window_->setMinimumSize(fitting);
  window_->setMaximumSize(size);
  window_->resize(fitting);
}

// The view tells what it added at its end and when it was replaced, so only the new tail goes to
// the widget: an append costs the same after a hundred thousand lines as after ten. A large tail (a
// full text of megabytes) goes in slices, one per pass of the event loop, so the window keeps
// answering while the widget lays it out.
void MainWindow::SyncConversation() {
  const ConversationView& view = form_->Text4;
  const std::string& text = view.Text();
  if (conversation_replaced_) {
    conversation_replaced_ = false;
    conversation_size_ = 0;
    marks_shown_ = 0;
    notes_shown_ = 0;
    text4_->ClearText();
  }
  if (conversation_told_ == conversation_size_) {
    ShowLineNotes();
    return;
  }
  std::size_t end = conversation_told_;
  if (end - conversation_size_ > kConversationSlice) {
    const std::size_t line_end = text.rfind("\r\n", conversation_size_ + kConversationSlice);
    end = line_end != std::string::npos && line_end >= conversation_size_ ? line_end + 2
                                                                            : conversation_size_ + kConversationSlice;
    // a CR LF stays whole, so the widget never sees half a line ending
    if (text[end - 1] == '\r' && end < conversation_told_ && text[end] == '\n') ++end;
  }
  QString tail = ToQt(std::string_view(text).substr(conversation_size_, end - conversation_size_));
  tail.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  // the set-apart lines of this slice, by their number in it
  ConversationWidget::LineMarks marks;
  const std::vector<MarkedLine>& all_marks = view.Marks();
  std::size_t counted_to = conversation_size_;
  int line = 0;
  for (; marks_shown_ < all_marks.size() && all_marks[marks_shown_].offset < end; ++marks_shown_) {
    const MarkedLine& m = all_marks[marks_shown_];
    if (m.offset < conversation_size_) continue;
    for (std::size_t at = text.find("\r\n", counted_to); at != std::string::npos && at < m.offset;
         at = text.find("\r\n", at + 2)) {
      ++line;
      counted_to = at + 2;
    }
    counted_to = std::max(counted_to, m.offset);
    marks.emplace_back(line, m.mark);
  }
  conversation_size_ = end;
  text4_->AppendText(tail, marks);
  text4_->moveCursor(QTextCursor::End);
  text4_->ensureCursorVisible();
  if (conversation_size_ < conversation_told_) {
    RequestSync();
  } else {
    ShowLineNotes();
  }
}

// The marks the check of a line's sender gave it after it was shown, once all of the text is;
// a few thousand a pass of the event loop (a lookup that answers late marks a whole flood at once).
void MainWindow::ShowLineNotes() {
  constexpr std::size_t kNotesPerPass = 2000;
  const std::vector<LineNote>& notes = form_->Text4.Notes();
  const std::size_t end = std::min(notes_told_, notes_shown_ + kNotesPerPass);
  for (; notes_shown_ < end; ++notes_shown_) {
    const LineNote& n = notes[notes_shown_];
    text4_->NoteLine(static_cast<int>(n.line), n.mark, ToQt(n.note));
  }
  if (notes_shown_ < notes_told_) RequestSync();
}

bool MainWindow::ConversationShown() const {
  return form_ == nullptr ||
         (!conversation_replaced_ && conversation_told_ == conversation_size_ && notes_told_ == notes_shown_);
}

WindowState MainWindow::State() const {
  const Qt::WindowStates s = window_->windowState();
  if (s & Qt::WindowMinimized) return WindowState::kMinimized;
  if (s & Qt::WindowMaximized) return WindowState::kMaximized;
  return WindowState::kNormal;
}

void MainWindow::SetState(WindowState state) {
  switch (state) {
    case WindowState::kMinimized:
      window_->setWindowState(window_->windowState() | Qt::WindowMinimized);
      break;
    case WindowState::kMaximized:
      window_->setWindowState((window_->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
      break;
    case WindowState::kNormal:
      window_->setWindowState(window_->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
      break;
  }
}

bool MainWindow::Visible() const { return window_->isVisible(); }

void MainWindow::SetVisible(bool visible) { window_->setVisible(visible); }

int MainWindow::Left() const { return window_->pos().x() * kTwipsPerPixel; }

int MainWindow::Top() const { return window_->pos().y() * kTwipsPerPixel; }

void MainWindow::Move(int left, int top) {
  QPoint at(left / kTwipsPerPixel, top / kTwipsPerPixel);
  // A place stored on a screen that is gone would put the window where nobody can reach it;
  // then it comes to the primary screen's corner instead.
  const QRect wanted(at, window_->frameGeometry().size());
  bool reachable = false;
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect common = screen->availableGeometry().intersected(wanted);
    reachable = reachable || (common.width() >= 48 && common.height() >= 24);
  }
  if (!reachable && QGuiApplication::primaryScreen() != nullptr) {
    at = QGuiApplication::primaryScreen()->availableGeometry().topLeft();
  }
  window_->move(at);
}

int MainWindow::Width() const { return window_->frameGeometry().width() * kTwipsPerPixel; }

int MainWindow::Height() const { return window_->frameGeometry().height() * kTwipsPerPixel; }

void MainWindow::Resize(int width, int height) {
  // never narrower than the menus and the toolbar need on this desktop
  const QSize frame = window_->frameGeometry().size() - window_->geometry().size();
  ApplySize((QSize(width / kTwipsPerPixel, height / kTwipsPerPixel) - frame).expandedTo(content_size_));
}

void MainWindow::SetFocus() {
  window_->raise();
  window_->activateWindow();
  // Whatever the toolkit picks on its own (the first control, the name box) would let the next
  // key typed replace the user's name.
  if (last_focus_ != nullptr && last_focus_->isVisibleTo(window_.get()) && last_focus_->isEnabled()) {
    last_focus_->setFocus(Qt::ActiveWindowFocusReason);
  }
}

void MainWindow::SetTopmost(bool topmost) {
  // on a shown window the flag goes to the native window, which changes the stacking in place;
  // QWidget::setWindowFlag would hide the window to apply it
  if (QWindow* handle = window_->windowHandle()) {
    handle->setFlag(Qt::WindowStaysOnTopHint, topmost);
  } else {
    window_->setWindowFlag(Qt::WindowStaysOnTopHint, topmost);
  }
}

void MainWindow::RequestClose() { window_->close(); }

}  // namespace vel
