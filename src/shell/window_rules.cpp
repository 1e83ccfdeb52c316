#include "shell/window_rules.h"

#include <string>

#include "dialog/settings_dialog.h"
#include "dialog/stored_settings.h"
#include "notify/window_raise.h"
#include "store/settings_file.h"
#include "text/clock_text.h"
#include "text/ansi.h"

namespace vel {

namespace {

void AppendClosed(Form1& form) {
  const LocalDateTime now = form.p.clock.Now();
  AppendClosedLine(form.p.program_directory, TimeText(now), DateText(now));
}

void RememberWindowPosition(Form1& form) {
  if (form.p.window.State() == WindowState::kMinimized) return;
  form.SavedWindowLeft = std::to_string(form.p.window.Left());
  form.SavedWindowTop = std::to_string(form.p.window.Top());
}

StoredState CurrentStoredState(const Form1& form) {
  StoredState s;
  s.settings = form.settings;
  s.LaunchCount = form.LaunchCount;
  s.OwnName = form.Text1.Text();
  s.SavedWindowLeft = form.SavedWindowLeft;
  s.SavedWindowTop = form.SavedWindowTop;
  return s;
}

}  // namespace

bool CloseSequence(Form1& form, CloseSource source) {
  const SettingsRecord& s = form.settings;
  UnloadSettingsDialog(form);  // values edited in it and not applied are lost
  const bool accepted = source == CloseSource::kSessionEnd || IsOn(s.AllowClose);
  RememberWindowPosition(form);
  if (source != CloseSource::kSessionEnd) form.p.window.SetState(WindowState::kMinimized);
  SaveSettingsFile(form.ProgramFile(kSettingsFileName), CurrentStoredState(form));
  SaveClientSettings(form);
  if (source != CloseSource::kRefusedCopy) SaveBlackList(form.p.program_directory, form.black_list);
  if (IsOn(s.AllowClose) && IsOn(s.DoRunLog)) AppendClosed(form);
  return accepted;
}

void TerminateSequence(Form1& form) {
  const SettingsRecord& s = form.settings;
  if (s.AllowClose == 0 && IsOn(s.DoRunLog)) AppendClosed(form);
  SaveAddressList(form.p.program_directory, form.address_list);
  // nothing is written after this: a new start may take over the directory at once
  form.p.marker.Release();
}

void EndSession(Form1& form) {
  CloseSequence(form, CloseSource::kSessionEnd);
  TerminateSequence(form);
}

void ResizeRule(Form1& form) {
  Window& w = form.p.window;
  // The place the window had before it was minimised is its last known one: a window moved and
  // then minimised into the tray comes back there even if the session ends before it is restored.
  if (w.State() == WindowState::kMinimized) {
    form.SavedWindowLeft = std::to_string(w.Left());
    form.SavedWindowTop = std::to_string(w.Top());
  }
  // without a notification area the window stays an ordinary minimised one: hidden, it could
  // never come back
  if (w.State() == WindowState::kMinimized && IsOn(form.settings.ShowTrayIcon) &&
      form.p.tray.Available()) {
    form.p.tray.SetVisible(true);
    w.SetVisible(false);
  }
  if (w.State() == WindowState::kNormal) form.p.tray.SetFlashing(false);
}

void AppendTimerTick(Form1& form) {
  form.p.AppendTimer.SetEnabled(false);
  ApplyTopmostState(form);
}

}  // namespace vel
