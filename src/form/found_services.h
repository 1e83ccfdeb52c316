#pragma once
// What discovery found on the network, as plain data: the rooms (servers announcing
// `_velserver._tcp`), the classmates (clients announcing `_chatwick._udp`) and the room this
// client joined by discovery before. Names are Windows-1251 and passed the gate of
// discovery/found_text.h; hosts and addresses are ASCII.

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace vel {

struct FoundRoom {
  std::string key;       // the announced instance, as the network spells it
  std::string name;      // shown
  std::string computer;  // its host name ("host-a.local")
  std::string address;   // its resolved IPv4 address: what is connected to
  std::int32_t port = 0;
  std::int32_t web_port = 0;        // 0: no page
  std::set<std::int32_t> interfaces;  // where it is seen: it is gone when the last one goes
  bool operator==(const FoundRoom&) const = default;
};

struct Classmate {
  std::string key, name, computer, address;
  std::int32_t port = 0;
  std::set<std::int32_t> interfaces;
  bool operator==(const Classmate&) const = default;
};

// A room as it is remembered: the name and the computer together, so that a room of the same name
// elsewhere is not taken for it.
struct RoomIdentity {
  std::string name, computer;
  bool empty() const { return name.empty() && computer.empty(); }
  bool operator==(const RoomIdentity&) const = default;
};

struct DiscoveryState {
  bool available = false;  // the computer's discovery service answers
  std::vector<FoundRoom> rooms;
  std::vector<Classmate> classmates;
  RoomIdentity remembered;
  bool operator==(const DiscoveryState&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const FoundRoom& r) {
  return out << "room{" << r.key << " " << r.computer << " " << r.address << ":" << r.port << " web " << r.web_port
             << "}";
}
inline std::ostream& operator<<(std::ostream& out, const Classmate& c) {
  return out << "classmate{" << c.key << " " << c.computer << " " << c.address << ":" << c.port << "}";
}
inline std::ostream& operator<<(std::ostream& out, const RoomIdentity& r) {
  return out << "remembered{" << r.name << " on " << r.computer << "}";
}

}  // namespace vel
