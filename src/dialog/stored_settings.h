#pragma once
// The settings the user chooses, as the form holds them: the settings record of "VelSetup.ini",
// the client's own settings and the blacklist. dialog/ alone writes them: taken from their files
// at the start, flipped by the mode switch, stored by the settings dialog's "ОК", noted and
// written back at the close.

#include "form/form1.h"
#include "store/settings_record.h"

namespace vel {

// The settings as "VelSetup.ini" gave them at the start.
void AdoptStoredSettings(Form1& form, const SettingsRecord& stored);
// The external arrival sound and the standard one are never both on: the external one wins.
void SettleArrivalSounds(Form1& form);

// The client's own settings file, read at the start.
void LoadClientSettings(Form1& form);
// Written at the close, noting this computer's network name: the own name in "VelSetup.ini" is
// this computer's user's, so a copy of the files on another computer asks for a name anew.
void SaveClientSettings(Form1& form);

// The blacklist file, read at the start.
void LoadBlackListFile(Form1& form);

// mnuInstant: flips InstantMode between 1 and 0 and shows the new mode. No socket is touched:
// datagrams and server lines keep arriving in either mode.
void ToggleMode(Form1& form);

}  // namespace vel
