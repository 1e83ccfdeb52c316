#pragma once
// QtTrayIcon: the notification-area icon over a QSystemTrayIcon. A click or double-click is
// OnTrayClick; flashing swaps the normal and the flash picture every second, the flash picture
// first, at once.

#include <QIcon>
#include <QSystemTrayIcon>
#include <QTimer>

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
  // The icon itself, for its tool tip, its menu and its messages (app/desktop_attention).
  QSystemTrayIcon& icon() { return tray_; }

 private:
  TrayIconListener* listener_ = nullptr;
  QIcon normal_;
  QIcon flash_;
  bool flashing_ = false;
  bool showing_flash_ = false;
  QTimer flash_timer_;
  QSystemTrayIcon tray_;
};

}  // namespace vel
