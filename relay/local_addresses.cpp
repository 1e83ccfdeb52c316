/*
 * Finds the addresses under which this computer's server can be reached and turns them into text
 * to show. InterfaceAddresses and HostName come from the platform layer. ReachableHosts filters
 * them against the listening address, and PageAddresses turns the resulting hosts into URLs.
 */
#include "local_addresses.h"

#include <algorithm>

#include "platform/platform.h"

namespace vel::relay {

namespace ip = boost::asio::ip;

std::vector<ip::address> InterfaceAddresses() { return platform::InterfaceAddresses(); }

std::string HostName() {
  std::string text = platform::SystemHostName();
  // A name that only means this computer is no use to another one, so it counts as no name.
  if (text == "localhost" || text == "localhost.localdomain") return {};
  return text;
}

std::string PeerAddress(const ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    return ip::make_address_v4(ip::v4_mapped, a.to_v6()).to_string();
  }
  return a.to_string();
}

std::vector<std::string> ReachableHosts(const ip::address& listening,
                                        const std::vector<ip::address>& interfaces,
                                        std::string_view host_name) {
  const auto shown = [](const ip::address& a) {
    const std::string text = PeerAddress(a);
    // IPv6 text contains colons, so it goes in brackets to keep the port that follows separable.
    return text.find(':') != std::string::npos ? "[" + text + "]" : text;
  };
  if (!listening.is_unspecified()) return {shown(listening)};

  std::vector<std::string> v4, v6;
  const auto add = [](std::vector<std::string>& to, std::string host) {
    if (std::find(to.begin(), to.end(), host) == to.end()) to.push_back(std::move(host));
  };
  for (const auto& a : interfaces) {
    if (a.is_loopback() || a.is_unspecified()) continue;
    if (a.is_v4()) {
      add(v4, shown(a));
    } else if (listening.is_v6() && !a.to_v6().is_link_local() && !a.to_v6().is_v4_mapped()) {
      add(v6, shown(a));  // an IPv4 listener does not take IPv6 connections
    }
  }
  std::vector<std::string> hosts = v4.empty() ? v6 : v4;
  if (hosts.empty()) hosts.push_back(listening.is_v6() ? "[::1]" : "127.0.0.1");
  if (!host_name.empty()) hosts.emplace_back(host_name);
  return hosts;
}

std::string PageAddresses(const std::vector<std::string>& hosts, unsigned short port,
                          std::string_view scheme) {
  std::string text;
  for (const auto& host : hosts) {
    if (!text.empty()) text += " или ";
    text += std::string(scheme) + "://" + host + ":" + std::to_string(port) + "/";
  }
  return text;
}

}  // namespace vel::relay
