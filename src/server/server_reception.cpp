/*
 * Takes what arrives on the server connection and applies it frame by frame. ReceiveServerData
 * feeds each arrival to the connection's FrameSplitter, and HandleServerFrame drops frames the
 * blacklist rejects and dispatches the rest by kind.
 */
#include "server/server_reception.h"

#include "conversation/chat_line.h"
#include "protocol/frame_protocol.h"
#include "server/participant_list.h"

namespace vel {

void HandleServerFrame(Form1& form, std::string_view frame) {
  if (form.black_list.Rejects(frame)) return;
  const ReceivedFrame received = ClassifyReceivedFrame(frame);
  switch (received.kind) {
    case ReceivedKind::kFullText:
      TakeWholeConversation(form, received.payload);
      return;
    case ReceivedKind::kFullTextWithoutText:
      return;
    case ReceivedKind::kParticipantList:
      ApplyParticipantList(form, received.payload);
      return;
    case ReceivedKind::kPrivateLine:
    case ReceivedKind::kPublicLine:
      break;
  }
  TakeChatLine(form, LineSource::kServer, received.payload, received.kind == ReceivedKind::kPrivateLine);
}

void ReceiveServerData(Form1& form) {
  const std::string arrival = form.p.wsk.ReadAll();
  FrameSplitter& stream = form.server.ServerStream;
  stream.Feed(arrival);
  std::string_view frame;
  for (;;) {
    const FrameSplitter::Event event = stream.Next(frame);
    // Draining to kNeedMore leaves no view into arrival behind; an overflow needs nothing here,
    // since the splitter skips that frame itself.
    if (event == FrameSplitter::Event::kNeedMore) break;
    if (event == FrameSplitter::Event::kFrame) HandleServerFrame(form, frame);
  }
}

}  // namespace vel
