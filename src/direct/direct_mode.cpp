#include "direct/direct_mode.h"

#include "conversation/history.h"
#include "conversation/line_marks.h"
#include "notify/arrival_notifier.h"

namespace vel {

void ReplaceLineBreaks(std::string& text) {
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) {
    text[at] = ' ';
    text[at + 1] = ' ';
  }
}

std::string DirectDatagram(std::string_view host, std::string_view name, std::string_view text) {
  std::string line;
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
  if (colon == std::string_view::npos || colon == 0 || typed.find(':', colon + 1) != std::string_view::npos) {
    return r;  // no colon, or several (an IPv6 address)
  }
  const std::string_view digits = typed.substr(colon + 1);
  if (digits.empty() || digits.size() > 5) return r;
  std::int32_t port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return r;
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return r;
  r.host.assign(typed.substr(0, colon));
  r.port = port;
  return r;
}

void ReceiveDirectDatagram(Form1& form) {
  const std::string line = form.p.UDPWsk.ReadDatagram();
  if (form.black_list.Rejects(line)) return;
  form.Text4.Append(line, MarkForLine(line, OwnDirectPrefix(form.p.UDPWsk.LocalHostName(), form.Text1.Text()), false));
  NotifyChatLine(form, false, line);
  if (IsOn(form.settings.SavePhaseToFile)) {
    WriteHistoryLine(form.p.program_directory, kUdpHistoryFileName, line, form.p.clock.Now());
  }
}

}  // namespace vel
