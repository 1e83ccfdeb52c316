/*
 * Sends the typed line either as a datagram to one computer or as a frame to the server, as the
 * InstantMode setting chooses. A direct send may finish later, while the recipient's name is still
 * being resolved: DirectSendPending, PendingLine and DirectSendText carry the line until
 * DirectSendFinished. Timer3 counts seconds of active typing into TypingSeconds. After a send,
 * Timer2 reports the speed once, from SentSeconds and SentLength.
 */
#include "compose/send.h"

#include <limits>

#include "conversation/chat_line.h"
#include "direct/direct_mode.h"
#include "notify/status_line.h"
#include "protocol/frame_protocol.h"
#include "server/server_session.h"
#include "text/ansi.h"
#include "text/numbers.h"

namespace vel {

namespace {

void ShowSendFailure(Form1& form) {
  form.p.dialogs.MessageBox(
      "Не удалось отправить сообщение. Скорее всего, неправильно указано сетевое имя "
      "получающего компьютера, или его IP адрес.\r\n"
      "Указанное имя в сети не найдено. Проверьте правильность указания имени."_ansi,
      "Не удалось отправить сообщение"_ansi, MessageIcon::kExclamation, MessageButtons::kOk);
}

// D6-D10: the datagram has gone out.
void FinishDirectSend(Form1& form) {
  // These two values feed the single speed report TypingSpeedTick gives when Timer2 fires.
  form.compose.SentSeconds = form.compose.TypingSeconds;
  form.compose.SentLength = static_cast<std::int16_t>(form.compose.DirectSendText.size());
  // a line sent after a lookup leaves alone whatever the user typed meanwhile
  if (form.Text3.Text() == form.compose.DirectSendText) {
    form.Text3.SetText("");
    MessageBoxChanged(form);
  }
  form.p.Timer2.SetEnabled(true);
  TakeChatLine(form, LineSource::kOwnDirect, form.compose.PendingLine);
}

void SendDirect(Form1& form) {
  if (form.compose.DirectSendPending) return;  // the previous line's recipient is still being looked up
  if (form.Combo2.Text().empty()) {
    form.SetFocusTo(form.Combo2);
    return;
  }
  UdpSocket& udp = form.p.UDPWsk;
  const DirectRecipient to = ParseDirectRecipient(form.Combo2.Text());
  udp.SetRemoteHost(to.host);
  // A recipient without its own port (0) is sent to the configured UDPPort.
  udp.SetRemotePort(to.port != 0 ? to.port : form.settings.UDPPort);
  form.compose.PendingLine = DirectDatagram(udp.LocalHostName(), form.Text1.Text(), form.Text3.Text());
  // Kept so that FinishDirectSend clears the box only while it still holds this line.
  form.compose.DirectSendText = form.Text3.Text();
  switch (udp.SendText(form.compose.PendingLine)) {
    case UdpSendResult::kSent:
      FinishDirectSend(form);
      break;
    case UdpSendResult::kFailed:
      ShowSendFailure(form);
      break;
    case UdpSendResult::kPending:
      // The outcome arrives through DirectSendFinished; until then further direct sends are
      // refused.
      form.compose.DirectSendPending = true;
      break;
  }
}

void RefuseForbidden(Form1& form, std::string_view text) {
  form.p.dialogs.MessageBox(text, "Уберите неверные символы"_ansi,
                            MessageIcon::kExclamation, MessageButtons::kOk);
}

void SendToServer(Form1& form) {
  // The name is checked before the text; either refusal leaves both boxes unchanged.
  if (form.Text1.Text().find(ForbiddenServerChar) != std::string::npos) {
    RefuseForbidden(form, "В вашем имени присутствуют неподдерживаемые символы. Уберите их и пошлите "
                          "сообщение заново."_ansi);
    return;
  }
  if (form.Text3.Text().find(ForbiddenServerChar) != std::string::npos) {
    RefuseForbidden(form, "В этой строке присутствуют неподдерживаемые символы. Уберите их и пошлите "
                          "сообщение заново."_ansi);
    return;
  }
  if (form.server.SendInProgress) {
    ShowStatus(form, "Ожидание завершения отправки сообщения..."_ansi);
    return;
  }
  const bool connected = BeginLineSend(form);
  form.SetFocusTo(form.Text3);
  // when not connected the line stays in the box while the reconnect attempt runs
  if (!connected) return;
  form.p.Timer3.SetEnabled(false);
  const int k = form.Combo1.ListIndex();
  const std::string name = form.Text1.Text();
  const std::string text = form.Text3.Text();
  // Row 1 is the server computer, and rows from 2 map to ParticipantIds[k - 2] (row 3 to the
  // second id); row 0 or a row past the list sends a public line.
  if (k == 1) {
    form.compose.PendingLine = ToCompBody(text);
  } else if (k >= 2 && static_cast<std::size_t>(k - 2) < form.server.ParticipantIds.size()) {
    form.compose.PendingLine =
        PrivateLineBody(form.server.ParticipantIds[static_cast<std::size_t>(k - 2)], name, text);
  } else {
    form.compose.PendingLine = PublicLineBody(name, text);
  }
  form.compose.SentSeconds = form.compose.TypingSeconds;
  form.compose.SentLength = static_cast<std::int16_t>(text.size());
  form.Text3.SetText("");
  MessageBoxChanged(form);
  // refused by the socket: the line goes back into the box
  if (!SendLine(form, name, form.compose.PendingLine) && form.Text3.Text().empty()) {
    form.Text3.SetText(text);
    MessageBoxChanged(form);
  }
}

}  // namespace

void SendTypedLine(Form1& form) {
  if (form.Text1.Text().empty()) {
    form.SetFocusTo(form.Text1);
    return;
  }
  if (form.Text3.Text().empty()) return;
  if (IsOn(form.settings.InstantMode)) {
    SendDirect(form);
  } else {
    SendToServer(form);
  }
}

void DirectSendFinished(Form1& form, bool sent) {
  // A report with no send pending, whether late or repeated, is ignored.
  if (!form.compose.DirectSendPending) return;
  form.compose.DirectSendPending = false;
  if (sent) {
    FinishDirectSend(form);
  } else {
    ShowSendFailure(form);
  }
}

void MessageBoxKeyPress(Form1& form, int key) {
  if (key == kEnterKey) SendTypedLine(form);
  // The key sound plays for every key, Enter included, after any send that key started.
  if (WillKeySoundOn(form.settings)) form.p.sound.PlayWav(form.settings.KeySoundPath);
}

void MessageBoxChanged(Form1& form) {
  // Timer3 runs only while the box has text; emptying the box stops the meter and resets the
  // count.
  if (form.Text3.Text().empty()) {
    form.p.Timer3.SetEnabled(false);
    form.compose.TypingSeconds = 0;
  } else if (!form.p.Timer3.Enabled()) {
    form.p.Timer3.SetEnabled(true);
  }
}

void MessageBoxGotFocus(Form1& form) {
  if (form.Text1.Text().empty()) form.SetFocusTo(form.Text1);
}

void TypingMeterTick(Form1& form) {
  ++form.compose.TypingSeconds;
  // Any change since the last tick counts this second as typing, and the meter keeps running.
  if (form.Text3.Text() != form.compose.LastSeenText) {
    form.compose.LastSeenText = form.Text3.Text();
    return;
  }
  // a pause of a second or more is not typing
  form.p.Timer3.SetEnabled(false);
  // The second just counted is taken back; MessageBoxChanged restarts the timer at the next edit
  // that leaves text in the box.
  --form.compose.TypingSeconds;
}

void TypingSpeedTick(Form1& form) {
  form.ProBar.SetValue(0);
  if (form.compose.SentSeconds > 0) {
    // Example: 30 characters in 12 seconds give 30 / 12 * 60 = 150 characters a minute; when
    // RoundHalfEven yields no value, no status is shown.
    const double speed = static_cast<double>(form.compose.SentLength) / form.compose.SentSeconds * 60;
    const auto rounded = RoundHalfEven(speed, std::numeric_limits<std::int16_t>::min(),
                                       std::numeric_limits<std::int16_t>::max());
    if (rounded) {
      ShowStatus(form, "Вы написали это сообщение со скоростью "_ansi_string +
                        std::to_string(*rounded) + " символов в минуту"_ansi_string);
    }
  }
  // Resetting SentSeconds and stopping Timer2 limits the report to once per sent line.
  form.compose.SentSeconds = 0;
  form.p.Timer2.SetEnabled(false);
}

}  // namespace vel
