#pragma once
// Draws what the core decides the desktop shows of the chat (notify/desktop_attention.h): the
// notices (DesktopNotices), the tray icon's tool tip, what a screen reader is told while the
// window is active (SpokenNotices, without the focus moving), and the tray icon's menu
// ("Развернуть" and the close item captioned as toolbar button 6).

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include "notify/desktop_attention.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace vel {

class DesktopNotices;
class SpokenNotices;
class EventDispatcher;
class EventHook;
class MainWindow;

class DesktopAttention : public QObject {
 public:
  // `tray` may be null (no tray icon at all).
  DesktopAttention(MainWindow& window, EventDispatcher& events, QSystemTrayIcon* tray);
  ~DesktopAttention() override;

  // Draws what the core's rules were told since the last call (arrivals, notices) and the mode
  // switch; runs after every redraw of the window.
  void Update();
  // Restores, raises and focuses the window: a click on a notice, "Развернуть", a second start.
  void BringUp();

  QString ToolTip() const;
  QMenu* Menu() const { return menu_.get(); }
  DesktopNotices& Notices() { return *notices_; }
  SpokenNotices& Spoken() { return *spoken_; }
  // Whether the window counts as the active one; the window's own answer unless replaced.
  void SetActiveProbe(std::function<bool()> probe) { active_probe_ = std::move(probe); }
  // Where notices go instead of DesktopNotices, when something else shows them.
  using NoticeSink = std::function<void(const QString& summary, const QString& body, bool silent)>;
  void SetNoticeSink(NoticeSink sink) { notice_sink_ = std::move(sink); }

 private:
  bool WindowActive() const;
  void ShowToolTip();

  MainWindow& window_;
  EventDispatcher& events_;
  QSystemTrayIcon* tray_;
  std::unique_ptr<DesktopNotices> notices_;
  std::unique_ptr<SpokenNotices> spoken_;
  std::unique_ptr<QMenu> menu_;
  QAction* restore_ = nullptr;
  QAction* close_ = nullptr;
  EventHook* hook_ = nullptr;
  DesktopAttentionRules rules_;
  std::function<bool()> active_probe_;
  NoticeSink notice_sink_;
};

}  // namespace vel
