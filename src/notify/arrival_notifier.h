#pragma once
// Drawing the user's attention when something arrives: a chat line (either mode), a newcomer in
// the server's participant list, an established server connection. Every decision reads the
// settings afresh; nothing is kept between events. The callers own the status texts.

#include "form/form1.h"

namespace vel {

// `is_private`: a server line that began with ":"; never for a direct-mode line. `line` is the
// line as shown; it goes to the arrival feed.
void NotifyChatLine(Form1& form, bool is_private, std::string_view line = {});
void NotifyNewPerson(Form1& form);
void NotifyConnected(Form1& form);

// The pop-up: normal state, visible, the tray icon hidden unless always shown, the stacking
// applied, the focus. After a connection the window is made visible before and after the state
// change, so a window hidden in the tray comes back whatever the order the desktop applies them.
enum class RaiseKind { kArrival, kConnection };
void RaiseMainWindow(Form1& form, RaiseKind kind = RaiseKind::kArrival);

// The window stays above all others while MesTopAll is 1.
void ApplyTopmostState(Form1& form);

}  // namespace vel
