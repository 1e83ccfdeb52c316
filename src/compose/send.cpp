#include "compose/send.h"

#include <limits>

#include "conversation/history.h"
#include "direct/direct_mode.h"
#include "protocol/frame_protocol.h"
#include "server/server_session.h"
#include "text/ansi.h"
#include "text/numbers.h"

namespace vel {

namespace {

void ShowSendFailure(Form1& form) {
  form.p.dialogs.MessageBox(
      std::string("Не удалось отправить сообщение. Скорее всего, неправильно указано сетевое имя "
                  "получающего компьютера, или его IP адрес."_ansi) +
          "\r\n" + std::string("Указанное имя в сети не найдено. Проверьте правильность указания имени."_ansi),
      std::string("Не удалось отправить сообщение"_ansi), MessageIcon::kExclamation, MessageButtons::kOk);
}

// D6-D10: the datagram has gone out.
void FinishDirectSend(Form1& form) {
  form.SentSeconds = form.TypingSeconds;
  form.SentLength = static_cast<std::int16_t>(form.DirectSendText.size());
  // a line sent after a lookup leaves alone whatever the user typed meanwhile
  if (form.Text3.Text() == form.DirectSendText) {
    form.Text3.SetText("");
    MessageBoxChanged(form);
  }
  form.p.Timer2.SetEnabled(true);
  form.Text4.Append(form.PendingLine);
  if (IsOn(form.settings.SavePhaseToFile)) {
    WriteHistoryLine(form.p.program_directory, kUdpHistoryFileName, form.PendingLine, form.p.clock.Now());
  }
}

void SendDirect(Form1& form) {
  if (form.DirectSendPending) return;  // the previous line's recipient is still being looked up
  if (form.Combo2.Text().empty()) {
    form.SetFocusTo(form.Combo2);
    return;
  }
  UdpSocket& udp = form.p.UDPWsk;
  udp.SetRemoteHost(form.Combo2.Text());
  form.PendingLine = DirectDatagram(udp.LocalHostName(), form.Text1.Text(), form.Text3.Text());
  form.DirectSendText = form.Text3.Text();
  switch (udp.SendText(form.PendingLine)) {
    case UdpSendResult::kSent:
      FinishDirectSend(form);
      break;
    case UdpSendResult::kFailed:
      ShowSendFailure(form);
      break;
    case UdpSendResult::kPending:
      form.DirectSendPending = true;
      break;
  }
}

void RefuseForbidden(Form1& form, std::string_view text) {
  form.p.dialogs.MessageBox(std::string(text), std::string("Уберите неверные символы"_ansi),
                            MessageIcon::kExclamation, MessageButtons::kOk);
}

void SendToServer(Form1& form) {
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
  if (form.SendInProgress) {
    form.SBar.SetText("Ожидание завершения отправки сообщения..."_ansi);
    return;
  }
  form.SendInProgress = true;
  form.SetFocusTo(form.Text3);
  if (form.p.wsk.State() != TcpSocket::kConnected) {
    // the line stays in the box; the guard stays set until a send on the new connection completes
    ReconnectTick(form);
    return;
  }
  form.p.Timer3.SetEnabled(false);
  const int k = form.Combo1.ListIndex();
  const std::string& name = form.Text1.Text();
  const std::string text = form.Text3.Text();
  if (k == 1) {
    form.PendingLine = ToCompBody(text);
  } else if (k >= 2 && static_cast<std::size_t>(k - 2) < form.ParticipantIds.size()) {
    form.PendingLine = PrivateLineBody(form.ParticipantIds[static_cast<std::size_t>(k - 2)], name, text);
  } else {
    form.PendingLine = PublicLineBody(name, text);
  }
  // A name not yet announced on this connection (edited while the box kept the focus, or left
  // while an earlier send was under way) goes ahead of the line in the same write: the server
  // takes lines only under the name their connection announced.
  std::string frames = form.PendingLine;
  const bool announce = name != form.LastAnnouncedName;
  if (announce) frames = WithTerminator(NameAnnouncementBody(name)) + frames;
  form.SentSeconds = form.TypingSeconds;
  form.SentLength = static_cast<std::int16_t>(text.size());
  form.Text3.SetText("");
  MessageBoxChanged(form);
  if (!SendServerFrame(form, std::move(frames))) {
    // The socket refused the frame: nothing is on its way, so nothing would ever re-enable the
    // controls. The line goes back into the box and the connection counts as broken.
    if (form.Text3.Text().empty()) {
      form.Text3.SetText(text);
      MessageBoxChanged(form);
    }
    for (Control* c : {&form.Command1, &form.mnuSend, &form.Text1, &form.Toolbar1[1]}) c->SetEnabled(true);
    OnServerError(form);
    return;
  }
  if (announce) form.LastAnnouncedName = name;
  form.SBar.SetText("Отправка сообщения..."_ansi);
  for (Control* c : {&form.Command1, &form.mnuSend, &form.Text1, &form.Toolbar1[1]}) c->SetEnabled(false);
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
  if (!form.DirectSendPending) return;
  form.DirectSendPending = false;
  if (sent) {
    FinishDirectSend(form);
  } else {
    ShowSendFailure(form);
  }
}

void MessageBoxKeyPress(Form1& form, int key) {
  if (key == 13) SendTypedLine(form);
  if (WillKeySoundOn(form.settings)) form.p.sound.PlayWav(form.settings.KeySoundPath);
}

void MessageBoxChanged(Form1& form) {
  if (form.Text3.Text().empty()) {
    form.p.Timer3.SetEnabled(false);
    form.TypingSeconds = 0;
  } else if (!form.p.Timer3.Enabled()) {
    form.p.Timer3.SetEnabled(true);
  }
}

void MessageBoxGotFocus(Form1& form) {
  if (form.Text1.Text().empty()) form.SetFocusTo(form.Text1);
}

void TypingMeterTick(Form1& form) {
  ++form.TypingSeconds;
  if (form.Text3.Text() != form.LastSeenText) {
    form.LastSeenText = form.Text3.Text();
    return;
  }
  // a pause of a second or more is not typing
  form.p.Timer3.SetEnabled(false);
  --form.TypingSeconds;
}

void TypingSpeedTick(Form1& form) {
  form.ProBar.SetValue(0);
  if (form.SentSeconds > 0) {
    const double speed = static_cast<double>(form.SentLength) / form.SentSeconds * 60;
    const auto rounded = RoundHalfEven(speed, std::numeric_limits<std::int16_t>::min(),
                                       std::numeric_limits<std::int16_t>::max());
    if (rounded) {
      form.SBar.SetText(std::string("Вы написали это сообщение со скоростью "_ansi) +
                        std::to_string(*rounded) + std::string(" символов в минуту"_ansi));
    }
  }
  form.SentSeconds = 0;
  form.p.Timer2.SetEnabled(false);
}

}  // namespace vel
