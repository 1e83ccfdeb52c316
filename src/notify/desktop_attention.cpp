#include "notify/desktop_attention.h"

#include <utility>

#include "notify/status_line.h"
#include "text/plural.h"

namespace vel {

DesktopAttentionRules::DesktopAttentionRules(const Form1& form) : feed_(&form.arrivals), caption_(form.Caption.Text()) {
  form.arrivals.Listen(this);
}

DesktopAttentionRules::~DesktopAttentionRules() {
  if (feed_ != nullptr && feed_->listener == this) feed_->Listen(nullptr);
}

void DesktopAttentionRules::LineAnnounced(const ArrivalFeed&) { ++fresh_; }

void DesktopAttentionRules::NoticeAsked(const ArrivalFeed&) { notice_due_ = true; }

void DesktopAttentionRules::ArrivalsGone(const ArrivalFeed&) { feed_ = nullptr; }

DesktopNews DesktopAttentionRules::Look(const Form1& form, bool window_active) {
  DesktopNews news;
  const ArrivalFeed& feed = form.arrivals;
  // the caption names the working mode: a change of it is a mode switch (read at each look: the
  // caption's one listener is the window that draws it)
  if (form.Caption.Text() != caption_) {
    caption_ = form.Caption.Text();
    if (window_active) news.spoken_mode = caption_;
  }
  // a flood counts in full; the notifier says which lines a notice shows, and when
  const std::uint64_t fresh = std::exchange(fresh_, 0);
  const bool notice_due = std::exchange(notice_due_, false);
  if (fresh == 0 && !notice_due) return news;
  if (window_active) {
    news.unread_changed = Activated();
    if (fresh != 0) news.spoken_line = SpokenLine(feed.last_line, feed.last_private);
    return news;
  }
  if (fresh != 0) {
    unread_ += fresh;
    news.unread_changed = true;
  }
  if (form.extras.DesktopNotify && notice_due) {
    news.notice = NoticeForLine(feed.notice_line, feed.notice_private);
    news.notice_silent = feed.notice_silent;
  }
  return news;
}

bool DesktopAttentionRules::Activated() {
  if (unread_ == 0) return false;
  unread_ = 0;
  return true;
}

std::string DesktopAttentionRules::ToolTip(const Form1& form, std::string_view title) const {
  std::string tip = unread_ != 0 ? UnreadToolTip(unread_) : std::string(title);
  if (form.UdpPortBusy) tip += '\n' + UdpPortBusyText(form.settings.UDPPort);
  return tip;
}

}  // namespace vel
