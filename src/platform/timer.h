#pragma once
// Interval timers. Real implementation: app/qt_timer (QTimer).

namespace vel {

enum class TimerId { kTimer1, kTimer2, kTimer3, kAppendTimer, kNoticeTimer, kDiscoveryTimer };

class TimerListener {
 public:
  virtual ~TimerListener() = default;
  virtual void OnTimer(TimerId id) = 0;
};

class Timer {
 public:
  virtual ~Timer() = default;
  virtual void SetListener(TimerListener* listener) = 0;
  virtual void SetInterval(int milliseconds) = 0;
  // Switching on a running timer changes nothing; off and on again starts the interval afresh.
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool Enabled() const = 0;
};

}  // namespace vel
