#pragma once
// What the desktop shows of the chat beside the window, decided after each event from what the
// arrival feed told since the last look: the number of lines that arrived while the window was not
// the active one (the tray icon's tool tip), the desktop notice the core asked for (when
// DesktopNotify is on and the window is not active), and, while the window is active, what a
// screen reader says: each arriving line and each change of the working mode. Activating the
// window clears the count. app/ draws it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "form/form1.h"
#include "notify/desktop_notice.h"

namespace vel {

// What changed for the desktop since the last look; texts in Windows-1251.
struct DesktopNews {
  std::optional<std::string> spoken_mode;  // the caption naming the new working mode, to be said
  std::optional<std::string> spoken_line;  // the newest line, to be said
  bool unread_changed = false;  // the count changed: the tool tip follows
  std::optional<DesktopNotice> notice;
  bool notice_silent = false;   // the notice updates the one on screen without a sound of its own
};

class DesktopAttentionRules : private ArrivalListener {
 public:
  // Listens to the form's arrival feed from now on: nothing announced before counts.
  explicit DesktopAttentionRules(const Form1& form);
  ~DesktopAttentionRules();
  DesktopAttentionRules(const DesktopAttentionRules&) = delete;
  DesktopAttentionRules& operator=(const DesktopAttentionRules&) = delete;

  // After each event; `window_active`: the window is visible, not minimised, and the active one.
  DesktopNews Look(const Form1& form, bool window_active);
  // The window became the active one. True when that cleared a count.
  bool Activated();

  std::uint64_t Unread() const { return unread_; }
  // The tray icon's tool tip: the count's words, or `title` while there is none, and a second line
  // when direct-mode reception is dead.
  std::string ToolTip(const Form1& form, std::string_view title) const;

 private:
  void LineAnnounced(const ArrivalFeed& feed) override;
  void NoticeAsked(const ArrivalFeed& feed) override;
  void ArrivalsGone(const ArrivalFeed& feed) override;

  const ArrivalFeed* feed_;  // null once the form is gone
  std::string caption_;  // the window's caption as last seen: it names the working mode
  std::uint64_t fresh_ = 0;  // lines announced since the last look
  bool notice_due_ = false;  // a notice asked for since the last look
  std::uint64_t unread_ = 0;
};

}  // namespace vel
