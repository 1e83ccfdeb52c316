#include "notify/arrival_notifier.h"

namespace vel {

namespace {

bool Minimized(Form1& form) { return form.p.window.State() == WindowState::kMinimized; }

}  // namespace

void NotifyChatLine(Form1& form, bool is_private, std::string_view line) {
  const SettingsRecord& s = form.settings;
  ++form.arrivals.count;
  form.arrivals.last_line.assign(line);
  form.arrivals.last_private = is_private;
  if (IsOn(s.WillSound)) form.p.sound.Beep();
  if (WillComeSoundOn(s)) form.p.sound.PlayWav(s.ComeSoundPath);
  if (Minimized(form) && IsOn(s.FlashTrayIcon)) form.p.tray.SetFlashing(true);
  if (IsOn(s.MesPopUp) &&
      (s.MesPopUpOnlyPrivate == 0 || (s.MesPopUpOnlyPrivate == 1 && is_private))) {
    RaiseMainWindow(form);
  }
}

void NotifyNewPerson(Form1& form) {
  const SettingsRecord& s = form.settings;
  if (Minimized(form) && IsOn(s.FlashTrayIcon) && IsOn(s.MesPopUpAfterNew)) {
    form.p.tray.SetFlashing(true);
  }
  if (IsOn(s.MesPopUp) && IsOn(s.MesPopUpAfterNew)) RaiseMainWindow(form);
}

void NotifyConnected(Form1& form) {
  const SettingsRecord& s = form.settings;
  if (Minimized(form) && IsOn(s.FlashTrayIcon) && IsOn(s.MesPopUpAfterConnect)) {
    form.p.tray.SetFlashing(true);
  }
  if (IsOn(s.MesPopUp) && IsOn(s.MesPopUpAfterConnect)) RaiseMainWindow(form, RaiseKind::kConnection);
}

void RaiseMainWindow(Form1& form, RaiseKind kind) {
  Window& w = form.p.window;
  if (kind == RaiseKind::kConnection) w.SetVisible(true);
  w.SetState(WindowState::kNormal);
  w.SetVisible(true);
  if (form.settings.AlwaysShowTrayIcon == 0) form.p.tray.SetVisible(false);
  ApplyTopmostState(form);
  w.SetFocus();
}

void ApplyTopmostState(Form1& form) { form.p.window.SetTopmost(IsOn(form.settings.MesTopAll)); }

}  // namespace vel
