/*
 * Handles what the user does to the conversation view: clearing it after a yes/no question,
 * sending typed keys to the message box, and opening the history window.
 */
#include "conversation/commands.h"

#include "text/ansi.h"

namespace vel {

void ClearConversation(Form1& form) {
  const MessageAnswer answer = form.p.dialogs.MessageBox(
      "Все сообщения, включая приватные, будут удалены. Вы уверены, что хотите "
                  "очистить весь текст разговора?"_ansi,
      "Очистка текста разговора"_ansi, MessageIcon::kQuestion, MessageButtons::kYesNo);
  // Any answer but Yes leaves the view untouched.
  if (answer == MessageAnswer::kYes) form.Text4.Clear();
}

void ConversationKeyPress(Form1& form) { form.SetFocusTo(form.Text3); }

void ShowHistoryFiles(Form1& form) { form.p.window.ShowHistory(); }

}  // namespace vel
