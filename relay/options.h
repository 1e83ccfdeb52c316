#pragma once
// The command line of velserver.

#include <cstdint>
#include <optional>
#include <string>

namespace vel::relay {

struct Options {
  std::string listen = "0.0.0.0";
  std::uint16_t port = 3018;
  std::string history = "VelServer.tlk";
  bool help = false;
};

// Reads "--listen ADDRESS", "--port PORT", "--history FILE" (also as "--name=value") and
// "--help"/"-h". Nothing, with `error` set, for anything else.
std::optional<Options> ParseOptions(int argc, char** argv, std::string& error);

std::string UsageText();

}  // namespace vel::relay
