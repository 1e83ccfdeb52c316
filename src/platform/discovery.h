#pragma once
// Finding rooms and classmates on the network and announcing this client (DNS-SD over multicast
// DNS). Real implementation: app/qt_discovery (the Avahi daemon over the system bus).

#include <cstdint>
#include <string>
#include <vector>

namespace vel {

// kRoom: `_velserver._tcp`, a relay's room; kClassmate: `_chatwick._udp`, a client in direct mode.
enum class ServiceKind { kRoom, kClassmate };

// A service as it was resolved: everything in it came from another computer and is untrusted.
struct FoundService {
  std::string key;         // the instance as the network spells it: the same on every interface
  std::int32_t iface = -1;  // the network interface it was seen on
  std::string instance;    // UTF-8
  std::string host;        // its host name ("pc-12.local")
  std::string address;     // its resolved IPv4 address
  std::int32_t port = 0;
  std::vector<std::string> txt;  // raw "key=value" entries
  bool own = false;              // this client's own announcement
};

class DiscoveryListener {
 public:
  virtual ~DiscoveryListener() = default;
  virtual void OnServiceFound(ServiceKind kind, const FoundService& service) = 0;
  virtual void OnServiceGone(ServiceKind kind, const std::string& key, std::int32_t iface) = 0;
  // The computer's discovery service came (true) or went (false).
  virtual void OnDiscoveryAvailable(bool available) = 0;
};

class Discovery {
 public:
  virtual ~Discovery() = default;
  virtual void SetListener(DiscoveryListener* listener) = 0;
  // Looks for both kinds, and again by itself whenever the discovery service comes back.
  virtual void Browse() = 0;
  // Announces this client as a classmate (again by itself when the service comes back); called
  // again, it changes only what changed.
  virtual void Announce(const std::string& instance, std::int32_t udp_port, const std::string& name_utf8) = 0;
  virtual void Withdraw() = 0;
};

}  // namespace vel
