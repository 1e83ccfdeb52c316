#include "server/participant_list.h"

#include "notify/arrival_notifier.h"
#include "notify/status_line.h"
#include "protocol/frame_protocol.h"
#include "text/ansi.h"

namespace vel {

void ApplyParticipantList(Form1& form, std::string_view payload) {
  form.server.participants = ReadParticipantEntries(payload);
  // numbers stay in their slots until a later list overwrites them, as the recipient box
  // may still show an older list while it has the focus
  for (std::size_t i = 0; i < form.server.participants.size(); ++i) {
    form.server.ParticipantIds[i] = form.server.participants[i].number;
  }
  if (form.server.RecipientBoxFocused) {
    form.server.RecipientRefreshPending = true;  // rebuilt when the box loses the focus
  } else {
    RefreshRecipientList(form);
  }
}

void RefreshRecipientList(Form1& form) {
  Control& box = form.Combo1;
  const int previous = box.ListIndex();
  box.SetVisible(false);  // no flicker while the list is rebuilt
  box.ClearItems();
  box.AddItem("Всем"_ansi);
  box.AddItem("Компьютеру"_ansi);
  form.server.RecipientRefreshPending = false;
  const std::size_t count = form.server.participants.size();
  if (count == 0) {
    box.SetVisible(true);
    return;
  }
  for (const Participant& p : form.server.participants) box.AddItem(p.name);
  box.SetVisible(true);
  box.SetListIndex(previous >= static_cast<int>(box.Items().size()) ? 0 : previous);
  if (form.server.PreviousParticipantCount < count) {
    ShowStatus(form, "К разговору подключился новый человек."_ansi);
    NotifyNewPerson(form);
  }
  form.server.PreviousParticipantCount = count;
}

void RecipientBoxGotFocus(Form1& form) { form.server.RecipientBoxFocused = true; }

void RecipientBoxLostFocus(Form1& form) {
  form.server.RecipientBoxFocused = false;
  if (form.server.RecipientRefreshPending) RefreshRecipientList(form);
}

}  // namespace vel
