/*
 * Switches the main form's controls between the direct-mode and server-mode looks from one flag.
 */
#include "compose/mode_switch.h"

#include "text/ansi.h"

namespace vel {

void ApplyModeLook(Form1& form, WorkMode mode) {
  const bool direct = mode == WorkMode::kDirect;
  form.mnuInstant.SetChecked(direct);
  form.Toolbar1[kSendButton].SetPicture(direct ? kDirectSendPicture : kSendPicture);
  form.Label2.SetText(direct ? "Сетевое имя получателя--->"_ansi : "Кому послать сообщение--->"_ansi);
  form.Combo1.SetVisible(!direct);
  form.Combo2.SetVisible(direct);
  // Direct mode always enables the send controls; server mode disables them only while the socket
  // is not connected.
  if (direct || form.p.wsk.State() != TcpSocket::kConnected) form.SetSendControlsEnabled(direct);
  form.Caption.SetText(direct ? "Сетевое общение - Прямое общение"_ansi
                              : "Сетевое общение - Работа через сервер"_ansi);
}

}  // namespace vel
