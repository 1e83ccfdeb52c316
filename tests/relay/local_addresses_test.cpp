// The addresses the server names for its page: what a pupil can type, never 0.0.0.0.

#include "local_addresses.h"

#include <gtest/gtest.h>

namespace vel::relay {
namespace {

namespace ip = boost::asio::ip;
using Hosts = std::vector<std::string>;

TEST(LocalAddresses, NamesWhatOthersCanType) {
  const std::vector<ip::address> classroom = {
      ip::make_address("127.0.0.1"), ip::make_address("192.168.0.5"),
      ip::make_address("10.0.0.7"),  ip::make_address("::1"),
      ip::make_address("fe80::1"),   ip::make_address("fd00::2"),
      ip::make_address("192.168.0.5")};  // a second record of one address
  const std::vector<ip::address> loopback_only = {ip::make_address("127.0.0.1"),
                                                  ip::make_address("::1")};
  const std::vector<ip::address> v6_only = {ip::make_address("::1"), ip::make_address("fe80::1"),
                                            ip::make_address("fd00::2")};
  // Each case gives the listening address, the interfaces seen, the machine's name (empty means
  // none) and the expected hosts in order: addresses first, then the name. An IPv4 listener never
  // gets an IPv6 host, and with no other address it falls back to loopback.
  const struct {
    const char* listening;
    // This is a reference, so the three lists above are shared by the cases and must outlive the
    // loop.
    const std::vector<ip::address>& interfaces;
    const char* name;
    Hosts want;
  } cases[] = {
      {"0.0.0.0", classroom, "teacher-pc", {"192.168.0.5", "10.0.0.7", "teacher-pc"}},
      {"::", classroom, "", {"192.168.0.5", "10.0.0.7"}},
      {"::", v6_only, "pc", {"[fd00::2]", "pc"}},
      {"0.0.0.0", v6_only, "", {"127.0.0.1"}},  // an IPv4 listener is not reached over IPv6
      {"0.0.0.0", loopback_only, "", {"127.0.0.1"}},
      {"::", loopback_only, "pc", {"[::1]", "pc"}},
      {"192.168.0.5", classroom, "teacher-pc", {"192.168.0.5"}},
      {"127.0.0.1", classroom, "teacher-pc", {"127.0.0.1"}},
      {"fd00::2", classroom, "teacher-pc", {"[fd00::2]"}},
      {"::ffff:192.168.0.5", classroom, "", {"192.168.0.5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.listening) + " as " + c.name);
    EXPECT_EQ(ReachableHosts(ip::make_address(c.listening), c.interfaces, c.name), c.want);
  }
  EXPECT_EQ(PageAddresses({"192.168.0.5", "teacher-pc"}, 3080),
            "http://192.168.0.5:3080/ или http://teacher-pc:3080/");
}

}  // namespace
}  // namespace vel::relay
