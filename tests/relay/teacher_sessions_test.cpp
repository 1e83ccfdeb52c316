// Sign-in to the teacher's console on a clock of the test's own: sessions, their end, and the
// lockout of an address that keeps guessing.

#include <gtest/gtest.h>

#include <string>

#include "teacher_sessions.h"

namespace vel::relay {
namespace {

using namespace std::chrono_literals;
using Clock = TeacherSessions::Clock;

const std::string kKey = "ABCD-EFGH-JKMN-PQRS-TVWX-YZ01-2345";

class TeacherSessionsTest : public ::testing::Test {
 protected:
  // A counter for randomness: every token differs, and the test can tell them apart.
  TeacherSessions sessions_{[this](unsigned char* to, std::size_t n) {
    // Each call fills the buffer with counter_, counter_+1, …, then raises counter_, so the first
    // byte differs from one call to the next.
    for (std::size_t i = 0; i < n; ++i) to[i] = static_cast<unsigned char>(counter_ + i);
    ++counter_;
    return true;
  }};
  SignIn Try(std::string_view address, std::string_view typed) {
    // Each call signs in at the fixture's current time; the token of a new session is written to
    // token_.
    return sessions_.TrySignIn(address, typed, kKey, now_, token_);
  }
  unsigned counter_ = 0;
  Clock::time_point now_ = Clock::time_point{} + 1h;
  std::string token_;
};

TEST_F(TeacherSessionsTest, TheRightKeyOpensASessionForTwelveHours) {
  EXPECT_EQ(Try("10.0.0.5", "wrong"), SignIn::kWrongKey);
  // A refused sign-in leaves token_ empty.
  EXPECT_TRUE(token_.empty());
  // The key typed in lower case without dashes still opens a session.
  ASSERT_EQ(Try("10.0.0.5", "abcdefghjkmnpqrstvwxyz012345"), SignIn::kOk);
  ASSERT_EQ(token_.size(), 64u);
  // The token is 64 lowercase hex characters.
  EXPECT_EQ(token_.find_first_not_of("0123456789abcdef"), std::string::npos);
  const std::string first = token_;
  EXPECT_TRUE(sessions_.Valid(first, now_));
  EXPECT_FALSE(sessions_.Valid("", now_));
  // Only the exact token counts; dropping one character makes it invalid.
  EXPECT_FALSE(sessions_.Valid(first.substr(1), now_));
  EXPECT_TRUE(sessions_.Valid(first, now_ + kTeacherSessionLife - 1s));
  // A session is valid up to one second before kTeacherSessionLife has passed and invalid at that
  // very moment.
  EXPECT_FALSE(sessions_.Valid(first, now_ + kTeacherSessionLife));

  ASSERT_EQ(Try("10.0.0.6", kKey), SignIn::kOk);
  EXPECT_NE(token_, first);
  // Ending one session leaves the other open; EndAll then closes every session.
  sessions_.End(first);
  EXPECT_FALSE(sessions_.Valid(first, now_));
  EXPECT_TRUE(sessions_.Valid(token_, now_));
  sessions_.EndAll();
  EXPECT_FALSE(sessions_.Valid(token_, now_));
}

TEST_F(TeacherSessionsTest, FiveWrongKeysInAMinuteLockTheAddressUntilTheMinuteEnds) {
  const Clock::time_point start = now_;
  for (int i = 0; i < kTeacherLockoutFailures; ++i) {
    EXPECT_EQ(Try("10.0.0.5", "guess"), SignIn::kWrongKey) << i;
    now_ += 5s;
  }
  EXPECT_EQ(Try("10.0.0.5", kKey), SignIn::kLockedOut) << "even with the right key";
  // The lock ends when the window that began with the first failure ends, not a whole window after
  // the last one.
  EXPECT_EQ(sessions_.LockedUntil("10.0.0.5"), start + kTeacherLockoutWindow);
  // The lock holds only for the guessing address; another address signs in as usual.
  EXPECT_EQ(Try("10.0.0.6", kKey), SignIn::kOk) << "another computer is not held";
  now_ = start + kTeacherLockoutWindow - 1s;
  EXPECT_EQ(Try("10.0.0.5", kKey), SignIn::kLockedOut);
  now_ = start + kTeacherLockoutWindow;
  EXPECT_EQ(Try("10.0.0.5", kKey), SignIn::kOk);

  // four wrong ones, then the window ends: the count begins again
  for (int i = 0; i < kTeacherLockoutFailures - 1; ++i) EXPECT_EQ(Try("10.0.0.7", "x"), SignIn::kWrongKey);
  // Failures from a window that has ended are not counted, so four more in the new window still
  // fall short of a lock.
  now_ += kTeacherLockoutWindow;
  for (int i = 0; i < kTeacherLockoutFailures - 1; ++i) EXPECT_EQ(Try("10.0.0.7", "x"), SignIn::kWrongKey);
  EXPECT_EQ(Try("10.0.0.7", kKey), SignIn::kOk);
}

TEST_F(TeacherSessionsTest, OneIPv6NetworkOf64BitsCountsAsOneComputer) {
  // IPv6 addresses are grouped by their first 64 bits, while an IPv4 address stays a group of its
  // own, unchanged.
  EXPECT_EQ(AddressGroup("2001:db8:1:2::5"), AddressGroup("2001:db8:1:2:ffff::9"));
  EXPECT_NE(AddressGroup("2001:db8:1:2::5"), AddressGroup("2001:db8:1:3::5"));
  EXPECT_EQ(AddressGroup("10.0.0.5"), "10.0.0.5");
  // Each failure comes from a different host of the same 64-bit network, yet all of them count
  // toward one lock.
  for (int i = 0; i < kTeacherLockoutFailures; ++i) {
    EXPECT_EQ(Try("2001:db8:1:2::" + std::to_string(i + 1), "x"), SignIn::kWrongKey);
  }
  EXPECT_EQ(Try("2001:db8:1:2::99", kKey), SignIn::kLockedOut);
  EXPECT_EQ(Try("2001:db8:1:3::1", kKey), SignIn::kOk);
}

TEST_F(TeacherSessionsTest, SessionsAndGuessingAddressesAreBounded) {
  std::vector<std::string> tokens;
  // One sign-in more than the limit allows, each a second apart so that the sessions' ages differ.
  for (std::size_t i = 0; i <= kMaxTeacherSessions; ++i) {
    ASSERT_EQ(Try("10.0.0.5", kKey), SignIn::kOk);
    tokens.push_back(token_);
    now_ += 1s;
  }
  EXPECT_EQ(sessions_.size(), kMaxTeacherSessions);
  EXPECT_FALSE(sessions_.Valid(tokens.front(), now_)) << "the oldest made room";
  EXPECT_TRUE(sessions_.Valid(tokens.back(), now_));

  for (std::size_t i = 0; i < kMaxTeacherAddresses; ++i) {
    ASSERT_EQ(Try("10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".1", "x"),
              SignIn::kWrongKey);
  }
  // Once the address table is full, a new address is refused even when it has the right key.
  EXPECT_EQ(Try("192.168.1.1", kKey), SignIn::kFull) << "refused, not let guess unrecorded";
  EXPECT_EQ(Try("10.0.0.1", kKey), SignIn::kOk) << "one already kept may sign in";
  now_ += kTeacherLockoutWindow;
  EXPECT_EQ(Try("192.168.1.1", kKey), SignIn::kOk) << "the old windows are swept";
}

}  // namespace
}  // namespace vel::relay
