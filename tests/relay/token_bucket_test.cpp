// The relay's one rate limit, on a clock of the test's own.

#include "token_bucket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace vel::relay {
namespace {

using namespace std::chrono_literals;
using Clock = TokenBucket::Clock;

// Each case: a bucket, then steps of (time since the start, tokens asked) and whether each got
// them.
TEST(TokenBucket, TakesWhatWasEarnedAndNoMore) {
  struct Step {
    Clock::duration at;
    std::int64_t take;
    bool got;
  };
  const struct {
    const char* what;
    std::uint64_t amount;
    Clock::duration per;
    std::uint64_t burst;
    std::vector<Step> steps;
  } cases[] = {
      {"once per interval: exactly at the boundary, not a tick before",
       1, 5s, 1, {{0s, 1, true}, {0s, 1, false}, {5s - 1ns, 1, false}, {5s, 1, true}}},
      {"a burst, then one per refill", 1, 500ms, 3,
       {{0s, 1, true}, {0s, 1, true}, {0s, 1, true}, {0s, 1, false}, {500ms, 1, true},
        {600ms, 1, false}}},
      {"a long quiet time fills it to the burst only", 1, 1s, 2,
       {{0s, 2, true}, {1000h, 2, true}, {1000h, 1, false}}},
      {"fractions carry over", 3, 1s, 3,
       {{0s, 3, true}, {200ms, 1, false}, {400ms, 1, true}, {600ms, 1, false}, {700ms, 1, true}}},
      {"asking for more than the burst never succeeds", 10, 1s, 5, {{0s, 6, false}, {1h, 6, false}}},
      {"nothing earned: what was there is all", 0, 1s, 2,
       {{0s, 1, true}, {0s, 1, true}, {1h, 1, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TokenBucket bucket(c.amount, c.per, c.burst);
    const Clock::time_point start = Clock::time_point{} + 1h;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(bucket.TryTake(c.steps[i].take, start + c.steps[i].at), c.steps[i].got);
    }
  }
}

// Spent past zero (bytes read past the allowance), it is paid back first; When says exactly when.
TEST(TokenBucket, DebtIsEarnedBackAndWhenIsExact) {
  const Clock::time_point t = Clock::time_point{} + 1h;
  TokenBucket bytes(1000, 1s, 2000);
  EXPECT_EQ(bytes.Tokens(t), 2000);
  bytes.Spend(2500);
  EXPECT_EQ(bytes.Tokens(t), -500);
  EXPECT_EQ(bytes.When(100, t), t + 600ms);
  EXPECT_EQ(bytes.Tokens(t + 600ms - 1ns), 99);
  EXPECT_EQ(bytes.Tokens(t + 600ms), 100);
  EXPECT_EQ(bytes.When(100, t + 600ms), t + 600ms);
  EXPECT_EQ(bytes.Tokens(t + 1h), 2000);

  TokenBucket none(0, 1s, 1);
  EXPECT_TRUE(none.TryTake(1, t));
  EXPECT_EQ(none.When(1, t), Clock::time_point::max());
  none.Fill();
  EXPECT_EQ(none.Tokens(t), 1);
}

}  // namespace
}  // namespace vel::relay
