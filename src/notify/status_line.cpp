/*
 * Sets the status bar's text and builds the busy-port message from the configured port number.
 */
#include "notify/status_line.h"

#include "text/ansi.h"

namespace vel {

void ShowStatus(Form1& form, std::string_view text) { form.SBar.SetText(text); }

std::string UdpPortBusyText(std::int32_t port) {
  return "Порт быстрых сообщений "_ansi_string + std::to_string(port) +
         " занят другой программой: прямые сообщения не принимаются"_ansi_string;
}

}  // namespace vel
