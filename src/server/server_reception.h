#pragma once
// What arrives on the server connection: a stream of frames, cut at each terminator. Frames the
// blacklist rejects leave no trace; the full text replaces the view; a participant list refills
// the participant stores and the recipient box; a chat line is shown, announced and written to
// "TCPHistory.tlk". Runs in either working mode.
//
// TCP delivers a stream, not messages: a frame may come in pieces over several arrivals, so the
// unfinished end of an arrival is kept for the next one, up to 16 MiB (a longer frame is dropped
// and the next terminator starts afresh). A new connection starts with nothing kept.

#include "form/form1.h"

namespace vel {

void ReceiveServerData(Form1& form);

// Applies one frame body as reception does.
void HandleServerFrame(Form1& form, std::string_view frame);

}  // namespace vel
