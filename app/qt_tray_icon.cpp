/*
 * Drives the notification-area icon. Flashing alternates the two pictures on a one-second timer.
 * The QSystemTrayIcon is made lazily by icon(), which also routes clicks and double-clicks to the
 * listener. SetVisible(false) and SetFlashing(false) never make it.
 */
#include "qt_tray_icon.h"

#include "qt_text.h"

namespace vel {

QtTrayIcon::QtTrayIcon(const QIcon& normal, const QIcon& flash) : normal_(normal), flash_(flash) {
  flash_timer_.setInterval(1000);
  // Each tick flips the picture; since SetFlashing(true) starts on flash_, the first tick a second
  // later shows normal_.
  QObject::connect(&flash_timer_, &QTimer::timeout, &flash_timer_, [this] {
    showing_flash_ = !showing_flash_;
    icon().setIcon(showing_flash_ ? flash_ : normal_);
  });
}

QSystemTrayIcon& QtTrayIcon::icon() {
  if (tray_) return *tray_;
  tray_ = std::make_unique<QSystemTrayIcon>();
  // An icon first made while flashing picks up whichever picture the timer currently shows.
  tray_->setIcon(flashing_ && showing_flash_ ? flash_ : normal_);
  tray_->setToolTip(ProgramTitle());
  QObject::connect(tray_.get(), &QSystemTrayIcon::activated, tray_.get(),
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     if (reason != QSystemTrayIcon::Trigger &&
                         reason != QSystemTrayIcon::DoubleClick) {
                       return;
                     }
                     if (listener_ != nullptr) listener_->OnTrayClick();
                   });
  return *tray_;
}

QtTrayIcon::~QtTrayIcon() {
  flash_timer_.stop();
  // Blocked so no click reaches the listener while this object is being torn down.
  if (tray_) tray_->blockSignals(true);
}

bool QtTrayIcon::Available() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

bool QtTrayIcon::Visible() const { return tray_ && tray_->isVisible(); }

void QtTrayIcon::SetVisible(bool visible) {
  if (!visible && !tray_) return;  // never shown
  icon().setVisible(visible);
}

void QtTrayIcon::SetFlashing(bool flashing) {
  if (flashing == flashing_) return;
  flashing_ = flashing;
  if (flashing) {
    showing_flash_ = true;  // the first picture change shows at once, not a second later
    icon().setIcon(flash_);
    flash_timer_.start();
  } else {
    flash_timer_.stop();
    showing_flash_ = false;
    // Without an icon there is nothing to restore, and none is made just for that.
    if (tray_) tray_->setIcon(normal_);
  }
}

}  // namespace vel
