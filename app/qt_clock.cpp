/*
 * Gives the core the local wall-clock date and time, a monotonic millisecond count and uniform
 * random doubles from a Mersenne Twister engine seeded once at construction.
 */
#include "qt_clock.h"

#include <QDateTime>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

namespace vel {

QtClock::QtClock() {
  std::random_device device;
  // Two draws from the random device are mixed with the low and high 32 bits of the system clock's
  // tick count, so the sequence differs between starts even if the device is deterministic.
  const auto ticks =
      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  std::seed_seq seed{device(), device(), static_cast<unsigned>(ticks),
                     static_cast<unsigned>(ticks >> 32)};
  engine_.seed(seed);
}

LocalDateTime QtClock::Now() const {
  const QDateTime now = QDateTime::currentDateTime();
  const QDate date = now.date();
  const QTime time = now.time();
  return {date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second()};
}

std::int64_t QtClock::SteadyMilliseconds() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double QtClock::Random() {
  // Rounding must never hand out the excluded 1.
  return std::min(unit_(engine_), std::nextafter(1.0, 0.0));
}

}  // namespace vel
