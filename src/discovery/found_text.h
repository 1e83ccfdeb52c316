#pragma once
// The one gate for text read from the network by discovery: a room's or a classmate's name, a
// host name, an address, a port in a TXT record. Whatever another computer announces is text to
// show or a place to connect to, never trusted: what fails here is dropped, not shown.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

// A room's name is one DNS label; a classmate's name is at most as long as a name the user types.
inline constexpr std::size_t kMaxRoomNameBytes = 63;
inline constexpr std::size_t kMaxClassmateNameBytes = 64;

// `utf8` as the client shows it: Windows-1251 ('?' for what the code page lacks), blanks around
// it trimmed. Nothing when it is longer than `max_bytes` of UTF-8, empty once trimmed, or holds a
// character nobody sees or that moves the text: a control character, DEL, a no-break space, a
// soft hyphen.
std::optional<std::string> ShownName(std::string_view utf8, std::size_t max_bytes);

// A host name worth connecting to: letters, digits, '-' and '.', labels of 1 to 63 bytes, at
// most 255 in all.
bool PlainHostName(std::string_view host);

// An IPv4 address in the dotted decimal form, four numbers 0-255 without leading zeros.
bool DottedIPv4(std::string_view address);

// The value of "key=value" in a TXT record: the first entry of the key (in any letter case)
// counts, as DNS-SD has it; nothing when that entry has no '='.
std::optional<std::string_view> TxtValue(const std::vector<std::string>& txt, std::string_view key);

// The port a TXT record gives as "key=PORT" (1-65535, decimal digits only); the first entry of
// the key (in any letter case) counts, as DNS-SD has it, even when its value is no port.
std::optional<std::int32_t> TxtPort(const std::vector<std::string>& txt, std::string_view key);

}  // namespace vel
