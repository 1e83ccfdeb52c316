/*
 * Finds rooms and classmates on the local network and announces this client as a classmate,
 * through the Avahi daemon on the system D-Bus. Browse connects on a later pass of the event loop
 * and asks the daemon's state; once it answers, DaemonCame starts one browser per service type and
 * publishes any wanted announcement. New items are queued and resolved a few at a time, with
 * delayed retries, before the listener hears of them. Every asynchronous reply carries the
 * generation it was sent in; DaemonGone bumps the generation and clears all state, so replies from
 * a departed daemon are dropped.
 */
#include "qt_discovery.h"

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QList>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <utility>

namespace vel {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Avahi");
const QString kServer = QStringLiteral("org.freedesktop.Avahi.Server2");
const QString kBrowser = QStringLiteral("org.freedesktop.Avahi.ServiceBrowser");
const QString kGroup = QStringLiteral("org.freedesktop.Avahi.EntryGroup");
// Both types are browsed, but only the classmate type is announced by this client.
const QString kRoomType = QStringLiteral("_velserver._tcp");
const QString kClassmateType = QStringLiteral("_chatwick._udp");

// The daemon's numbers: IPv4 only (a room is joined at its IPv4 address), any interface, and
// the flag it sets on this connection's own services.
constexpr int kAnyInterface = -1;
constexpr int kAnyProtocol = -1;
constexpr int kIPv4 = 0;
constexpr uint kOurOwn = 16;
constexpr int kGroupCollision = 3;
// Each asynchronous call is given ten seconds before it counts as failed.
constexpr int kCallMs = 10000;
// TXT entries past this count are dropped, not passed on to the listener.
constexpr std::size_t kMaxTxtEntries = 64;

using TxtRecord = QList<QByteArray>;

// Type names are compared case-insensitively; any other type yields no kind, and its items are
// ignored.
std::optional<ServiceKind> KindOf(const QString& type) {
  if (type.compare(kRoomType, Qt::CaseInsensitive) == 0) return ServiceKind::kRoom;
  if (type.compare(kClassmateType, Qt::CaseInsensitive) == 0) return ServiceKind::kClassmate;
  return std::nullopt;
}

// The announced record holds two entries: the user's name in UTF-8 and the fixed version entry.
TxtRecord OwnTxt(const std::string& name_utf8) {
  return {QByteArray("name=") + QByteArray::fromStdString(name_utf8), QByteArray("v=1")};
}

}  // namespace

// The connection stays empty until Connect; registering TxtRecord lets QList<QByteArray> be
// marshalled into AddService and cast back out of resolve replies.
QtDiscovery::QtDiscovery() : bus_(QString()) { qDBusRegisterMetaType<TxtRecord>(); }

QtDiscovery::~QtDiscovery() = default;

QDBusMessage QtDiscovery::ServerCall(const QString& method) const {
  return QDBusMessage::createMethodCall(kService, QStringLiteral("/"), kServer, method);
}

void QtDiscovery::Browse() {
  // Repeated calls do nothing; the flag also makes a later DaemonCame start the browsers.
  if (wanted_browse_) return;
  wanted_browse_ = true;
  // reaching the bus waits for it: not before the window is drawn
  QTimer::singleShot(0, this, [this] { Connect(); });
}

void QtDiscovery::Connect() {
  bus_ = QDBusConnection::systemBus();
  // Without a system bus, discovery is reported as unavailable and nothing further is tried.
  if (!bus_.isConnected()) {
    SetAvailable(false);
    return;
  }
  watcher_ = std::make_unique<QDBusServiceWatcher>(kService, bus_, QDBusServiceWatcher::WatchForOwnerChange);
  QObject::connect(watcher_.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
                   [this](const QString&, const QString&, const QString& new_owner) { OwnerChanged(new_owner); });
  AskState();
}

// A change of owner first drops everything tied to the old daemon; an empty new owner means the
// daemon left, so nothing is asked.
void QtDiscovery::OwnerChanged(const QString& new_owner) {
  if (daemon_) DaemonGone();
  if (!new_owner.isEmpty()) AskState();
}

// Whoever owns the daemon's name is asked whether it serves before anything is browsed.
void QtDiscovery::AskState() {
  // Captured here and compared in the callback, so an answer that arrives after DaemonGone is
  // ignored.
  const std::uint64_t generation = generation_;
  auto* call = new QDBusPendingCallWatcher(bus_.asyncCall(ServerCall(QStringLiteral("GetState")), kCallMs), this);
  QObject::connect(call, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    if (generation != generation_) return;
    if (w->isError()) {
      SetAvailable(false);
      return;
    }
    DaemonCame();
  });
}

void QtDiscovery::DaemonCame() {
  // Guards against a second GetState answer starting the browsers twice.
  if (daemon_) return;
  daemon_ = true;
  SetAvailable(true);
  if (wanted_browse_) {
    StartBrowser(kRoomType);
    StartBrowser(kClassmateType);
  }
  Publish();
}

void QtDiscovery::DaemonGone() {
  daemon_ = false;
  // Invalidates every reply still in flight; that is why in_flight_ can be zeroed below without
  // waiting for those replies.
  ++generation_;
  for (const QString& path : browsers_) {
    // The disconnect must name the same slot signature as the connect in StartBrowser, or the
    // match stays registered.
    bus_.disconnect(kService, path, kBrowser, QStringLiteral("ItemNew"), this,
                    SLOT(OnItemNew(int, int, QString, QString, QString, uint)));
    bus_.disconnect(kService, path, kBrowser, QStringLiteral("ItemRemove"), this,
                    SLOT(OnItemRemove(int, int, QString, QString, QString, uint)));
  }
  browsers_.clear();
  followed_.clear();
  queue_.clear();
  in_flight_ = 0;
  if (!group_.isEmpty()) {
    bus_.disconnect(kService, group_, kGroup, QStringLiteral("StateChanged"), this,
                    SLOT(OnGroupStateChanged(int, QString)));
  }
  group_.clear();
  group_pending_ = false;
  published_.reset();
  SetAvailable(false);
}

void QtDiscovery::SetAvailable(bool available) {
  // The listener hears only changes, so repeated failures report unavailability once.
  if (told_ == available) return;
  told_ = available;
  if (listener_ != nullptr) listener_->OnDiscoveryAvailable(available);
}

// Prepared, connected, then started: no item can come before its signals are connected.
void QtDiscovery::StartBrowser(const QString& type) {
  QDBusMessage prepare = ServerCall(QStringLiteral("ServiceBrowserPrepare"));
  // Any interface, IPv4 only, the given type, an empty domain string and no flags.
  prepare << kAnyInterface << kIPv4 << type << QString() << 0u;
  const std::uint64_t generation = generation_;
  auto* call = new QDBusPendingCallWatcher(bus_.asyncCall(prepare, kCallMs), this);
  QObject::connect(call, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    if (generation != generation_ || w->isError()) return;
    const QList<QVariant> args = w->reply().arguments();
    if (args.isEmpty()) return;
    const QString path = args.front().value<QDBusObjectPath>().path();
    // A path already followed is neither connected nor started a second time.
    if (path.isEmpty() || browsers_.count(path) != 0) return;
    browsers_.insert(path);
    bus_.connect(kService, path, kBrowser, QStringLiteral("ItemNew"), this,
                 SLOT(OnItemNew(int, int, QString, QString, QString, uint)));
    bus_.connect(kService, path, kBrowser, QStringLiteral("ItemRemove"), this,
                 SLOT(OnItemRemove(int, int, QString, QString, QString, uint)));
    bus_.asyncCall(QDBusMessage::createMethodCall(kService, path, kBrowser, QStringLiteral("Start")), kCallMs);
  });
}

void QtDiscovery::OnItemNew(int iface, int, const QString& name, const QString& type, const QString& domain,
                            uint flags) {
  const auto kind = KindOf(type);
  // Once kMaxFollowed items are followed, further arrivals are ignored until some are removed.
  if (!kind || followed_.size() >= kMaxFollowed) return;
  const Item item{*kind, iface, name, type, domain, (flags & kOurOwn) != 0};
  // this client's own announcement is not a classmate of its own
  if (item.own || !followed_.insert(item).second) return;
  // The item stays followed even when the queue is full, so a later duplicate ItemNew will not
  // queue it either.
  if (queue_.size() >= kMaxQueuedResolves) return;
  queue_.push_back(item);
  ResolveNext();
}

void QtDiscovery::OnItemRemove(int iface, int, const QString& name, const QString& type, const QString&, uint) {
  const auto kind = KindOf(type);
  if (!kind) return;
  const Item item{*kind, iface, name, {}, {}, false};
  if (followed_.erase(item) == 0) return;
  // Drops queued resolves equivalent to the removed item under the same ordering the set uses, so
  // no OnServiceFound follows its OnServiceGone.
  queue_.erase(std::remove_if(queue_.begin(), queue_.end(), [&](const Item& q) { return !(q < item) && !(item < q); }),
               queue_.end());
  if (listener_ != nullptr) listener_->OnServiceGone(*kind, name.toStdString(), iface);
}

void QtDiscovery::ResolveNext() {
  // At most kMaxResolvesInFlight resolves run at once; each finished reply calls this again to
  // start the next queued one.
  while (in_flight_ < kMaxResolvesInFlight && !queue_.empty()) {
    const Item item = queue_.front();
    queue_.pop_front();
    QDBusMessage resolve = ServerCall(QStringLiteral("ResolveService"));
    resolve << item.iface << kIPv4 << item.name << item.type << item.domain << kIPv4 << 0u;
    ++in_flight_;
    const std::uint64_t generation = generation_;
    auto* call = new QDBusPendingCallWatcher(bus_.asyncCall(resolve, kCallMs), this);
    QObject::connect(call, &QDBusPendingCallWatcher::finished, this,
                     [this, item, generation](QDBusPendingCallWatcher* w) {
                       w->deleteLater();
                       if (generation != generation_) return;
                       // Decremented only after the generation check, since DaemonGone has already
                       // zeroed the count for older replies.
                       --in_flight_;
                       // gone while it was being resolved: not found after all
                       if (followed_.count(item) != 0) {
                         if (w->isError()) {
                           ResolveLater(item);
                         } else {
                           Resolved(item, w->reply());
                         }
                       }
                       ResolveNext();
                     });
  }
}

void QtDiscovery::ResolveLater(Item item) {
  // The attempt count travels in the copied item. With kFirstRetryMs as d, the first failure waits
  // d, the second 2d, the third 4d, until kMaxResolveAttempts is reached and the item is given up.
  if (++item.attempts >= kMaxResolveAttempts) return;
  const std::uint64_t generation = generation_;
  QTimer::singleShot(kFirstRetryMs << (item.attempts - 1), this, [this, item, generation] {
    // At firing time the item must still be followed and the queue must have room.
    if (generation != generation_ || followed_.count(item) == 0 || queue_.size() >= kMaxQueuedResolves) return;
    queue_.push_back(item);
    ResolveNext();
  });
}

void QtDiscovery::Resolved(const Item& item, const QDBusMessage& reply) {
  const QList<QVariant> args = reply.arguments();
  // Replies with fewer than 11 arguments are ignored; the fields below are read from fixed
  // positions in the reply.
  if (args.size() < 11 || listener_ == nullptr) return;
  FoundService service;
  service.key = item.name.toStdString();
  service.iface = item.iface;
  // The browsed name serves as both key and instance.
  service.instance = service.key;
  service.host = args.at(5).toString().toStdString();
  service.address = args.at(7).toString().toStdString();
  service.port = args.at(8).value<quint16>();
  const TxtRecord txt = qdbus_cast<TxtRecord>(args.at(9));
  for (const QByteArray& entry : txt) {
    if (service.txt.size() >= kMaxTxtEntries) break;
    service.txt.push_back(entry.toStdString());
  }
  service.own = (args.at(10).toUInt() & kOurOwn) != 0;
  listener_->OnServiceFound(item.kind, service);
}

void QtDiscovery::Announce(const std::string& instance, std::int32_t udp_port, const std::string& name_utf8) {
  wanted_ = Wanted{instance, udp_port, name_utf8};
  Publish();
}

void QtDiscovery::Withdraw() {
  if (!wanted_) return;
  wanted_.reset();
  Publish();
}

// Brings the entry group to what the core wants: nothing, a changed name only in the TXT record,
// or the service anew.
void QtDiscovery::Publish() {
  // Nothing is sent while the daemon is away or when the published state already equals the wanted
  // one.
  if (!daemon_ || wanted_ == published_) return;
  if (!wanted_) {
    DropGroup();
    return;
  }
  if (group_.isEmpty()) {
    // Only one EntryGroupNew is outstanding at a time; its reply calls Publish again with the new
    // group path.
    if (group_pending_) return;
    group_pending_ = true;
    const std::uint64_t generation = generation_;
    auto* call = new QDBusPendingCallWatcher(bus_.asyncCall(ServerCall(QStringLiteral("EntryGroupNew")), kCallMs), this);
    QObject::connect(call, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher* w) {
      w->deleteLater();
      if (generation != generation_) return;
      group_pending_ = false;
      if (w->isError() || w->reply().arguments().isEmpty()) return;
      group_ = w->reply().arguments().front().value<QDBusObjectPath>().path();
      if (group_.isEmpty()) return;
      bus_.connect(kService, group_, kGroup, QStringLiteral("StateChanged"), this,
                   SLOT(OnGroupStateChanged(int, QString)));
      Publish();
    });
    return;
  }
  // With the same instance and port, only the TXT record changes, under published_name_, which may
  // be a name chosen after a collision.
  if (published_ && published_->instance == wanted_->instance && published_->port == wanted_->port) {
    QDBusMessage update = QDBusMessage::createMethodCall(kService, group_, kGroup, QStringLiteral("UpdateServiceTxt"));
    update << kAnyInterface << kAnyProtocol << 0u << published_name_ << kClassmateType << QString()
           << QVariant::fromValue(OwnTxt(wanted_->name_utf8));
    bus_.asyncCall(update, kCallMs);
    published_ = wanted_;
    return;
  }
  // A new instance restarts from its own name and a fresh rename budget; a port change alone keeps
  // the current, possibly renamed, name.
  if (!published_ || published_->instance != wanted_->instance) {
    published_name_ = QString::fromStdString(wanted_->instance);
    renames_ = 0;
  }
  bus_.asyncCall(QDBusMessage::createMethodCall(kService, group_, kGroup, QStringLiteral("Reset")), kCallMs);
  AddAndCommit();
}

void QtDiscovery::AddAndCommit() {
  QDBusMessage add = QDBusMessage::createMethodCall(kService, group_, kGroup, QStringLiteral("AddService"));
  add << kAnyInterface << kAnyProtocol << 0u << published_name_ << kClassmateType << QString() << QString()
      << QVariant::fromValue(static_cast<quint16>(wanted_->port)) << QVariant::fromValue(OwnTxt(wanted_->name_utf8));
  bus_.asyncCall(add, kCallMs);
  // Reset, AddService and Commit are sent one after another without waiting for their replies.
  bus_.asyncCall(QDBusMessage::createMethodCall(kService, group_, kGroup, QStringLiteral("Commit")), kCallMs);
  // Recorded as published as soon as the calls are sent, before the daemon confirms.
  published_ = wanted_;
}

void QtDiscovery::DropGroup() {
  if (!group_.isEmpty()) {
    bus_.asyncCall(QDBusMessage::createMethodCall(kService, group_, kGroup, QStringLiteral("Reset")), kCallMs);
  }
  // With no group yet, only the record is cleared, so a later Announce publishes anew.
  published_.reset();
}

// Another computer announces this instance already: the daemon's next name for it ("pc-12 #2").
void QtDiscovery::OnGroupStateChanged(int state, const QString&) {
  // Only collisions lead to a rename, and at most kMaxRenames times per instance.
  if (state != kGroupCollision || !published_ || renames_ >= kMaxRenames) return;
  ++renames_;
  QDBusMessage ask = ServerCall(QStringLiteral("GetAlternativeServiceName"));
  ask << published_name_;
  const std::uint64_t generation = generation_;
  auto* call = new QDBusPendingCallWatcher(bus_.asyncCall(ask, kCallMs), this);
  QObject::connect(call, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    // The announcement may have been withdrawn or the group lost while the name was being asked
    // for.
    if (generation != generation_ || w->isError() || w->reply().arguments().isEmpty() || !wanted_ ||
        group_.isEmpty()) {
      return;
    }
    published_name_ = w->reply().arguments().front().toString();
    bus_.asyncCall(QDBusMessage::createMethodCall(kService, group_, kGroup, QStringLiteral("Reset")), kCallMs);
    AddAndCommit();
  });
}

}  // namespace vel
