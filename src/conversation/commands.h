#pragma once
// What the user does to the conversation view.

#include "form/form1.h"

namespace vel {

// "Очистить текст разговора": asks first; the history files are not touched.
void ClearConversation(Form1& form);

// "История разговоров...": the history files read back, in a window of their own.
void ShowHistoryFiles(Form1& form);

// A character typed while the view has the focus goes to the message box: the view keeps the
// focus for reading it line by line, but nobody types into it.
void ConversationKeyPress(Form1& form);

}  // namespace vel
