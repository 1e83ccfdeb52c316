#pragma once
// Where other computers of the network find this one: the addresses of its interfaces and its
// name, for the addresses the server tells people to type (the page's, a teacher's link).

#include <boost/asio/ip/address.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vel::relay {

// The addresses of this computer's interfaces that are up (loopback included).
std::vector<boost::asio::ip::address> InterfaceAddresses();
// This computer's network name; empty when it has none worth typing.
std::string HostName();

// A peer's address as the server keys, logs and bans it: an IPv4 peer of a dual-stack listener
// (::ffff:a.b.c.d) as the IPv4 address it is, so one computer is one address either way.
std::string PeerAddress(const boost::asio::ip::address& a);

// The hosts under which a service listening on `listening` can be reached, as they go into an
// address: a specific address is the only one; an unspecified one (0.0.0.0, ::) stands for every
// IPv4 address of another network than loopback (IPv6 ones only where there is no such IPv4
// address, link-local never: nobody types those), then the computer's name; loopback alone when
// nothing else is there. IPv6 addresses come in brackets.
std::vector<std::string> ReachableHosts(const boost::asio::ip::address& listening,
                                        const std::vector<boost::asio::ip::address>& interfaces,
                                        std::string_view host_name);

// "SCHEME://HOST:PORT/" for each host, joined by " или ".
std::string PageAddresses(const std::vector<std::string>& hosts, unsigned short port,
                          std::string_view scheme = "http");

}  // namespace vel::relay
