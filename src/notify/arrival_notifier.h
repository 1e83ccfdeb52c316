#pragma once
// Drawing the user's attention when something arrives: a chat line (either mode), a newcomer in
// the server's participant list, an established server connection. Every decision reads the
// settings afresh; nothing is kept between events. Status texts go through ShowStatus
// (status_line.h); a chat line reaches NotifyChatLine by TakeChatLine (conversation/chat_line.h).

#include "form/form1.h"
#include "notify/window_raise.h"

namespace vel {

// `is_private`: a server line that began with ":"; never for a direct-mode line. `line` is the
// line as shown; it goes to the arrival feed. `source`: the address a direct-mode line came from
// (empty for a server line). Every line goes to the feed; the sound, the flashing, the pop-up and
// the desktop notice are spaced out by AttentionAllowed.
void NotifyChatLine(Form1& form, bool is_private, std::string_view line = {}, std::string_view source = {});

// Whether a direct-mode line from `source` may draw attention now, by the clock's steady time: at
// most once a second from one address, and at most once a second from all of them together while
// more than kQuietSenders addresses sent within the last second, so that a flood turns no
// computer into a siren. A line with no source (the server's) always may. Records the line.
inline constexpr std::size_t kQuietSenders = 10;
inline constexpr std::int64_t kAttentionSpacingMs = 1000;
bool AttentionAllowed(ArrivalFeed& feed, std::string_view source, std::int64_t now_ms);
// When the quiet second that keeps `source` silent is over (a source AttentionAllowed has seen).
std::int64_t QuietUntil(const ArrivalFeed& feed, std::string_view source);
// NoticeTimer's tick: the newest held-back line becomes the notice, silently (no sound, no flash,
// no pop-up: its second drew attention already), so the notice on screen is never older than the
// last line.
void ReleaseHeldNotice(Form1& form);
void NotifyNewPerson(Form1& form);
void NotifyConnected(Form1& form);

}  // namespace vel
