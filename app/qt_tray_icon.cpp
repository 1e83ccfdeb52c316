#include "qt_tray_icon.h"

#include "qt_text.h"

namespace vel {

QtTrayIcon::QtTrayIcon(const QIcon& normal, const QIcon& flash) : normal_(normal), flash_(flash) {
  tray_.setIcon(normal_);
  tray_.setToolTip(ProgramTitle());
  flash_timer_.setInterval(1000);
  QObject::connect(&flash_timer_, &QTimer::timeout, &flash_timer_, [this] {
    showing_flash_ = !showing_flash_;
    tray_.setIcon(showing_flash_ ? flash_ : normal_);
  });
  QObject::connect(&tray_, &QSystemTrayIcon::activated, &tray_,
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     if (reason != QSystemTrayIcon::Trigger &&
                         reason != QSystemTrayIcon::DoubleClick) {
                       return;
                     }
                     if (listener_ != nullptr) listener_->OnTrayClick();
                   });
}

QtTrayIcon::~QtTrayIcon() {
  flash_timer_.stop();
  tray_.blockSignals(true);
}

bool QtTrayIcon::Available() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

bool QtTrayIcon::Visible() const { return tray_.isVisible(); }

void QtTrayIcon::SetVisible(bool visible) { tray_.setVisible(visible); }

void QtTrayIcon::SetFlashing(bool flashing) {
  if (flashing == flashing_) return;
  flashing_ = flashing;
  if (flashing) {
    showing_flash_ = true;  // the first picture change shows at once, not a second later
    tray_.setIcon(flash_);
    flash_timer_.start();
  } else {
    flash_timer_.stop();
    showing_flash_ = false;
    tray_.setIcon(normal_);
  }
}

}  // namespace vel
