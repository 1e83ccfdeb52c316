#pragma once
// The one rate limit of the relay: `amount` tokens earned every `per`, at most `burst` kept, full
// at the start. Time is passed in; the sums are whole numbers (no drift, exact at the boundary),
// so "once per interval" is exactly that. A value type: one per connection, per address or per
// room alike.

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace vel::relay {

class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;

  TokenBucket(std::uint64_t amount, Clock::duration per, std::uint64_t burst)
      : amount_(static_cast<std::int64_t>(amount)),
        unit_(std::max<std::int64_t>(per.count(), 1)),
        full_(static_cast<std::int64_t>(burst) * unit_),
        credit_(full_) {}

  // Whole tokens there at `now`; below zero after Spend past what there was.
  std::int64_t Tokens(Clock::time_point now) {
    Refill(now);
    return Floor(credit_);
  }

  // Takes `n` tokens when they are there.
  bool TryTake(std::int64_t n, Clock::time_point now) {
    Refill(now);
    if (credit_ < n * unit_) return false;
    credit_ -= n * unit_;
    return true;
  }

  // Takes `n` whatever there is, as of the last time given: what was used past zero is earned
  // back before anything else.
  void Spend(std::int64_t n) { credit_ -= n * unit_; }

  // When `n` tokens will be there (`now` when they are); never, when nothing is earned.
  Clock::time_point When(std::int64_t n, Clock::time_point now) {
    Refill(now);
    const std::int64_t missing = n * unit_ - credit_;
    if (missing <= 0) return now;
    if (amount_ <= 0) return Clock::time_point::max();
    return now + Clock::duration((missing + amount_ - 1) / amount_);
  }

  // Whether it holds all it may at `now`: nothing spent that is not earned back.
  bool Full(Clock::time_point now) {
    Refill(now);
    return credit_ >= full_;
  }

  // Full again, as at the start.
  void Fill() { credit_ = full_; }

 private:
  void Refill(Clock::time_point now) {
    if (now <= at_) return;
    const std::int64_t ticks = (now - at_).count();
    at_ = now;
    if (credit_ >= full_ || amount_ <= 0) return;
    // compared before multiplying: a long quiet time cannot overflow
    const std::int64_t to_full = (full_ - credit_ + amount_ - 1) / amount_;
    credit_ = ticks >= to_full ? full_ : credit_ + ticks * amount_;
  }
  std::int64_t Floor(std::int64_t credit) const {
    return credit >= 0 ? credit / unit_ : -((-credit + unit_ - 1) / unit_);
  }

  std::int64_t amount_;  // per unit_ ticks
  std::int64_t unit_;    // one token, in credit
  std::int64_t full_;
  std::int64_t credit_;  // tokens × unit_
  Clock::time_point at_{};
};

}  // namespace vel::relay
