#pragma once
// QtTimer: one of the core's four timers over a QTimer. It ticks every interval while enabled;
// an interval of 0 keeps it silent; enabling a timer that runs already leaves its count alone.

#include <QTimer>

#include "platform/timer.h"

namespace vel {

class QtTimer : public Timer {
 public:
  explicit QtTimer(TimerId id);
  ~QtTimer() override;
  QtTimer(const QtTimer&) = delete;
  QtTimer& operator=(const QtTimer&) = delete;

  void SetListener(TimerListener* listener) override { listener_ = listener; }
  void SetInterval(int milliseconds) override;
  void SetEnabled(bool enabled) override;
  bool Enabled() const override { return enabled_; }

 private:
  void Apply();

  TimerId id_;
  TimerListener* listener_ = nullptr;
  int interval_ = 0;
  bool enabled_ = false;
  QTimer timer_;
};

}  // namespace vel
