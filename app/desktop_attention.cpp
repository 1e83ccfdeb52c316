/*
 * Connects the core's desktop rules to the main window, the tray icon and the two notice channels.
 * The constructor builds the tray menu and installs a hook on the main window. Update asks
 * DesktopAttentionRules what changed, given whether the window is active, and passes each part on:
 * spoken lines to SpokenNotices, the tool tip to the tray, and a notice to the sink when one is
 * set, otherwise to DesktopNotices. A click on a notice and the "Развернуть" item both end in
 * BringUp.
 */
#include "desktop_attention.h"

#include <QAction>
#include <QEvent>
#include <QMainWindow>
#include <QMenu>
#include <QStatusBar>
#include <QSystemTrayIcon>

#include "desktop_notices.h"
#include "spoken_notices.h"
#include "event_hook.h"
#include "main_window.h"
#include "notify/desktop_notice.h"
#include "qt_text.h"
#include "shell/event_dispatch.h"

namespace vel {

DesktopAttention::DesktopAttention(MainWindow& window, EventDispatcher& events, QSystemTrayIcon* tray)
    : window_(window), events_(events), tray_(tray), notices_(std::make_unique<DesktopNotices>(tray)),
      spoken_(std::make_unique<SpokenNotices>(window.widget()->statusBar())), menu_(std::make_unique<QMenu>()),
      rules_(events.form()) {
  notices_->SetClickHandler([this] { BringUp(); });
  restore_ = menu_->addAction(QStringLiteral("Развернуть"));
  close_ = menu_->addAction(QString());
  QObject::connect(restore_, &QAction::triggered, this, [this] { BringUp(); });
  // the close request of toolbar button 6: the close rules decide, as for the button
  QObject::connect(close_, &QAction::triggered, this,
                   [this] { window_.Deliver([this] { events_.Toolbar1_ButtonClick(kCloseButton); }); });
  // the close item reads as toolbar button 6 reads at the moment the menu opens
  QObject::connect(menu_.get(), &QMenu::aboutToShow, this, [this] {
    close_->setText(ToQtCaption(events_.form().Toolbar1[kCloseButton].Text()).trimmed());
  });
  // The caption is also set here, so the item has text before the first aboutToShow or Update.
  close_->setText(ToQtCaption(events_.form().Toolbar1[kCloseButton].Text()).trimmed());
  if (tray_ != nullptr) tray_->setContextMenu(menu_.get());
  // The hook returns false, so every event still reaches the window; on activation, Activated()
  // decides whether the tool tip is redrawn.
  hook_ = EventHook::Install(window_.widget(), [this](QEvent* event) {
    if (event->type() == QEvent::WindowActivate && rules_.Activated()) ShowToolTip();
    return false;
  });
  ShowToolTip();
}

DesktopAttention::~DesktopAttention() {
  // The hook is the window's child and can outlive this object, and its lambda captures this, so
  // it is disarmed rather than deleted.
  if (hook_ != nullptr) hook_->Disarm();
  if (tray_ != nullptr) tray_->setContextMenu(nullptr);
}

bool DesktopAttention::WindowActive() const {
  // A probe set through SetActiveProbe replaces the window's own answer entirely.
  if (active_probe_) return active_probe_();
  const QMainWindow* w = window_.widget();
  return w->isVisible() && !w->isMinimized() && w->isActiveWindow();
}

void DesktopAttention::Update() {
  const Form1& form = events_.form();
  close_->setText(ToQtCaption(form.Toolbar1[kCloseButton].Text()).trimmed());
  // The caption is refreshed before the rules read the form; the spoken mode is said before the
  // spoken line, so a screen reader hears them in that order.
  const DesktopNews news = rules_.Look(form, WindowActive());
  if (news.spoken_mode) spoken_->Say(ToQt(*news.spoken_mode));
  if (news.unread_changed) ShowToolTip();
  if (news.spoken_line) spoken_->Say(ToQt(*news.spoken_line));
  if (!news.notice) return;
  const QString summary = ToQt(news.notice->summary);
  const QString body = ToQt(news.notice->body);
  if (notice_sink_) {
    notice_sink_(summary, body, news.notice_silent);
  } else {
    notices_->Show(summary, body, news.notice_silent);
  }
}

void DesktopAttention::BringUp() {
  // as a click on the tray icon brings it back, then above the other programs' windows
  window_.Deliver([this] { events_.OnTrayClick(); });
  QMainWindow* w = window_.widget();
  w->raise();
  w->activateWindow();
}

QString DesktopAttention::ToolTip() const {
  return ToQt(rules_.ToolTip(events_.form(), FromQt(ProgramTitle())));
}

void DesktopAttention::ShowToolTip() {
  if (tray_ != nullptr) tray_->setToolTip(ToolTip());
}

}  // namespace vel
