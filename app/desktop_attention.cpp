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
#include "shell/startup.h"
#include "text/plural.h"

namespace vel {

DesktopAttention::DesktopAttention(MainWindow& window, EventDispatcher& events, QSystemTrayIcon* tray)
    : window_(window), events_(events), tray_(tray), notices_(std::make_unique<DesktopNotices>(tray)),
      spoken_(std::make_unique<SpokenNotices>(window.widget()->statusBar())), menu_(std::make_unique<QMenu>()) {
  caption_ = ToQt(events_.form().Caption.Text());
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
  close_->setText(ToQtCaption(events_.form().Toolbar1[kCloseButton].Text()).trimmed());
  if (tray_ != nullptr) tray_->setContextMenu(menu_.get());
  hook_ = EventHook::Install(window_.widget(), [this](QEvent* event) {
    if (event->type() == QEvent::WindowActivate && unread_ != 0) {
      unread_ = 0;
      ShowToolTip();
    }
    return false;
  });
  seen_arrivals_ = events_.form().arrivals.count;
  seen_notices_ = events_.form().arrivals.notices;
  ShowToolTip();
}

DesktopAttention::~DesktopAttention() {
  if (hook_ != nullptr) hook_->Disarm();
  if (tray_ != nullptr) tray_->setContextMenu(nullptr);
}

bool DesktopAttention::WindowActive() const {
  if (active_probe_) return active_probe_();
  const QMainWindow* w = window_.widget();
  return w->isVisible() && !w->isMinimized() && w->isActiveWindow();
}

void DesktopAttention::Update() {
  const Form1& form = events_.form();
  const ArrivalFeed& feed = form.arrivals;
  close_->setText(ToQtCaption(form.Toolbar1[kCloseButton].Text()).trimmed());
  // the caption names the working mode: a change of it is a mode switch
  const QString caption = ToQt(form.Caption.Text());
  if (caption != caption_) {
    caption_ = caption;
    if (WindowActive()) spoken_->Say(caption);
  }
  const std::uint64_t fresh = feed.count - seen_arrivals_;
  seen_arrivals_ = feed.count;
  // a flood counts in full; the core says which lines a notice shows, and when
  const bool notice_due = feed.notices != seen_notices_;
  seen_notices_ = feed.notices;
  if (fresh == 0 && !notice_due) return;
  if (WindowActive()) {
    if (unread_ != 0) {
      unread_ = 0;
      ShowToolTip();
    }
    if (fresh != 0) spoken_->Say(ToQt(SpokenLine(feed.last_line, feed.last_private)));
    return;
  }
  if (fresh != 0) {
    unread_ += fresh;
    ShowToolTip();
  }
  if (form.extras.DesktopNotify && notice_due) {
    const DesktopNotice notice = NoticeForLine(feed.notice_line, feed.notice_private);
    if (notice_sink_) {
      notice_sink_(ToQt(notice.summary), ToQt(notice.body), feed.notice_silent);
    } else {
      notices_->Show(ToQt(notice.summary), ToQt(notice.body), feed.notice_silent);
    }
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
  const Form1& form = events_.form();
  QString tip = unread_ != 0 ? ToQt(UnreadToolTip(unread_)) : ProgramTitle();
  if (form.UdpPortBusy) tip += u'\n' + ToQt(UdpPortBusyText(form.settings.UDPPort));
  return tip;
}

void DesktopAttention::ShowToolTip() {
  if (tray_ != nullptr) tray_->setToolTip(ToolTip());
}

}  // namespace vel
