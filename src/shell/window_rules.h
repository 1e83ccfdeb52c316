#pragma once
// Closing, ending, minimising into the tray, and staying on top once the window is shown. Coming
// back from the tray is notify/window_raise.h.
//
// Unless AllowClose is 1 a close request never ends the program: it saves the settings and the
// blacklist and minimises the window, which with ShowTrayIcon 1 hides it in the tray.

#include "form/form1.h"

namespace vel {

enum class CloseSource {
  kRequest,       // close box, mnuExit, toolbar button 6, the window system
  kRefusedCopy,   // a second copy quitting at startup: the blacklist is not loaded, so not saved
  kSessionEnd,    // a termination signal: saved like an accepted close, never minimised
};

// Runs on every close request; true when the close is accepted.
bool CloseSequence(Form1& form, CloseSource source);

// Runs once when the program ends after an accepted close.
void TerminateSequence(Form1& form);

// The end of the user's session (a termination signal): saves exactly what an accepted close
// saves, whatever AllowClose says.
void EndSession(Form1& form);

void ResizeRule(Form1& form);
void AppendTimerTick(Form1& form);

}  // namespace vel
