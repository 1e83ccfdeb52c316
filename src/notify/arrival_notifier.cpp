/*
 * Decides, for each arrival, whether to beep, play the arrival sound, flash the tray icon and pop
 * the window up, and records each chat line in the form's ArrivalFeed for its listener.
 * Direct-mode lines pass AttentionAllowed's spacing; a refused line is held, and NoticeTimer later
 * hands the newest held one to ReleaseHeldNotice.
 */
#include "notify/arrival_notifier.h"

#include <algorithm>

namespace vel {

namespace {

bool Minimized(Form1& form) { return form.p.window.State() == WindowState::kMinimized; }

}  // namespace

bool AttentionAllowed(ArrivalFeed& feed, std::string_view source, std::int64_t now_ms) {
  // Server lines are neither spaced nor recorded in the sources map.
  if (source.empty()) return true;
  const auto recent = [&](std::int64_t at) { return now_ms - at < kAttentionSpacingMs; };
  // addresses silent for a second are forgotten (looked over at most ten times a second, so a
  // flood from many addresses costs no more than one from a few)
  if (now_ms - feed.last_prune >= kAttentionSpacingMs / 10 || now_ms < feed.last_prune) {
    // Also prunes when now_ms is earlier than the last prune, so pruning cannot stall.
    std::erase_if(feed.sources, [&](const auto& entry) { return !recent(entry.second.last_seen); });
    feed.last_prune = now_ms;
  }
  auto at = feed.sources.find(source);
  if (at == feed.sources.end()) at = feed.sources.emplace(std::string(source), ArrivalFeed::SourceTimes{}).first;
  ArrivalFeed::SourceTimes& times = at->second;
  // last_seen moves even for a refused line, so a steady sender stays counted toward
  // kQuietSenders.
  times.last_seen = now_ms;
  // E.g. noticed at 5000: a line at 5400 is refused (400 < 1000), one at 6000 is allowed.
  if (times.noticed && recent(times.last_notice)) return false;
  // The size includes this source and, pruned at most every 100 ms, addresses silent up to about
  // 1.1 s.
  if (feed.sources.size() > kQuietSenders && feed.noticed && recent(feed.last_notice)) return false;
  times.noticed = true;
  times.last_notice = now_ms;
  feed.noticed = true;
  feed.last_notice = now_ms;
  return true;
}

std::int64_t QuietUntil(const ArrivalFeed& feed, std::string_view source) {
  std::int64_t until = 0;
  const auto at = feed.sources.find(source);
  // Zero when the source never drew attention; e.g. source noticed at 5000, crowd at 5300 with 11
  // sources, gives 6300.
  if (at != feed.sources.end() && at->second.noticed) until = at->second.last_notice + kAttentionSpacingMs;
  if (feed.sources.size() > kQuietSenders && feed.noticed) {
    until = std::max(until, feed.last_notice + kAttentionSpacingMs);
  }
  return until;
}

namespace {

// The newest line wins: the notice shows it, the older held one is forgotten.
void AskNotice(ArrivalFeed& feed, std::string_view line, bool is_private, bool silent) {
  // The listener is told only after every field is set, so it reads this notice.
  ++feed.notices;
  feed.notice_line.assign(line);
  feed.notice_private = is_private;
  feed.notice_silent = silent;
  if (feed.listener != nullptr) feed.listener->NoticeAsked(feed);
}

void HoldNotice(Form1& form, std::string_view line, bool is_private, std::string_view source, std::int64_t now) {
  ArrivalFeed& feed = form.arrivals;
  feed.held = true;
  feed.held_line.assign(line);
  feed.held_private = is_private;
  // E.g. quiet end 6000, now 5400: 600 ms; a past or zero end clamps to 1 ms.
  const std::int64_t wait = std::clamp<std::int64_t>(QuietUntil(feed, source) - now, 1, kAttentionSpacingMs);
  // Off then on restarts the interval, so each newly held line reschedules the tick.
  form.p.NoticeTimer.SetEnabled(false);
  form.p.NoticeTimer.SetInterval(static_cast<int>(wait));
  form.p.NoticeTimer.SetEnabled(true);
}

}  // namespace

void ReleaseHeldNotice(Form1& form) {
  form.p.NoticeTimer.SetEnabled(false);
  ArrivalFeed& feed = form.arrivals;
  if (!feed.held) return;
  feed.held = false;
  AskNotice(feed, feed.held_line, feed.held_private, true);
}

void NotifyChatLine(Form1& form, bool is_private, std::string_view line, std::string_view source) {
  const SettingsRecord& s = form.settings;
  ArrivalFeed& feed = form.arrivals;
  ++feed.count;
  feed.last_line.assign(line);
  feed.last_private = is_private;
  if (feed.listener != nullptr) feed.listener->LineAnnounced(feed);
  const std::int64_t now = form.p.clock.SteadyMilliseconds();
  if (!AttentionAllowed(feed, source, now)) {
    HoldNotice(form, line, is_private, source, now);
    return;
  }
  // An allowed line supersedes any held one, so an older line cannot replace this notice later.
  feed.held = false;
  form.p.NoticeTimer.SetEnabled(false);
  AskNotice(feed, line, is_private, false);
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
  // These events are not spaced; flashing starts only while minimised.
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

}  // namespace vel
