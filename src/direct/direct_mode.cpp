/*
 * Builds and reads the one-datagram lines of direct mode and checks who sent them. A received
 * datagram passes the blacklist and is shown at once through TakeChatLine. CheckSender then
 * compares the computer name the line claims with the address it came from. While the name lookup
 * is still pending, a SenderCheck holding the view's reset count waits in pending_checks, and
 * DirectNameLookedUp finishes it when the answer arrives. JudgeSender and SenderNote hold the
 * verdict rules and the note text apart from the form, so they need no Form1.
 */
#include "direct/direct_mode.h"

#include "conversation/chat_line.h"
#include "store/blacklist.h"
#include "text/ansi.h"

namespace vel {

void ReplaceLineBreaks(std::string& text) {
  // Searching again from at + 2 skips the pair just blanked: "a\r\nb" becomes "a  b", with the
  // same length.
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) {
    text[at] = ' ';
    text[at + 1] = ' ';
  }
}

std::string DirectDatagram(std::string_view host, std::string_view name, std::string_view text) {
  std::string line;
  // The extra 3 bytes are the ':' and the ": " added between the parts.
  line.reserve(host.size() + name.size() + text.size() + 3);
  line += host;
  line += ':';
  line += name;
  line += ": ";
  line += text;
  ReplaceLineBreaks(line);
  return line;
}

DirectRecipient ParseDirectRecipient(std::string_view typed) {
  DirectRecipient r{std::string(typed), 0};
  const std::size_t colon = typed.find(':');
  // A leading colon (":80") or a second colon ("fe80::1") keeps the whole text as the host with
  // port 0.
  if (colon == std::string_view::npos || colon == 0 || typed.find(':', colon + 1) != std::string_view::npos) {
    return r;  // no colon, or several (an IPv6 address)
  }
  const std::string_view digits = typed.substr(colon + 1);
  // With at most five digits the sum below stays under 100000 and cannot overflow; "host:70000" is
  // then refused by the range check and kept whole as a host.
  if (digits.empty() || digits.size() > 5) return r;
  std::int32_t port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return r;
    port = port * 10 + (c - '0');
  }
  // Port 0 is refused too, so a returned port of 0 always means none was given.
  if (port < 1 || port > 65535) return r;
  r.host.assign(typed.substr(0, colon));
  r.port = port;
  return r;
}

std::string_view ClaimedComputer(std::string_view line) {
  const std::size_t colon = line.find(':');
  return colon == std::string_view::npos ? std::string_view{} : line.substr(0, colon);
}

namespace {

bool SameAddress(std::string_view a, std::string_view b) {
  std::uint32_t x = 0, y = 0;
  return ParseIpv4(a, x) && ParseIpv4(b, y) && x == y;
}

bool IsLoopback(std::string_view address) {
  std::uint32_t a = 0;
  return ParseIpv4(address, a) && (a >> 24) == 127;
}

// Gives the line its mark once the answer is known; false while the name is being looked up.
bool CheckSender(Form1& form, std::size_t line_number, std::string_view name, std::string_view source) {
  std::vector<std::string> addresses;
  // An empty claimed name skips the lookup and counts as not found, which JudgeSender turns into
  // unverified.
  const NameLookup found = name.empty() ? NameLookup::kNotFound
                               : form.p.UDPWsk.LookUpName(std::string(name), addresses);
  if (found == NameLookup::kPending) return false;
  const SenderVerdict verdict = JudgeSender(name, source, form.p.UDPWsk.LocalHostName(), found, addresses);
  // An honest line gets no note; only forged and unverified lines are marked.
  if (verdict == SenderVerdict::kHonest) return true;
  NoteChatLine(form, line_number, verdict == SenderVerdict::kForged ? kForgedLine : kUnverifiedLine,
               SenderNote(verdict, name, source));
  return true;
}

}  // namespace

SenderVerdict JudgeSender(std::string_view name, std::string_view source, std::string_view own_host,
                          NameLookup found, const std::vector<std::string>& addresses) {
  std::uint32_t written = 0;
  if (ParseIpv4(name, written)) return SameAddress(name, source) ? SenderVerdict::kHonest : SenderVerdict::kForged;
  // whatever sends from a loopback address runs on this very computer
  if (IsLoopback(source) && !name.empty() && AnsiLower(name) == AnsiLower(own_host)) return SenderVerdict::kHonest;
  // A pending or failed lookup gives unverified, never forged.
  if (found != NameLookup::kFound) return SenderVerdict::kUnverified;
  for (const std::string& a : addresses) {
    if (SameAddress(a, source)) return SenderVerdict::kHonest;
  }
  return SenderVerdict::kForged;
}

std::string SenderNote(SenderVerdict verdict, std::string_view name, std::string_view source) {
  std::string note;
  if (verdict == SenderVerdict::kForged) {
    note = "Отправлено с адреса "_ansi_string;
    note += source;
    note += ", а не с компьютера "_ansi_string;
    note += name;
  } else if (verdict == SenderVerdict::kUnverified) {
    note = "Не удалось проверить, что отправлено с компьютера "_ansi_string;
    note += name;
    note += ": пришло с адреса "_ansi_string;
    note += source;
  }
  return note;
}

void DirectNameLookedUp(Form1& form, const std::string& name) {
  std::vector<SenderCheck>& pending = form.direct.pending_checks;
  // Every waiting check for this name is handled at once; an entry stays only while CheckSender
  // still reports the lookup as pending.
  std::erase_if(pending, [&](const SenderCheck& c) {
    if (c.name != name) return false;
    // a line of a conversation since cleared or replaced is no longer on screen
    if (c.view_resets != form.Text4.ResetCount()) return true;
    return CheckSender(form, c.line, c.name, c.source);
  });
}

void ReceiveDirectDatagram(Form1& form) {
  const std::string line = form.p.UDPWsk.ReadDatagram();
  const std::string source = form.p.UDPWsk.SourceAddress();
  if (form.black_list.Rejects(line) || form.black_list.RejectsSource(source)) return;
  const std::size_t line_number = TakeChatLine(form, LineSource::kDirect, line, false, source);
  // With no source address there is nothing to compare, so the line stays unmarked.
  if (!source.empty()) {
    const std::string_view name = ClaimedComputer(line);
    if (!CheckSender(form, line_number, name, source)) {
      if (form.direct.pending_checks.size() < kMaxPendingSenderChecks) {
        // The view's reset count is stored so that DirectNameLookedUp can drop a check whose line
        // has since been cleared from the view.
        form.direct.pending_checks.push_back({form.Text4.ResetCount(), line_number, std::string(name), source});
      } else {
        NoteChatLine(form, line_number, kUnverifiedLine, SenderNote(SenderVerdict::kUnverified, name, source));
      }
    }
  }
}

}  // namespace vel
