/*
 * Routes each chat line into the view Text4 with a mark chosen by its source, announces it unless
 * it is the user's own direct line, and appends it to the TCP or UDP history while SavePhaseToFile
 * is on.
 */
#include "conversation/chat_line.h"

#include <utility>

#include "conversation/history.h"
#include "conversation/line_marks.h"
#include "notify/arrival_notifier.h"

namespace vel {

namespace {

// Server lines begin "name: " and direct ones "host:name: ", so each source tests its own prefix.
// A direct line is never private, and the user's own direct line is marked own without any test.
std::uint8_t LookOf(Form1& form, LineSource from, std::string_view line, bool is_private) {
  switch (from) {
    case LineSource::kServer:
      return MarkForLine(line, OwnServerPrefix(form.Text1.Text()), is_private);
    case LineSource::kDirect:
      return MarkForLine(line, OwnDirectPrefix(form.p.UDPWsk.LocalHostName(), form.Text1.Text()), false);
    case LineSource::kOwnDirect:
      break;
  }
  return kOwnLine;
}

}  // namespace

std::size_t TakeChatLine(Form1& form, LineSource from, std::string_view line, bool is_private,
                         std::string_view address) {
  // The count taken before appending is the new line's index: with 5 lines shown, the new line is
  // number 5, the number NoteChatLine later takes.
  const std::size_t number = form.Text4.LineCount();
  form.Text4.Append(line, LookOf(form, from, line, is_private));
  if (from != LineSource::kOwnDirect) NotifyChatLine(form, is_private, line, address);
  if (IsOn(form.settings.SavePhaseToFile)) {
    WriteHistoryLine(form.p.program_directory, from == LineSource::kServer ? kTcpHistoryFileName : kUdpHistoryFileName,
                     line, form.p.clock.Now());
  }
  return number;
}

void TakeWholeConversation(Form1& form, std::string_view text) {
  form.Text4.Replace(text);
  // With no name the prefix would be only ": ", so nothing is marked.
  if (!form.Text1.Text().empty()) form.Text4.MarkLinesStartingWith(OwnServerPrefix(form.Text1.Text()), kOwnLine);
}

void NoteChatLine(Form1& form, std::size_t number, std::uint8_t mark, std::string note) {
  form.Text4.AddNote(number, mark, std::move(note));
}

}  // namespace vel
