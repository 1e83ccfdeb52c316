#pragma once
// The controls that say who speaks and to whom: the own-name box, the server-mode recipient box
// `Combo1` with its "Приват" keys, the direct-mode recipient box `Combo2` with the recently used
// computers, the fast phrases, and the blacklist copy the receivers filter with.

#include <string>
#include <vector>

#include "shell/form1.h"

namespace vel {

// Combo1 holds "Всем", "Компьютеру", then the participants in list order. The selection survives
// by position; a list longer than the one before announces a newcomer.
void RefreshRecipientList(Form1& form);
void RecipientBoxGotFocus(Form1& form);
void RecipientBoxKeyPress(Form1& form);
void RecipientBoxLostFocus(Form1& form);

// "Приват": F1..F9 pick participant k (a beep when there is none), F11 the server computer, F12
// everybody. They only select; they do not send.
void SelectParticipant(Form1& form, int k);
void SelectServerComputer(Form1& form);
void SelectEverybody(Form1& form);

// Combo2 lost the focus: its text moves to the front of the recently used computers.
void RememberRecipientComputer(Form1& form);

// Text1 changed: ":" becomes "|" and CR a blank, so the name can never break a line's layout; the
// caret goes to the end.
void SanitizeOwnName(Form1& form);
void OwnNameKeyPress(Form1& form, int key);

// A fast phrase menu item: a filled slot goes into the message box (and is sent at once when so
// set); an empty slot, or one already in the box, is edited.
void ChooseFastPhrase(Form1& form, int slot);

// The settings dialog's blacklist becomes the one both receivers filter with.
void BlackListSincronize(Form1& form, const std::vector<std::string>& items);

}  // namespace vel
