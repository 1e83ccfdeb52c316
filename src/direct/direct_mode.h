#pragma once
// Direct mode: one line travels as one UDP datagram to one computer, with no server.
//
// The datagram is Windows-1251 text with nothing around it: the sender's computer name, ":", the
// sender's name, ": ", the text with every CR LF turned into two blanks. The receiver shows the
// whole payload as one line. Reception runs in both working modes.

#include <cstdint>
#include <string>
#include <string_view>

#include "form/form1.h"

namespace vel {

// The datagram a user sends.
std::string DirectDatagram(std::string_view host, std::string_view name, std::string_view text);

// Every CR LF pair becomes two blanks; the length does not change.
void ReplaceLineBreaks(std::string& text);

// One datagram is waiting: read it, drop it when the blacklist rejects it, otherwise show it,
// announce it and write it to "UDPHistory.tlk" when the conversation is kept.
void ReceiveDirectDatagram(Form1& form);

// A recipient of direct mode as typed: a computer's network name or IP address, or
// "computer:port" for a copy listening on another port (a network name cannot hold ":", so a
// single colon followed by a port number can only mean that). `port` is 0 when none was given.
struct DirectRecipient {
  std::string host;
  std::int32_t port = 0;
  bool operator==(const DirectRecipient&) const = default;
};
DirectRecipient ParseDirectRecipient(std::string_view typed);

}  // namespace vel
