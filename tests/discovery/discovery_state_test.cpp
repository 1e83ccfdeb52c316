// Rooms and classmates announced on the network, taken into the form's lists: one entry per
// service across interfaces, bad text never listed, the lists bounded.

#include "discovery/discovery_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_platform.h"
#include "text/ansi.h"

namespace vel {
namespace {

using testing::Bench;

// Builds a room announcement that passes the gate. The instance equals the key, the host is plain,
// the address is dotted IPv4, the port is 3018 and the TXT record carries "web=3080", which
// becomes the listed web_port. The interface defaults to 2, which the single-interface
// expectations below rely on.
FoundService RoomService(const std::string& key, std::int32_t iface = 2) {
  FoundService s;
  s.key = key;
  s.iface = iface;
  s.instance = key;
  s.host = "pc-teacher.local";
  s.address = "10.0.5.1";
  s.port = 3018;
  s.txt = {"v=1", "web=3080"};
  return s;
}

// Starts from a valid room announcement and replaces the host, address, port and TXT. The
// classmate's shown name is taken only from the "name=" TXT entry, so name_utf8 is exactly what
// the gate checks for a classmate.
FoundService ClassmateService(const std::string& key, const std::string& name_utf8, std::int32_t iface = 2) {
  FoundService s = RoomService(key, iface);
  s.host = "pc-12.local";
  s.address = "10.0.5.12";
  s.port = 3030;
  s.txt = {"v=1", "name=" + name_utf8};
  return s;
}

// Flattens the room list to its keys, so list order can be checked in one assertion.
std::vector<std::string> Keys(const std::vector<FoundRoom>& rooms) {
  std::vector<std::string> keys;
  for (const FoundRoom& r : rooms) keys.push_back(r.key);
  return keys;
}

TEST(DiscoveryState, RoomsAndClassmatesAreListedAsShown) {
  Bench b;
  Form1& form = b.form();
  TakeFoundService(form, ServiceKind::kRoom, RoomService("Кабинет 12"));
  TakeFoundService(form, ServiceKind::kClassmate, ClassmateService("pc-12", "  Маша  "));

  ASSERT_EQ(form.discovery.rooms.size(), 1u);
  const FoundRoom& room = form.discovery.rooms[0];
  EXPECT_EQ(room.key, "Кабинет 12");
  // The key keeps the announced UTF-8 instance text; only the shown name is converted to the code
  // page.
  EXPECT_EQ(room.name, Utf8ToAnsi("Кабинет 12"));
  EXPECT_EQ(room.computer, "pc-teacher.local");
  EXPECT_EQ(room.address, "10.0.5.1");
  EXPECT_EQ(room.port, 3018);
  EXPECT_EQ(room.web_port, 3080);
  // Holds each interface the service was seen on. An entry leaves the list only when this set
  // becomes empty through TakeGoneService.
  EXPECT_EQ(room.interfaces, std::set<std::int32_t>{2});

  ASSERT_EQ(form.discovery.classmates.size(), 1u);
  const Classmate& c = form.discovery.classmates[0];
  EXPECT_EQ(c.key, "pc-12");
  EXPECT_EQ(c.name, Utf8ToAnsi("Маша")) << "the name from the TXT record, trimmed";
  EXPECT_EQ(c.computer, "pc-12.local");
  EXPECT_EQ(c.address, "10.0.5.12");
  EXPECT_EQ(c.port, 3030);
}

// A service seen on two interfaces is one entry, updated in place, and stays until both lose it;
// the other kind's entry of the same key is not touched.
TEST(DiscoveryState, GoneWhenTheLastInterfaceLosesIt) {
  Bench b;
  Form1& form = b.form();
  TakeFoundService(form, ServiceKind::kRoom, RoomService("A", 2));
  TakeFoundService(form, ServiceKind::kRoom, RoomService("B", 2));
  // The same key on interface 3 updates entry "A" rather than adding one. Its new address and its
  // TXT without "web=" show that the latest resolution replaces the old fields.
  FoundService moved = RoomService("A", 3);
  moved.address = "10.0.6.1";
  moved.txt = {"v=1"};
  TakeFoundService(form, ServiceKind::kRoom, moved);
  // A classmate keyed "A" goes into the separate classmate list, so it must neither merge with nor
  // be removed with room "A".
  TakeFoundService(form, ServiceKind::kClassmate, ClassmateService("A", "Маша", 2));

  ASSERT_EQ(Keys(form.discovery.rooms), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(form.discovery.rooms[0].address, "10.0.6.1") << "the latest resolution wins";
  // web_port drops to 0 when the latest TXT no longer has a "web=" entry.
  EXPECT_EQ(form.discovery.rooms[0].web_port, 0) << "a page no longer announced";
  EXPECT_EQ(form.discovery.rooms[0].interfaces, (std::set<std::int32_t>{2, 3}));

  TakeGoneService(form, ServiceKind::kRoom, "A", 2);
  EXPECT_EQ(Keys(form.discovery.rooms), (std::vector<std::string>{"A", "B"})) << "still seen on 3";
  // Removal on an interface the entry was never seen on (7), or of a key never listed, changes
  // nothing.
  TakeGoneService(form, ServiceKind::kRoom, "A", 7);
  TakeGoneService(form, ServiceKind::kRoom, "nobody", 3);
  EXPECT_EQ(Keys(form.discovery.rooms), (std::vector<std::string>{"A", "B"})) << "unknown keys and interfaces";
  TakeGoneService(form, ServiceKind::kRoom, "A", 3);
  EXPECT_EQ(Keys(form.discovery.rooms), (std::vector<std::string>{"B"}));
  EXPECT_EQ(form.discovery.classmates.size(), 1u) << "a classmate of the same key stays";

  TakeGoneService(form, ServiceKind::kClassmate, "A", 2);
  EXPECT_TRUE(form.discovery.classmates.empty());
  TakeFoundService(form, ServiceKind::kRoom, RoomService("A", 2));
  // A room that returns is appended at the end, after "B", not put back in its old place.
  EXPECT_EQ(Keys(form.discovery.rooms), (std::vector<std::string>{"B", "A"})) << "a room that comes back";
}

TEST(DiscoveryState, WhatFailsTheGateIsNeverListed) {
  const struct {
    const char* reason;
    ServiceKind kind;
    void (*spoil)(FoundService&);
  } cases[] = {
      {"own room announcement", ServiceKind::kRoom, [](FoundService& s) { s.own = true; }},
      {"own classmate announcement", ServiceKind::kClassmate, [](FoundService& s) { s.own = true; }},
      {"room name with a control character", ServiceKind::kRoom, [](FoundService& s) { s.instance = "Room\n2"; }},
      {"room name of blanks", ServiceKind::kRoom, [](FoundService& s) { s.instance = "   "; }},
      {"room name longer than a DNS label", ServiceKind::kRoom,
       [](FoundService& s) { s.instance = std::string(64, 'r'); }},
      {"classmate without a name", ServiceKind::kClassmate, [](FoundService& s) { s.txt = {"v=1"}; }},
      {"classmate name without a value", ServiceKind::kClassmate, [](FoundService& s) { s.txt = {"name"}; }},
      {"classmate name with a soft hyphen", ServiceKind::kClassmate,
       [](FoundService& s) { s.txt = {"name=Ма\u00ADша"}; }},
      {"classmate name too long", ServiceKind::kClassmate,
       [](FoundService& s) { s.txt = {"name=" + std::string(65, 'm')}; }},
      {"host with a space", ServiceKind::kRoom, [](FoundService& s) { s.host = "pc teacher.local"; }},
      {"host with a slash", ServiceKind::kClassmate, [](FoundService& s) { s.host = "pc-12/x"; }},
      {"no host", ServiceKind::kRoom, [](FoundService& s) { s.host.clear(); }},
      {"IPv6 address", ServiceKind::kRoom, [](FoundService& s) { s.address = "fe80::1"; }},
      {"address out of range", ServiceKind::kClassmate, [](FoundService& s) { s.address = "10.0.5.256"; }},
      {"port 0", ServiceKind::kRoom, [](FoundService& s) { s.port = 0; }},
      {"port past 65535", ServiceKind::kClassmate, [](FoundService& s) { s.port = 65536; }},
  };
  // Each case takes a valid announcement and spoils one field, so a failure points at that single
  // rule. A fresh Bench per case keeps earlier cases from leaving entries behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    Bench b;
    Form1& form = b.form();
    // Both lists are checked as empty, so a service filed under the wrong kind would also fail the
    // case.
    FoundService s = c.kind == ServiceKind::kRoom ? RoomService("Кабинет 12") : ClassmateService("pc-12", "Маша");
    c.spoil(s);
    TakeFoundService(form, c.kind, s);
    EXPECT_TRUE(form.discovery.rooms.empty());
    EXPECT_TRUE(form.discovery.classmates.empty());
  }
}

// A listed service whose new resolution fails the gate keeps what was listed: a bad update neither
// shows nor removes anything.
TEST(DiscoveryState, BadUpdateKeepsTheListedEntry) {
  Bench b;
  Form1& form = b.form();
  TakeFoundService(form, ServiceKind::kRoom, RoomService("A", 2));
  FoundService bad = RoomService("A", 3);
  // An escape sequence puts a control character into the instance, which fails the gate. The entry
  // keeps name "A" and does not gain interface 3.
  bad.instance = "A\x1b[2J";
  TakeFoundService(form, ServiceKind::kRoom, bad);
  ASSERT_EQ(form.discovery.rooms.size(), 1u);
  EXPECT_EQ(form.discovery.rooms[0].name, "A");
  EXPECT_EQ(form.discovery.rooms[0].interfaces, std::set<std::int32_t>{2});
}

// A flood of announcements stops at the bound: newcomers past it are ignored, the listed ones are
// still updated and removed, and a place freed takes the next newcomer.
TEST(DiscoveryState, ListsAreBounded) {
  const struct {
    ServiceKind kind;
    std::size_t most;
  } cases[] = {{ServiceKind::kRoom, kMaxRooms}, {ServiceKind::kClassmate, kMaxClassmates}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.most);
    Bench b;
    Form1& form = b.form();
    const auto service = [&](std::size_t n) {
      const std::string key = "k" + std::to_string(n);
      return c.kind == ServiceKind::kRoom ? RoomService(key) : ClassmateService(key, "Маша");
    };
    const auto listed = [&] {
      return c.kind == ServiceKind::kRoom ? form.discovery.rooms.size() : form.discovery.classmates.size();
    };
    // Twice the bound is offered. Only the first `most` keys, k0 to k(most-1), fit; the rest are
    // ignored.
    for (std::size_t n = 0; n < c.most * 2; ++n) TakeFoundService(form, c.kind, service(n));
    EXPECT_EQ(listed(), c.most);

    // k0 is already listed, so seeing it on interface 5 updates it in place and the count stays at
    // the bound.
    FoundService again = service(0);
    again.iface = 5;
    TakeFoundService(form, c.kind, again);
    EXPECT_EQ(listed(), c.most) << "a listed one seen on another interface";

    // k(most) was the first key refused, so its removal finds nothing to take.
    TakeGoneService(form, c.kind, service(c.most).key, 2);
    EXPECT_EQ(listed(), c.most) << "one never listed";
    // k1 was seen only on interface 2, so losing it there frees one place.
    TakeGoneService(form, c.kind, service(1).key, 2);
    EXPECT_EQ(listed(), c.most - 1);
    // The freed place now accepts k(most), which was refused earlier.
    TakeFoundService(form, c.kind, service(c.most));
    EXPECT_EQ(listed(), c.most);
  }
}

TEST(DiscoveryState, ServiceGoneTakesWhatItFound) {
  Bench b;
  Form1& form = b.form();
  form.discovery.remembered = {"Room", "pc-teacher.local"};
  // Turning discovery off clears both found lists but keeps `remembered`, the room identity the
  // user chose.
  SetDiscoveryAvailable(form, true);
  TakeFoundService(form, ServiceKind::kRoom, RoomService("A"));
  TakeFoundService(form, ServiceKind::kClassmate, ClassmateService("pc-12", "Маша"));
  EXPECT_TRUE(form.discovery.available);

  SetDiscoveryAvailable(form, false);
  EXPECT_FALSE(form.discovery.available);
  EXPECT_TRUE(form.discovery.rooms.empty());
  EXPECT_TRUE(form.discovery.classmates.empty());
  EXPECT_EQ(form.discovery.remembered, (RoomIdentity{"Room", "pc-teacher.local"})) << "the user's room stays";
}

}  // namespace
}  // namespace vel
