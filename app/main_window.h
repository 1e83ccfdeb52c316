#pragma once
// The main window on screen: Qt widgets that show the core's model of Form1, forward the user's
// events to it, and give the core the window's state, place and stacking.

#include <QObject>
#include <QPointer>
#include <QSize>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/window.h"
#include "form/form1.h"
#include "shell/event_dispatch.h"

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMainWindow;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QScrollArea;
class QPushButton;
class QToolBar;
class QWidget;
class QFrame;

namespace vel {

class ControlBinder;
class ConversationWidget;
class HistoryWindow;
class SettingsWindow;

class MainWindow : public QObject, public Window, private ConversationListener {
 public:
  MainWindow();
  ~MainWindow() override;

  // Builds the widgets for the controls of the dispatcher's form and connects them to the
  // dispatcher; call once, before startup.
  void Bind(EventDispatcher& events);
  // Stops handing events to the core; call before the core goes away (widgets still send focus
  // events while they are taken down).
  void Unbind();
  // Shows what changed in the model since the last call. Runs after every event the core handled.
  void Sync();
  // Shows the changes once the event loop is free again: a flood of network events costs one
  // redraw per pass, not one per event.
  void RequestSync();
  QMainWindow* widget() const { return window_.get(); }
  // The settings dialog while it is loaded, else null.
  SettingsWindow* settings() const { return settings_.get(); }
  // True when the conversation widget shows everything the view holds (a large text goes in over
  // several passes of the event loop).
  bool ConversationShown() const;
  // Runs a core entry point for a user event, then shows its effects.
  void Deliver(const std::function<void()>& event);
  // Runs after every redraw (what the desktop shows beside the window follows the model too).
  void SetAfterSync(std::function<void()> after) { after_sync_ = std::move(after); }
  // "История разговоров...": the history window, made at its first use.
  void OpenHistory();
  HistoryWindow* history() const { return history_.get(); }
  // True once a close request was accepted.
  bool CloseAccepted() const { return close_accepted_; }

  // Window
  void SetListener(WindowListener* listener) override { listener_ = listener; }
  WindowState State() const override;
  void SetState(WindowState state) override;
  bool Visible() const override;
  void SetVisible(bool visible) override;
  int Left() const override;
  int Top() const override;
  void Move(int left, int top) override;
  int Width() const override;
  int Height() const override;
  void Resize(int width, int height) override;
  void SetFocus() override;
  void SetTopmost(bool topmost) override;
  void RequestClose() override;
  void ShowHistory() override { OpenHistory(); }

 private:
  void BuildMenus();
  void BuildToolbar();
  void BuildCentralWidget();
  void SyncConversation();
  void ShowLineNotes();
  // ConversationListener: what the view tells is drawn at the next Sync, in slices.
  void ConversationAdded(const ConversationView& view, std::size_t from) override;
  void ConversationReplaced(const ConversationView& view) override;
  void ConversationNoted(const ConversationView& view) override;
  void ConversationGone(const ConversationView& view) override;
  void FitContents();
  void ApplySize(QSize size);

  std::unique_ptr<QMainWindow> window_;
  QToolBar* toolbar_ = nullptr;
  ConversationWidget* text4_ = nullptr;
  bool conversation_replaced_ = false;  // the widget's text is stale as a whole
  std::size_t conversation_told_ = 0;  // where the view's text ends, as it told
  std::size_t conversation_size_ = 0;  // how much of it the widget holds
  std::size_t marks_shown_ = 0;  // the view's marks already handed to the widget
  std::size_t notes_told_ = 0;   // the view's notes, as it told
  std::size_t notes_shown_ = 0;  // the view's notes already handed to the widget
  bool sync_posted_ = false;
  EventDispatcher* events_ = nullptr;
  Form1* form_ = nullptr;
  WindowListener* listener_ = nullptr;
  std::unique_ptr<ControlBinder> binder_;
  std::unique_ptr<SettingsWindow> settings_;
  QSize content_size_;
  QScrollArea* scroller_ = nullptr;  // holds the controls on a screen too small for them
  // The width the longest caption shown so far needs in the title bar.
  int caption_width_ = 0;
  std::uint64_t focus_revision_ = 0;
  // The control of this window that had the keyboard focus last: a window coming back from the
  // tray or raised by an arrival gives it back to that control.
  QPointer<QWidget> last_focus_;
  bool close_accepted_ = false;
  std::function<void()> after_sync_;
  std::unique_ptr<HistoryWindow> history_;
};

}  // namespace vel
