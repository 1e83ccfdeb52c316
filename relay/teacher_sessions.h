#pragma once
// Who has signed in to the teacher's console: sessions by a random token (the console's cookie),
// and the addresses that keep typing wrong keys. No I/O; time is passed in.
// - A session lasts kTeacherSessionLife, or until the key changes (EndAll) or the server stops;
//   at most kMaxTeacherSessions at once, the oldest making room.
// - An address (an IPv6 one by its /64: one computer may take many) that gives
//   kTeacherLockoutFailures wrong keys within kTeacherLockoutWindow of its first is refused,
//   right key or not, until that window ends. At most kMaxTeacherAddresses are kept; when all are
//   in their window, an address not among them is refused (kFull) rather than forgotten.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vel::relay {

inline constexpr std::chrono::hours kTeacherSessionLife{12};
inline constexpr std::size_t kMaxTeacherSessions = 16;
inline constexpr int kTeacherLockoutFailures = 5;
inline constexpr std::chrono::seconds kTeacherLockoutWindow{60};
inline constexpr std::size_t kMaxTeacherAddresses = 4096;

// kFailed: the system gave no random bytes for a token.
enum class SignIn { kOk, kWrongKey, kLockedOut, kFull, kFailed };

class TeacherSessions {
 public:
  using Clock = std::chrono::steady_clock;
  // `random` fills its bytes from a cryptographic generator; false when it cannot.
  explicit TeacherSessions(std::function<bool(unsigned char*, std::size_t)> random)
      : random_(std::move(random)) {}

  // `typed_key` against `key` for a request from `address`; on kOk, `token` is the new
  // session's.
  SignIn TrySignIn(std::string_view address, std::string_view typed_key, const std::string& key,
                   Clock::time_point now, std::string& token);
  bool Valid(std::string_view token, Clock::time_point now) const;
  // When the lockout of `address` ends (a past time when it is not locked out).
  Clock::time_point LockedUntil(std::string_view address) const;
  void End(std::string_view token) { sessions_.erase(std::string(token)); }
  void EndAll() { sessions_.clear(); }
  std::size_t size() const { return sessions_.size(); }

 private:
  struct Failures {
    Clock::time_point window_end;
    int count = 0;
  };

  void Sweep(Clock::time_point now);

  std::function<bool(unsigned char*, std::size_t)> random_;
  std::map<std::string, Clock::time_point> sessions_;  // token -> when it was opened
  std::unordered_map<std::string, Failures> failures_;  // by address group
};

// The part of an address that counts as one computer: an IPv6 address's first 64 bits, an IPv4
// address whole.
std::string AddressGroup(std::string_view address);

}  // namespace vel::relay
