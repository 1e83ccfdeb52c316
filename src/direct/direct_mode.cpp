#include "direct/direct_mode.h"

#include "conversation/history.h"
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

void ReceiveDirectDatagram(Form1& form) {
  const std::string line = form.p.UDPWsk.ReadDatagram();
  if (form.black_list.Rejects(line)) return;
  form.Text4.Append(line);
  NotifyChatLine(form, false);
  if (IsOn(form.settings.SavePhaseToFile)) {
    WriteHistoryLine(form.p.program_directory, kUdpHistoryFileName, line, form.p.clock.Now());
  }
}

}  // namespace vel
