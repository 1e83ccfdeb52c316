#pragma once
// The controls that say who speaks and to whom: the own-name box, the choice in the server-mode
// recipient box `Combo1` with its "Приват" keys, the direct-mode recipient box `Combo2` with the
// recently used computers, and the fast phrases. The list `Combo1` offers is the server's
// participant list (server/participant_list.h).

#include "form/form1.h"

namespace vel {

// Typing while the recipient box has the focus goes on in the message box.
void RecipientBoxKeyPress(Form1& form);

// "Приват": F1..F9 pick participant k (a beep when there is none), F11 the server computer, F12
// everybody. They only select; they do not send.
void SelectParticipant(Form1& form, int k);
void SelectServerComputer(Form1& form);
void SelectEverybody(Form1& form);

// Combo2 lost the focus: its text moves to the front of the recently used computers.
void RememberRecipientComputer(Form1& form);
// The recently used computers from their file, at the start, listed in Combo2.
void LoadRecentComputers(Form1& form);

// The classmates found on the network follow the recently used computers in Combo2's list, one
// row "Маша (pc-12)" each; called when they change. With none found the list is as it was.
void RefreshClassmates(Form1& form);
// The user chose row `index` of Combo2: a classmate's row puts in the box a name this computer
// reaches them by (their network name when it resolves to their address, else the address), with
// ":port" when their port is not ours; that is what is sent to and remembered.
void ChooseRecipientEntry(Form1& form, int index);

// Text1 changed: ":" becomes "|" and CR a blank, so the name can never break a line's layout; the
// caret goes to the end.
void SanitizeOwnName(Form1& form);
void OwnNameKeyPress(Form1& form, int key);

// A fast phrase menu item: a filled slot goes into the message box (and is sent at once when so
// set); an empty slot, or one already in the box, is edited.
void ChooseFastPhrase(Form1& form, int slot);
// The fast phrases from their file, at the start, as the captions of their menu items.
void LoadFastPhraseMenu(Form1& form);

}  // namespace vel
