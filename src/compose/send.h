#pragma once
// Writing and sending a line, in either working mode, and the typing meter that tells afterwards
// how fast the line was typed.
//
// Direct mode sends one datagram to the computer in Combo2 and echoes the line into the view and
// "UDPHistory.tlk" at once. Server mode hands a frame to the server connection and shows nothing:
// the server relays the line back.

#include "form/form1.h"

namespace vel {

// "Послать", mnuSend, Enter in the message box, toolbar button 1, a fast phrase sent at once.
void SendTypedLine(Form1& form);

// The outcome of a direct-mode send whose recipient had to be looked up first.
void DirectSendFinished(Form1& form, bool sent);

// Message box events. `key` is the character code of the key (kEnterKey for Enter).
void MessageBoxKeyPress(Form1& form, int key);
void MessageBoxChanged(Form1& form);
void MessageBoxGotFocus(Form1& form);

// Timer3: one counted second of typing, unless the user paused.
void TypingMeterTick(Form1& form);
// Timer2: one second after a send, the typing speed.
void TypingSpeedTick(Form1& form);

}  // namespace vel
