#pragma once
// What the desktop shows of the chat while the window is in the background: a notification for
// each chat line (DesktopNotices), the number of unread lines in the tray icon's tool tip, a
// note there when direct-mode reception is dead, and the tray icon's menu ("Развернуть" and the
// close item captioned as toolbar button 6). Activating the window clears the count. While the
// window is active, a screen reader is told each arriving line and each change of the working
// mode (SpokenNotices), without the focus moving.

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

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

  // Looks at what the core announced since the last call; runs after every redraw of the window.
  void Update();
  // Restores, raises and focuses the window: a click on a notice, "Развернуть", a second start.
  void BringUp();

  std::uint64_t Unread() const { return unread_; }
  QString ToolTip() const;
  QMenu* Menu() const { return menu_.get(); }
  DesktopNotices& Notices() { return *notices_; }
  SpokenNotices& Spoken() { return *spoken_; }
  // Whether the window counts as the active one; the window's own answer unless replaced.
  void SetActiveProbe(std::function<bool()> probe) { active_probe_ = std::move(probe); }
  // Where notices go instead of DesktopNotices (the tests read them there).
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
  QString caption_;  // the window's caption as last seen: it names the working mode
  std::unique_ptr<QMenu> menu_;
  QAction* restore_ = nullptr;
  QAction* close_ = nullptr;
  EventHook* hook_ = nullptr;
  std::uint64_t seen_arrivals_ = 0;
  std::uint64_t seen_notices_ = 0;
  std::uint64_t unread_ = 0;
  std::function<bool()> active_probe_;
  NoticeSink notice_sink_;
};

}  // namespace vel
