#pragma once
// QtClock: the local date and time, and random numbers in [0, 1) from a generator seeded anew at
// every start.

#include <random>

#include "platform/clock.h"

namespace vel {

class QtClock : public Clock {
 public:
  QtClock();
  LocalDateTime Now() const override;
  std::int64_t SteadyMilliseconds() const override;
  double Random() override;

 private:
  std::mt19937 engine_;
  std::uniform_real_distribution<double> unit_{0.0, 1.0};
};

}  // namespace vel
