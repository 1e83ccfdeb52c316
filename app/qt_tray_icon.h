#pragma once
// QtTrayIcon: the notification-area icon over a QSystemTrayIcon. A click or double-click is
// OnTrayClick; flashing swaps the normal and the flash picture every second, the flash picture
// first, at once. The QSystemTrayIcon is made at its first need (shown, flashing, or asked for
// through icon()): making it asks the desktop over the session bus whether it has a tray, a round
// trip the first window need not wait for.

#include <QIcon>
#include <QSystemTrayIcon>
#include <QTimer>

#include <memory>

#include "platform/tray_icon.h"

namespace vel {

class QtTrayIcon : public TrayIcon {
 public:
  QtTrayIcon(const QIcon& normal, const QIcon& flash);
  ~QtTrayIcon() override;
  QtTrayIcon(const QtTrayIcon&) = delete;
  QtTrayIcon& operator=(const QtTrayIcon&) = delete;

  void SetListener(TrayIconListener* listener) override { listener_ = listener; }
  bool Available() const override;
  bool Visible() const override;
  void SetVisible(bool visible) override;
  bool Flashing() const override { return flashing_; }
  void SetFlashing(bool flashing) override;
  // The icon itself, for its tool tip, its menu and its messages (app/desktop_attention); made
  // now if it was not yet.
  QSystemTrayIcon& icon();

 private:
  TrayIconListener* listener_ = nullptr;
  QIcon normal_;
  QIcon flash_;
  bool flashing_ = false;
  bool showing_flash_ = false;
  QTimer flash_timer_;
  std::unique_ptr<QSystemTrayIcon> tray_;
};

}  // namespace vel
