#pragma once
// QtDiscovery: rooms and classmates through the computer's Avahi daemon, over its D-Bus interface
// on the system bus. Everything is asynchronous on the user-interface thread. No bus or no
// daemon: the core is told discovery is not available and nothing else happens; a daemon that
// comes (back) is browsed again and this client announced again. What the network sends is
// bounded here: at most a few resolves at once, a bounded queue behind them, a bounded number
// of services followed; more is dropped.

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "platform/discovery.h"

class QDBusServiceWatcher;

namespace vel {

class QtDiscovery : public QObject, public Discovery {
  Q_OBJECT

 public:
  static constexpr std::size_t kMaxResolvesInFlight = 8;
  static constexpr std::size_t kMaxQueuedResolves = 256;
  static constexpr std::size_t kMaxFollowed = 1024;
  static constexpr int kMaxRenames = 16;
  // a resolve that fails (the daemon gave up waiting for the host's address) is tried again
  // after 2, 4, 8 and 16 s; the service is not announced anew while it stays
  static constexpr int kMaxResolveAttempts = 5;
  static constexpr int kFirstRetryMs = 2000;

  QtDiscovery();
  ~QtDiscovery() override;
  QtDiscovery(const QtDiscovery&) = delete;
  QtDiscovery& operator=(const QtDiscovery&) = delete;

  void SetListener(DiscoveryListener* listener) override { listener_ = listener; }
  void Browse() override;
  void Announce(const std::string& instance, std::int32_t udp_port, const std::string& name_utf8) override;
  void Withdraw() override;

 private slots:
  void OnItemNew(int iface, int protocol, const QString& name, const QString& type, const QString& domain,
                 uint flags);
  void OnItemRemove(int iface, int protocol, const QString& name, const QString& type, const QString& domain,
                    uint flags);
  void OnGroupStateChanged(int state, const QString& error);

 private:
  // One service on one interface, as the daemon names it.
  struct Item {
    ServiceKind kind;
    std::int32_t iface;
    QString name, type, domain;
    bool own;
    int attempts = 0;  // resolves of it that failed
    auto Key() const { return std::tie(kind, iface, name); }
    bool operator<(const Item& other) const { return Key() < other.Key(); }
  };
  struct Wanted {
    std::string instance;
    std::int32_t port = 0;
    std::string name_utf8;
    bool operator==(const Wanted&) const = default;
  };

  void Connect();
  void OwnerChanged(const QString& new_owner);
  void AskState();
  void DaemonCame();
  void DaemonGone();
  void SetAvailable(bool available);
  void StartBrowser(const QString& type);
  void ResolveNext();
  void ResolveLater(Item item);
  void Resolved(const Item& item, const QDBusMessage& reply);
  void Publish();
  void AddAndCommit();
  void DropGroup();
  QDBusMessage ServerCall(const QString& method) const;

  DiscoveryListener* listener_ = nullptr;
  QDBusConnection bus_;
  std::unique_ptr<QDBusServiceWatcher> watcher_;
  bool wanted_browse_ = false;
  bool daemon_ = false;          // the daemon answers
  std::optional<bool> told_;     // what the core was last told of availability
  std::uint64_t generation_ = 0;  // bumped when the daemon goes: late answers of the old one are void
  std::set<QString> browsers_;   // object paths whose signals are connected
  std::set<Item> followed_;      // seen and not removed since
  std::deque<Item> queue_;       // waiting to be resolved
  std::size_t in_flight_ = 0;
  std::optional<Wanted> wanted_;     // what the core wants announced
  std::optional<Wanted> published_;  // what the entry group holds
  QString group_;                    // the entry group's path, empty when none
  bool group_pending_ = false;       // EntryGroupNew asked, not yet answered
  QString published_name_;           // the instance after renames
  int renames_ = 0;
};

}  // namespace vel
