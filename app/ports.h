#pragma once
// The port numbers the sockets accept.

#include <cstdint>

namespace vel {

inline bool ValidPort(std::int32_t port) { return port >= 1 && port <= 65535; }

}  // namespace vel
