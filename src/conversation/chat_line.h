#pragma once
// The one way every chat line takes, whichever mode brought it and whoever wrote it: into the
// view `Text4` with its look, announced by notify/ (unless it is the user's own), and appended to
// its history file while the conversation is kept (SavePhaseToFile). conversation/ alone writes
// the view; the other folders call the functions here.

#include <cstddef>
#include <string>
#include <string_view>

#include "form/form1.h"

namespace vel {

// Where a chat line came from; it picks the line's look, whether it is announced and which
// history file keeps it.
enum class LineSource {
  kServer,     // relayed by the server: "TCPHistory.tlk"
  kDirect,     // a direct-mode datagram: "UDPHistory.tlk"
  kOwnDirect,  // the user's own direct-mode line, shown as soon as it is sent: "UDPHistory.tlk"
};

// `is_private`: a server line that began with ":". `address`: the address a direct-mode line came
// from (it spaces out the attention such lines draw). Returns the line's number in the view.
std::size_t TakeChatLine(Form1& form, LineSource from, std::string_view line, bool is_private = false,
                         std::string_view address = {});

// The whole conversation as the server keeps it replaces the view; the user's own lines in it are
// set apart. Not announced, not written to the history: every line of it was, when it arrived.
void TakeWholeConversation(Form1& form, std::string_view text);

// Gives line `number` of the view a mark and a note once the check of its sender has answered.
void NoteChatLine(Form1& form, std::size_t number, std::uint8_t mark, std::string note);

}  // namespace vel
