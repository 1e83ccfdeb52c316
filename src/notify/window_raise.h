#pragma once
// Bringing the main window up: the pop-up of an arrival or a connection, and the click on the tray
// icon. The window's topmost state is set here alone, from MesTopAll.

#include "form/form1.h"

namespace vel {

// The pop-up: normal state, visible, the tray icon hidden unless always shown, the stacking
// applied, the focus. After a connection the window is made visible before and after the state
// change, so a window hidden in the tray comes back whatever the order the desktop applies them.
enum class RaiseKind { kArrival, kConnection };
void RaiseMainWindow(Form1& form, RaiseKind kind = RaiseKind::kArrival);

// A click on the tray icon: normal state, visible, focused, the tray icon hidden unless always
// shown, the stacking applied.
void RestoreFromTray(Form1& form);

// The window stays above all others while MesTopAll is 1.
void ApplyTopmostState(Form1& form);

}  // namespace vel
