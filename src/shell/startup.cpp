#include "shell/startup.h"

#include <exception>
#include <limits>
#include <string>

#include "compose/mode_switch.h"
#include "compose/recipients.h"
#include "dialog/settings_dialog.h"
#include "dialog/stored_settings.h"
#include "discovery/discovery_state.h"
#include "notify/status_line.h"
#include "shell/window_rules.h"
#include "store/extra_settings.h"
#include "store/file_io.h"
#include "store/settings_file.h"
#include "text/ansi.h"
#include "text/clock_text.h"
#include "text/numbers.h"

namespace vel {

namespace {

// A step that fails (in practice: memory for an absurd file) loses its own effect only.
template <typename Step>
void RunStep(Step&& step) {
  try {
    step();
  } catch (const std::exception&) {
  }
}

// The stored window edge: the longest leading number of the text, 0 when there is none or it
// does not fit.
int StoredEdge(const std::string& text) {
  return static_cast<int>(RoundHalfEven(LeadingNumberValue(text), std::numeric_limits<int>::min(),
                                        std::numeric_limits<int>::max())
                              .value_or(0));
}

}  // namespace

bool NameTypedElsewhere(std::string_view noted, std::string_view here) {
  if (noted.empty() || here.empty()) return false;  // not noted, or this computer's name unknown
  return noted.size() != here.size() || !AnsiStartsWithIgnoreCase(noted, here);
}

StartupResult StartupSequence(Form1& form) {
  Platform& p = form.p;
  const SettingsRecord& s = form.settings;

  // 1. The server socket is prepared, not connected; Timer1 brings the first attempt.
  RunStep([&] { p.wsk.PrepareClient(); });

  // 2. The settings file.
  RunStep([&] {
    StoredState stored = LoadSettingsFile(form.ProgramFile(kSettingsFileName),
                                          Utf8ToAnsi(p.program_directory));
    AdoptStoredSettings(form, stored.settings);
    form.LaunchCount = stored.LaunchCount;
    form.Text1.SetText(stored.OwnName);
    p.window.Move(StoredEdge(stored.SavedWindowLeft), StoredEdge(stored.SavedWindowTop));
    form.SavedWindowLeft = std::to_string(p.window.Left());
    form.SavedWindowTop = std::to_string(p.window.Top());
    if (IsOn(s.StartHidden) && IsOn(s.ShowTrayIcon)) p.tray.SetVisible(true);
    if (IsOn(s.AlwaysShowTrayIcon)) p.tray.SetVisible(true);
  });

  // The client's own settings, beside the others. Files copied from another computer carry that
  // computer's user's name: the name box starts empty and asks this computer's user for theirs.
  RunStep([&] {
    LoadClientSettings(form);
    if (NameTypedElsewhere(form.extras.NameComputer, p.UDPWsk.LocalHostName())) form.Text1.SetText("");
  });

  // 3. One copy per program directory unless several are allowed.
  if (!IsOn(s.AllowMultiLoad) && p.marker.AnotherCopyRunning()) {
    CloseSequence(form, CloseSource::kRefusedCopy);
    return StartupResult::kQuit;
  }

  // A copy killed while it saved leaves a temporary file beside the file it was replacing; this
  // copy owns the directory now, so such leftovers go before they pile up.
  RunStep([&] {
    RemoveStaleTemporaryFiles(p.program_directory,
                              {kSettingsFileName, kFastFileName, kAddressFileName, kBlackListFileName,
                               kExtraSettingsFileName});
  });

  // 4. Direct-mode reception listens in both modes; a taken port is silently lost.
  RunStep([&] {
    form.UdpPortBusy = !p.UDPWsk.Bind(s.UDPPort);
    p.UDPWsk.SetRemotePort(s.UDPPort);
    // nothing else would ever tell the user why direct lines never arrive
    if (form.UdpPortBusy) ShowStatus(form, UdpPortBusyText(s.UDPPort));
  });

  // Rooms and classmates on the network. Without a server name the first attempt waits a few
  // seconds for a room to be found.
  RunStep([&] {
    AdoptRememberedRoom(form, {Utf8ToAnsi(form.extras.RoomName), form.extras.RoomComputer});
    StartDiscovery(form);
    if (s.RemNetName.empty()) p.DiscoveryTimer.SetEnabled(true);
  });

  // 5. The default recipient computer heads the list, even when empty.
  form.Combo2.SetText(s.RemoteCompName);
  form.Combo2.AddItem(s.RemoteCompName);

  // 6, 7. The mode's look and the close button's look.
  if (IsOn(s.InstantMode)) ApplyModeLook(form, WorkMode::kDirect);
  if (IsOn(s.AllowClose)) RestyleCloseButton(form);

  // 8. The external arrival sound and the standard one are never both on.
  SettleArrivalSounds(form);

  // 9.
  form.Combo1.SetListIndex(0);
  form.Text1.Select(0, form.Text1.Text().size());
  // A stored name is selected but not focused: the first key typed goes into a message, never
  // over the name. Without a name the user has to give one first.
  form.SetFocusTo(form.Text1.Text().empty() ? form.Text1 : form.Text3);

  // 10.
  if (form.LaunchCount < std::numeric_limits<std::int32_t>::max()) ++form.LaunchCount;

  // 11-13. The lists.
  RunStep([&] { LoadFastPhraseMenu(form); });
  RunStep([&] { LoadRecentComputers(form); });
  RunStep([&] { LoadBlackListFile(form); });

  // 14.
  if (IsOn(s.DoRunLog)) {
    const LocalDateTime now = p.clock.Now();
    AppendLaunchLine(p.program_directory, form.LaunchCount, TimeText(now), DateText(now));
  }

  // 15. Hidden in the tray, or shown in the normal state. Without a notification area a hidden
  // window could never come back, so it starts minimised instead.
  if (IsOn(s.StartHidden) && p.tray.Available()) {
    p.window.SetVisible(false);
  } else {
    if (IsOn(s.StartHidden)) p.window.SetState(WindowState::kMinimized);
    p.window.SetVisible(true);
  }
  return StartupResult::kRun;
}

}  // namespace vel
