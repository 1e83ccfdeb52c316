/*
 * Moves the user's settings between their files and the form. The settings record is taken over
 * whole, and the client's extra settings and the blacklist are read from their own files. Just
 * before the extras are written back, this computer's name and the remembered room are copied into
 * them. ToggleMode flips the stored mode flag and redraws the look of the mode.
 */
#include "dialog/stored_settings.h"

#include "compose/mode_switch.h"
#include "store/extra_settings.h"
#include "store/list_files.h"
#include "text/ansi.h"

namespace vel {

void AdoptStoredSettings(Form1& form, const SettingsRecord& stored) { form.settings = stored; }

void SettleArrivalSounds(Form1& form) {
  SettingsRecord& s = form.settings;
  // When both sounds are on, only WillSound is cleared, so the sound WillComeSoundOn reports stays
  // on.
  if (WillComeSoundOn(s) && IsOn(s.WillSound)) s.WillSound = 0;
}

void LoadClientSettings(Form1& form) { form.extras = LoadExtraSettings(form.ProgramFile(kExtraSettingsFileName)); }

void SaveClientSettings(Form1& form) {
  form.extras.NameComputer = form.p.UDPWsk.LocalHostName();
  form.extras.RoomName = AnsiToUtf8(form.discovery.remembered.name);
  form.extras.RoomComputer = form.discovery.remembered.computer;
  SaveExtraSettings(form.ProgramFile(kExtraSettingsFileName), form.extras);
}

void LoadBlackListFile(Form1& form) { form.black_list = LoadBlackList(form.p.program_directory); }

void ToggleMode(Form1& form) {
  if (IsOn(form.settings.InstantMode)) {
    form.settings.InstantMode = 0;
    ApplyModeLook(form, WorkMode::kServer);
  } else {
    form.settings.InstantMode = 1;
    ApplyModeLook(form, WorkMode::kDirect);
  }
}

}  // namespace vel
