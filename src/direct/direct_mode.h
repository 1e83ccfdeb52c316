#pragma once
// Direct mode: one line travels as one UDP datagram to one computer, with no server.
//
// The datagram is Windows-1251 text with nothing around it: the sender's computer name, ":", the
// sender's name, ": ", the text with every CR LF turned into two blanks. The receiver shows the
// whole payload as one line. Reception runs in both working modes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "form/form1.h"

namespace vel {

// The datagram a user sends.
std::string DirectDatagram(std::string_view host, std::string_view name, std::string_view text);

// Every CR LF pair becomes two blanks; the length does not change.
void ReplaceLineBreaks(std::string& text);

// One datagram is waiting: read it, drop it when the blacklist rejects its line or the address it
// came from, otherwise show it, check its sender, announce it and write it to "UDPHistory.tlk"
// when the conversation is kept.
//
// The check of the sender: the computer name the line begins with (up to the first ":") is looked
// up beside the event loop; a line that did not come from one of its addresses is set apart as
// forged, one whose name cannot be looked up as unverified. The line is shown at once and its
// mark follows when the lookup answers: holding lines back would hold every later line too (the
// view and the history keep arrival order), and a slow name service would freeze the
// conversation. The text of the line is never changed.
void ReceiveDirectDatagram(Form1& form);

// A name lookup the check of a sender started has answered.
void DirectNameLookedUp(Form1& form, const std::string& name);

// Lines waiting for a lookup at most; a line beyond them is marked unverified at once.
inline constexpr std::size_t kMaxPendingSenderChecks = 100000;

// The computer name a direct-mode line begins with: the text before its first ":" (empty when
// there is none).
std::string_view ClaimedComputer(std::string_view line);

enum class SenderVerdict { kHonest, kForged, kUnverified };
// Whether a line beginning with computer `name` may have come from `source`: an address written as
// the name is compared directly; a loopback source is this computer, so its own name is honest
// from there; otherwise the name's `addresses` as looked up must hold the source.
SenderVerdict JudgeSender(std::string_view name, std::string_view source, std::string_view own_host,
                          NameLookup found, const std::vector<std::string>& addresses);
// The note over a set-apart line (Windows-1251): "Отправлено с адреса A, а не с компьютера X".
std::string SenderNote(SenderVerdict verdict, std::string_view name, std::string_view source);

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
