/*
 * Both paths restore and show the window, hide the tray icon unless AlwaysShowTrayIcon is nonzero,
 * and set topmost from MesTopAll; they differ in whether focus comes before or after the stacking.
 */
#include "notify/window_raise.h"

namespace vel {

void RaiseMainWindow(Form1& form, RaiseKind kind) {
  Window& w = form.p.window;
  if (kind == RaiseKind::kConnection) w.SetVisible(true);
  w.SetState(WindowState::kNormal);
  w.SetVisible(true);
  if (form.settings.AlwaysShowTrayIcon == 0) form.p.tray.SetVisible(false);
  ApplyTopmostState(form);
  w.SetFocus();
}

void RestoreFromTray(Form1& form) {
  Window& w = form.p.window;
  w.SetState(WindowState::kNormal);
  w.SetVisible(true);
  w.SetFocus();
  if (form.settings.AlwaysShowTrayIcon == 0) form.p.tray.SetVisible(false);
  ApplyTopmostState(form);
}

void ApplyTopmostState(Form1& form) { form.p.window.SetTopmost(IsOn(form.settings.MesTopAll)); }

}  // namespace vel
