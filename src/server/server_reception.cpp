#include "server/server_reception.h"

#include "conversation/history.h"
#include "conversation/line_marks.h"
#include "notify/arrival_notifier.h"
#include "protocol/frame_protocol.h"
#include "server/participant_list.h"

namespace vel {

void HandleServerFrame(Form1& form, std::string_view frame) {
  if (form.black_list.Rejects(frame)) return;
  const ReceivedFrame received = ClassifyReceivedFrame(frame);
  switch (received.kind) {
    case ReceivedKind::kFullText:
      form.Text4.Replace(received.payload);
      if (!form.Text1.Text().empty()) form.Text4.MarkLinesStartingWith(OwnServerPrefix(form.Text1.Text()), kOwnLine);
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
  const std::string_view line = received.payload;
  const bool is_private = received.kind == ReceivedKind::kPrivateLine;
  form.Text4.Append(line, MarkForLine(line, OwnServerPrefix(form.Text1.Text()), is_private));
  NotifyChatLine(form, is_private, line);
  if (IsOn(form.settings.SavePhaseToFile)) {
    WriteHistoryLine(form.p.program_directory, kTcpHistoryFileName, line, form.p.clock.Now());
  }
}

void ReceiveServerData(Form1& form) {
  const std::string arrival = form.p.wsk.ReadAll();
  FrameSplitter& stream = form.server.ServerStream;
  stream.Feed(arrival);
  std::string_view frame;
  for (;;) {
    const FrameSplitter::Event event = stream.Next(frame);
    if (event == FrameSplitter::Event::kNeedMore) break;
    if (event == FrameSplitter::Event::kFrame) HandleServerFrame(form, frame);
  }
}

}  // namespace vel
