#pragma once
// The notification-area icon. Real implementation: app/qt_tray_icon (QSystemTrayIcon with a
// 1000 ms timer swapping the normal and the flash picture).

namespace vel {

class TrayIconListener {
 public:
  virtual ~TrayIconListener() = default;
  virtual void OnTrayClick() = 0;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual void SetListener(TrayIconListener* listener) = 0;
  // False on a desktop without a notification area: hiding into it would strand the window.
  virtual bool Available() const = 0;
  virtual bool Visible() const = 0;
  virtual void SetVisible(bool visible) = 0;  // at once, whatever the window's state
  virtual bool Flashing() const = 0;
  virtual void SetFlashing(bool flashing) = 0;
};

}  // namespace vel
