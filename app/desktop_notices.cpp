#include "desktop_notices.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QSystemTrayIcon>
#include <QVariantMap>

namespace vel {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
constexpr int kTrayMessageMs = 10000;

// The markup of the notification protocol is a small XML: these three are all it reads as tags and
// entities.
QString EscapeMarkup(const QString& text) {
  QString escaped;
  escaped.reserve(text.size());
  for (const QChar c : text) {
    if (c == u'&') {
      escaped += QStringLiteral("&amp;");
    } else if (c == u'<') {
      escaped += QStringLiteral("&lt;");
    } else if (c == u'>') {
      escaped += QStringLiteral("&gt;");
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace

DesktopNotices::DesktopNotices(QSystemTrayIcon* tray) : tray_(tray) {
  if (tray_ != nullptr) {
    QObject::connect(tray_, &QSystemTrayIcon::messageClicked, this, [this] {
      if (clicked_) clicked_();
    });
  }
}

// Asked once, at the first notice: a desktop that starts its service on demand lists it as
// activatable rather than running.
bool DesktopNotices::ServiceAvailable() {
  if (service_ == Service::kUnknown) {
    service_ = Service::kAbsent;
    // a desktop session names its bus; without one, asking for the session bus could start a
    // bus daemon of its own (autolaunch) for nothing
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") &&
        (runtime.isEmpty() || !QFileInfo::exists(runtime + QStringLiteral("/bus")))) {
      return false;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.interface() != nullptr) {
      const bool running = bus.interface()->isServiceRegistered(kService).value();
      const bool startable = !running && bus.interface()->activatableServiceNames().value().contains(kService);
      if (running || startable) service_ = Service::kPresent;
    }
    if (service_ == Service::kPresent && !connected_) {
      connected_ = true;
      bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(OnActionInvoked(uint, QString)));
      bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(OnClosed(uint, uint)));
    }
  }
  return service_ == Service::kPresent;
}

void DesktopNotices::Show(const QString& summary, const QString& body, bool silent) {
  if (!ServiceAvailable()) {
    ShowInTray(summary, body);
    return;
  }
  if (!capabilities_asked_) AskCapabilities();
  if (call_pending_) {
    // the newest text wins; it sounds if any of the notices it stands for would have
    queued_silent_ = queued_ ? queued_silent_ && silent : silent;
    queued_ = true;
    queued_summary_ = summary;
    queued_body_ = body;
    return;
  }
  Send(summary, body, silent);
}

void DesktopNotices::SendQueued() {
  if (!queued_) return;
  queued_ = false;
  Show(queued_summary_, queued_body_, queued_silent_);
}

// Asked without waiting: the first notice waits for the answer as a later one waits for the
// number of the one before.
void DesktopNotices::AskCapabilities() {
  capabilities_asked_ = true;
  call_pending_ = true;
  const QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
  auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    call_pending_ = false;
    const QDBusPendingReply<QStringList> reply = *w;
    body_markup_ = !reply.isError() && reply.value().contains(QStringLiteral("body-markup"));
    SendQueued();
  });
}

void DesktopNotices::Send(const QString& summary, const QString& body, bool silent) {
  call_pending_ = true;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("chatwick"));
  if (silent) hints.insert(QStringLiteral("suppress-sound"), true);
  call << QStringLiteral("Vel VY Chatwick") << shown_id_ << QStringLiteral("mail-message-new") << summary
       << (body_markup_ ? EscapeMarkup(body) : body) << QStringList({QStringLiteral("default"), QStringLiteral("Развернуть")}) << hints
       << static_cast<int>(-1);
  auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                   [this, summary, body](QDBusPendingCallWatcher* w) {
                     w->deleteLater();
                     call_pending_ = false;
                     const QDBusPendingReply<uint> reply = *w;
                     if (reply.isError()) {
                       // the service went away: the tray carries this notice and the next ones
                       service_ = Service::kAbsent;
                       shown_id_ = 0;
                       ShowInTray(summary, body);
                     } else {
                       shown_id_ = reply.value();
                     }
                     SendQueued();
                   });
}

void DesktopNotices::ShowInTray(const QString& summary, const QString& body) {
  if (tray_ == nullptr) return;
  tray_->showMessage(summary, body, QSystemTrayIcon::Information, kTrayMessageMs);
}

void DesktopNotices::OnActionInvoked(uint id, const QString& action) {
  if (id != shown_id_ || id == 0) return;  // another program's notice
  if (action == QLatin1String("default") && clicked_) clicked_();
}

void DesktopNotices::OnClosed(uint id, uint /*reason*/) {
  if (id == shown_id_) shown_id_ = 0;  // the next notice is a new one
}

}  // namespace vel
