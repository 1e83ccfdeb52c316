#pragma once
// Local time, elapsed time and chance. Real implementation: app/qt_clock (QDateTime, std::mt19937).

#include <cstdint>

namespace vel {

struct LocalDateTime {
  int year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalDateTime Now() const = 0;
  // Milliseconds from a fixed point in the past that only goes forward (never set back by a
  // change of the system's time): for spacing events, never shown.
  virtual std::int64_t SteadyMilliseconds() const = 0;
  // A value drawn uniformly from [0, 1).
  virtual double Random() = 0;
};

}  // namespace vel
