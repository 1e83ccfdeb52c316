/*
 * Keeps the teacher's sign-ins in memory. TrySignIn checks the address group's lockout and the
 * table's room before it compares the key. A wrong key counts a failure for the group; a right one
 * gets a 64-hex-digit token stored with its opening time, evicting the oldest session when full.
 * Sweep drops failure windows that have ended and sessions past their life; it runs only when room
 * is needed or a session opens. Valid and LockedUntil answer from the two maps without changing
 * them.
 */
#include "teacher_sessions.h"

#include <algorithm>
#include <array>
#include <boost/asio/ip/address.hpp>

#include "teacher_key.h"

namespace vel::relay {

// Example: 2001:db8::1:2:3:4 becomes "2001:db8::/64". IPv4 addresses, v4-mapped addresses and text
// that is not an address are returned unchanged.
std::string AddressGroup(std::string_view address) {
  boost::system::error_code ec;
  const auto a = boost::asio::ip::make_address(std::string(address), ec);
  if (ec || !a.is_v6() || a.to_v6().is_v4_mapped()) return std::string(address);
  auto bytes = a.to_v6().to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

void TeacherSessions::Sweep(Clock::time_point now) {
  std::erase_if(failures_, [&](const auto& f) { return f.second.window_end <= now; });
  std::erase_if(sessions_, [&](const auto& s) { return now - s.second >= kTeacherSessionLife; });
}

SignIn TeacherSessions::TrySignIn(std::string_view address, std::string_view typed_key,
                                  const std::string& key, Clock::time_point now,
                                  std::string& token) {
  const std::string group = AddressGroup(address);
  auto it = failures_.find(group);
  // A window that has ended is forgotten first, so the next failure starts a fresh count of 1.
  if (it != failures_.end() && it->second.window_end <= now) {
    failures_.erase(it);
    it = failures_.end();
  }
  // The lockout is checked before the key, so even the right key is refused during it.
  if (it != failures_.end() && it->second.count >= kTeacherLockoutFailures) {
    return SignIn::kLockedOut;
  }
  // Only a group not yet tracked can be refused as kFull; groups already tracked keep counting.
  if (it == failures_.end() && failures_.size() >= kMaxTeacherAddresses) {
    Sweep(now);
    if (failures_.size() >= kMaxTeacherAddresses) return SignIn::kFull;
  }
  if (!SameKey(typed_key, key)) {
    if (it == failures_.end()) {
      // The window runs from the first failure: now + 60 s.
      failures_.emplace(group, Failures{now + kTeacherLockoutWindow, 1});
    } else {
      ++it->second.count;
    }
    return SignIn::kWrongKey;
  }
  // 32 random bytes give a 64-character lowercase hex token.
  std::array<unsigned char, 32> random{};
  if (!random_(random.data(), random.size())) return SignIn::kFailed;
  static constexpr char kHex[] = "0123456789abcdef";
  token.clear();
  for (const unsigned char b : random) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  Sweep(now);
  // The session with the earliest opening time is evicted until there is room for one more.
  while (sessions_.size() >= kMaxTeacherSessions) {
    sessions_.erase(std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
      return a.second < b.second;
    }));
  }
  sessions_[token] = now;
  return SignIn::kOk;
}

bool TeacherSessions::Valid(std::string_view token, Clock::time_point now) const {
  if (token.empty()) return false;
  const auto it = sessions_.find(std::string(token));
  return it != sessions_.end() && now - it->second < kTeacherSessionLife;
}

TeacherSessions::Clock::time_point TeacherSessions::LockedUntil(std::string_view address) const {
  const auto it = failures_.find(AddressGroup(address));
  // Without a lockout the answer is a default time_point, the steady clock's epoch.
  if (it == failures_.end() || it->second.count < kTeacherLockoutFailures) return {};
  return it->second.window_end;
}

}  // namespace vel::relay
