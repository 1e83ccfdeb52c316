#include "conversation/line_marks.h"

namespace vel {

std::uint8_t MarkForLine(std::string_view line, std::string_view own_prefix, bool is_private) {
  std::uint8_t mark = is_private ? kPrivateLine : kPlainLine;
  // a prefix of only ": " (no name given) would make every unnamed line one's own
  if (own_prefix.size() > 2 && line.starts_with(own_prefix)) mark |= kOwnLine;
  return mark;
}

std::string OwnServerPrefix(std::string_view own_name) {
  std::string prefix(own_name);
  prefix += ": ";
  return prefix;
}

std::string OwnDirectPrefix(std::string_view host, std::string_view own_name) {
  std::string prefix(host);
  prefix += ':';
  prefix += own_name;
  prefix += ": ";
  return prefix;
}

}  // namespace vel
