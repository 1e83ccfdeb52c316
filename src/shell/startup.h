#pragma once
// The start of the client, from its stored state.

#include "form/form1.h"

namespace vel {

enum class StartupResult {
  kRun,   // the window is shown (or waits in the tray)
  kQuit,  // another copy runs here: end the process at once, without the terminate steps
};

// Runs once, before the window is first shown. Each step stands alone: one that fails loses only
// its own effect.
StartupResult StartupSequence(Form1& form);

}  // namespace vel
