#pragma once
// Which lines the view sets apart: the user's own (those that begin with `own_prefix`, the own
// name and ": " as the line carries it) and the private ones.

#include <cstdint>
#include <string>
#include <string_view>

#include "form/conversation_view.h"

namespace vel {

std::uint8_t MarkForLine(std::string_view line, std::string_view own_prefix, bool is_private);

// The beginning of a server line from the user named `own_name`.
std::string OwnServerPrefix(std::string_view own_name);
// The beginning of a direct-mode line sent from `host` by the user named `own_name`.
std::string OwnDirectPrefix(std::string_view host, std::string_view own_name);

}  // namespace vel
