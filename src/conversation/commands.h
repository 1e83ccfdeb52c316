#pragma once
// What the user does to the conversation view.

#include "form/form1.h"

namespace vel {

// "Очистить текст разговора": asks first; the history files are not touched.
void ClearConversation(Form1& form);

// The view never keeps the focus: the user types into the message box, never into the view.
void ConversationGotFocus(Form1& form);

}  // namespace vel
