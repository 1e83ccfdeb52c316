#include "qt_timer.h"

#include <algorithm>

namespace vel {

QtTimer::QtTimer(TimerId id) : id_(id) {
  QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
    if (listener_ != nullptr) listener_->OnTimer(id_);
  });
}

QtTimer::~QtTimer() { timer_.stop(); }

void QtTimer::SetInterval(int milliseconds) {
  interval_ = std::max(milliseconds, 0);
  if (interval_ > 0) timer_.setInterval(interval_);
  Apply();
}

void QtTimer::SetEnabled(bool enabled) {
  enabled_ = enabled;
  Apply();
}

// A zero interval keeps an enabled timer silent rather than firing on every loop pass.
void QtTimer::Apply() {
  const bool run = enabled_ && interval_ > 0;
  if (run && !timer_.isActive()) timer_.start();
  if (!run) timer_.stop();
}

}  // namespace vel
