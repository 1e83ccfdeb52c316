#pragma once
// The server's participant list as the client keeps it: the stores reception fills (the names
// and numbers in list order), and the recipient box `Combo1` that offers them after "Всем" and
// "Компьютеру". While the box has the focus a new list waits, so the choice under the user's
// pointer does not move; it is shown when the box loses the focus.

#include <string_view>

#include "form/form1.h"

namespace vel {

// A participant list frame arrived with this payload.
void ApplyParticipantList(Form1& form, std::string_view payload);

// Combo1 holds "Всем", "Компьютеру", then the participants in list order. The selection survives
// by position; a list longer than the one before announces a newcomer.
void RefreshRecipientList(Form1& form);
void RecipientBoxGotFocus(Form1& form);
void RecipientBoxLostFocus(Form1& form);

}  // namespace vel
