#pragma once
// The start of the client, from its stored state.

#include <cstdint>
#include <string>
#include <string_view>

#include "form/form1.h"

namespace vel {

enum class StartupResult {
  kRun,   // the window is shown (or waits in the tray)
  kQuit,  // another copy runs here: end the process at once, without the terminate steps
};

// Runs once, before the window is first shown. Each step stands alone: one that fails loses only
// its own effect.
StartupResult StartupSequence(Form1& form);

// Whether the own name in the settings was typed on another computer: Chatwick.conf notes the
// network name of the computer that wrote it (`noted`), and `here` is this one's (letter case
// aside). Files without the note, and a computer that cannot tell its name, keep the name.
bool NameTypedElsewhere(std::string_view noted, std::string_view here);

}  // namespace vel
