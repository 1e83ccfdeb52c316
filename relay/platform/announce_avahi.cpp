// The room's announcement through the Avahi daemon (libavahi-client over the system bus). The
// client lives in Avahi's threaded poll: every Avahi object is touched only on that thread (or
// before it starts and after it stops), and what the server must hear of is posted to its
// event loop, so nothing of the room is ever touched from here.

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <boost/asio/post.hpp>
#include <cstring>

#include "room_announcer.h"

namespace vel::relay {

namespace net = boost::asio;

namespace {

constexpr const char* kMissingDaemon =
    "служба Avahi не отвечает: комната не объявлена в сети, её находят по имени или адресу";

// The interface a specific listen address is on, so that nobody on another link is sent to an
// address the room does not answer on; any interface for an unspecified address.
AvahiIfIndex ListenInterface(const net::ip::address& listen) {
  if (listen.is_unspecified()) return AVAHI_IF_UNSPEC;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return AVAHI_IF_UNSPEC;
  AvahiIfIndex found = AVAHI_IF_UNSPEC;
  for (const ifaddrs* i = list; i != nullptr && found == AVAHI_IF_UNSPEC; i = i->ifa_next) {
    if (i->ifa_addr == nullptr) continue;
    if (i->ifa_addr->sa_family == AF_INET && listen.is_v4()) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      if (std::memcmp(&in->sin_addr, listen.to_v4().to_bytes().data(), 4) == 0) {
        found = static_cast<AvahiIfIndex>(if_nametoindex(i->ifa_name));
      }
    } else if (i->ifa_addr->sa_family == AF_INET6 && listen.is_v6()) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
      if (std::memcmp(&in6->sin6_addr, listen.to_v6().to_bytes().data(), 16) == 0) {
        found = static_cast<AvahiIfIndex>(if_nametoindex(i->ifa_name));
      }
    }
  }
  freeifaddrs(list);
  return found == 0 ? AVAHI_IF_UNSPEC : found;
}

}  // namespace

struct RoomAnnouncer::Impl {
  Impl(net::io_context& io_, ConsoleLog& log_, std::function<void(std::string)> on_host_name_)
      : io(io_), log(log_), on_host_name(std::move(on_host_name_)) {}

  net::io_context& io;
  ConsoleLog& log;
  std::function<void(std::string)> on_host_name;

  // Set by Start before the poll's thread runs, then the thread's alone.
  std::string name;
  std::uint16_t room_port = 0;
  std::optional<std::uint16_t> web_port;
  AvahiIfIndex iface = AVAHI_IF_UNSPEC;
  AvahiProtocol protocol = AVAHI_PROTO_UNSPEC;
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  AvahiEntryGroup* group = nullptr;
  bool told_missing = false;  // the missing daemon logged since it last answered

  void Post(std::string line) {
    net::post(io, [&log = log, line = std::move(line)] { log.Write(line); });
  }

  void NewClient() {
    int error = 0;
    client = avahi_client_new(avahi_threaded_poll_get(poll), AVAHI_CLIENT_NO_FAIL, &Impl::OnClient,
                              this, &error);
    if (client == nullptr) Post(std::string(kMissingDaemon) + " (" + avahi_strerror(error) + ")");
  }

  static void OnClient(AvahiClient* c, AvahiClientState state, void* self) {
    static_cast<Impl*>(self)->ClientChanged(c, state);
  }

  void ClientChanged(AvahiClient* c, AvahiClientState state) {
    switch (state) {
      case AVAHI_CLIENT_S_RUNNING: {
        told_missing = false;
        if (const char* fqdn = avahi_client_get_host_name_fqdn(c)) {
          net::post(io, [f = on_host_name, host = std::string(fqdn)] { f(host); });
        }
        Publish(c);
        break;
      }
      case AVAHI_CLIENT_S_COLLISION:
      case AVAHI_CLIENT_S_REGISTERING:
        // the computer's own name is being (re)claimed: the room follows once it runs again
        if (group != nullptr) avahi_entry_group_reset(group);
        break;
      case AVAHI_CLIENT_CONNECTING:
        if (!told_missing) Post(kMissingDaemon);
        told_missing = true;
        break;
      case AVAHI_CLIENT_FAILURE:
        // the daemon went away (stopped, restarted): wait for the next one with a new client
        if (avahi_client_errno(c) == AVAHI_ERR_DISCONNECTED) {
          avahi_client_free(c);
          client = nullptr;
          group = nullptr;  // freed with its client
          NewClient();
        } else {
          Post(std::string("служба Avahi отказала: ") + avahi_strerror(avahi_client_errno(c)) +
               "; комната не объявлена в сети, её находят по имени или адресу");
        }
        break;
    }
  }

  static void OnGroup(AvahiEntryGroup* g, AvahiEntryGroupState state, void* self) {
    static_cast<Impl*>(self)->GroupChanged(g, state);
  }

  void GroupChanged(AvahiEntryGroup* g, AvahiEntryGroupState state) {
    switch (state) {
      case AVAHI_ENTRY_GROUP_ESTABLISHED:
        Post("комната объявлена в сети: «" + name + "»" +
             (web_port ? ", страница тоже" : std::string()));
        break;
      case AVAHI_ENTRY_GROUP_COLLISION:
        Rename();
        avahi_entry_group_reset(g);
        Publish(avahi_entry_group_get_client(g));
        break;
      case AVAHI_ENTRY_GROUP_FAILURE:
        Post(std::string("комнату не удалось объявить в сети: ") +
             avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(g))));
        break;
      case AVAHI_ENTRY_GROUP_UNCOMMITED:
      case AVAHI_ENTRY_GROUP_REGISTERING:
        break;
    }
  }

  // Another service on the network has the name: "Комната на pc-1 #2", as Avahi numbers them.
  void Rename() {
    char* other = avahi_alternative_service_name(name.c_str());
    Post("имя «" + name + "» в сети уже занято, комната объявляется как «" + other + "»");
    name = other;
    avahi_free(other);
  }

  // The room and its page in one group, committed together; a name taken already is renamed
  // (a bounded number of times: each try is a new name).
  void Publish(AvahiClient* c) {
    if (group == nullptr) group = avahi_entry_group_new(c, &Impl::OnGroup, this);
    if (group == nullptr) {
      Post(std::string("комнату не удалось объявить в сети: ") + avahi_strerror(avahi_client_errno(c)));
      return;
    }
    if (!avahi_entry_group_is_empty(group)) return;
    for (int attempt = 0; attempt < 16; ++attempt) {
      int error = AddServices();
      if (error == AVAHI_OK) error = avahi_entry_group_commit(group);
      if (error != AVAHI_ERR_COLLISION) {
        if (error != AVAHI_OK) {
          Post(std::string("комнату не удалось объявить в сети: ") + avahi_strerror(error));
        }
        return;
      }
      Rename();
      avahi_entry_group_reset(group);
    }
  }

  int AddServices() {
    AvahiStringList* txt = avahi_string_list_new("v=1", nullptr);
    if (web_port) txt = avahi_string_list_add_pair(txt, "web", std::to_string(*web_port).c_str());
    int error = avahi_entry_group_add_service_strlst(group, iface, protocol, AvahiPublishFlags(0),
                                                     name.c_str(), "_velserver._tcp", nullptr,
                                                     nullptr, room_port, txt);
    avahi_string_list_free(txt);
    if (error == AVAHI_OK && web_port) {
      error = avahi_entry_group_add_service(group, iface, protocol, AvahiPublishFlags(0), name.c_str(),
                                            "_http._tcp", nullptr, nullptr, *web_port, "path=/",
                                            nullptr);
    }
    return error;
  }
};

RoomAnnouncer::RoomAnnouncer(net::io_context& io, ConsoleLog& log,
                             std::function<void(std::string)> on_host_name)
    : impl_(std::make_unique<Impl>(io, log, std::move(on_host_name))) {}

RoomAnnouncer::~RoomAnnouncer() { Stop(); }

void RoomAnnouncer::Start(std::string name, const net::ip::address& listen, std::uint16_t room_port,
                          std::optional<std::uint16_t> web_port) {
  Impl& i = *impl_;
  if (i.poll != nullptr) return;
  i.name = std::move(name);
  i.room_port = room_port;
  i.web_port = web_port;
  i.iface = ListenInterface(listen);
  i.protocol = listen.is_v4() ? AVAHI_PROTO_INET
               : listen.is_unspecified() ? AVAHI_PROTO_UNSPEC : AVAHI_PROTO_INET6;
  i.poll = avahi_threaded_poll_new();
  if (i.poll == nullptr) {
    i.log.Write(std::string(kMissingDaemon) + " (нет памяти)");
    return;
  }
  i.NewClient();
  avahi_threaded_poll_start(i.poll);
}

void RoomAnnouncer::Stop() {
  Impl& i = *impl_;
  if (i.poll == nullptr) return;
  avahi_threaded_poll_stop(i.poll);
  if (i.client != nullptr) avahi_client_free(i.client);
  i.client = nullptr;
  i.group = nullptr;
  avahi_threaded_poll_free(i.poll);
  i.poll = nullptr;
}

}  // namespace vel::relay
