#pragma once
// Desktop notifications: the freedesktop notification service on the session bus (GNOME, KDE,
// XFCE and the others provide it), or the tray icon's message where there is none. Notices in
// quick succession replace the one still on screen instead of stacking up; a click on it (its
// default action) runs the handler given. The service is asked what it can do before the first
// notice: one that reads markup in the body gets the text with "&", "<" and ">" escaped, so it
// shows exactly what was sent.

#include <QObject>
#include <QString>

#include <functional>

class QSystemTrayIcon;

namespace vel {

class DesktopNotices : public QObject {
  Q_OBJECT

 public:
  // `tray` carries the message where the desktop has no notification service (may be null).
  explicit DesktopNotices(QSystemTrayIcon* tray);

  void SetClickHandler(std::function<void()> clicked) { clicked_ = std::move(clicked); }
  // `silent`: an update of the notice on screen that should make no sound of the service's own.
  void Show(const QString& summary, const QString& body, bool silent = false);

 private slots:
  void OnActionInvoked(uint id, const QString& action);
  void OnClosed(uint id, uint reason);

 private:
  bool ServiceAvailable();
  void AskCapabilities();
  void ShowInTray(const QString& summary, const QString& body);
  void Send(const QString& summary, const QString& body, bool silent);
  void SendQueued();

  QSystemTrayIcon* tray_;
  std::function<void()> clicked_;
  enum class Service { kUnknown, kPresent, kAbsent } service_ = Service::kUnknown;
  uint shown_id_ = 0;  // the notice on screen, replaced by the next one
  bool connected_ = false;
  bool capabilities_asked_ = false;
  bool body_markup_ = false;  // the service takes the body as markup
  // A notice asked for while the service has not yet said the number of the one before: it waits
  // for that number, so it replaces that notice instead of making a second one.
  bool call_pending_ = false;
  bool queued_ = false;
  QString queued_summary_;
  QString queued_body_;
  bool queued_silent_ = false;
};

}  // namespace vel
