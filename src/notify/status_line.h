#pragma once
// The status bar `SBar`: the one line that tells the user what the client is doing. Every part
// of the client sets it through ShowStatus, so the texts it can show are found from here.

#include <cstdint>
#include <string>
#include <string_view>

#include "form/form1.h"

namespace vel {

// Replaces the status text (Windows-1251).
void ShowStatus(Form1& form, std::string_view text);

// The status text when UDPPort is taken by another program (Windows-1251); the tray icon's tool
// tip carries it too.
std::string UdpPortBusyText(std::int32_t port);

}  // namespace vel
