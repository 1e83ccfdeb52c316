#pragma once
// What RelayCore keeps per connection: shared by its own source files only.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "relay_core.h"
#include "token_bucket.h"
#include "protocol/frame_protocol.h"

namespace vel::relay {

struct RelayCore::Connection {
  explicit Connection(const RelayLimits& limits)
      : lines(limits.flood_lines, std::chrono::seconds(1), 3ull * limits.flood_lines),
        bytes(limits.flood_bytes, std::chrono::seconds(1), ByteBurst(limits)),
        splitter(kMaxFrame) {}

  // At least one whole frame, whatever the rate.
  static std::uint64_t ByteBurst(const RelayLimits& l) {
    return std::max<std::uint64_t>(2ull * l.flood_bytes, kMaxFrame + FrameTerminator.size());
  }

  ConnectionId id = 0;
  std::uint64_t serial = 0;  // unique for the server's life, in order of opening
  Clock::time_point opened{};
  std::string address;
  Address* from = nullptr;  // addresses_[address], for as long as this one is open
  std::string peer;
  std::int16_t number = 0;
  bool open = true;

  bool announced = false;   // has sent a name announcement, taken or not
  bool unnamed = true;      // counted in from->unnamed: no name yet, and not told to go
  bool listed = false;      // has a name: in the list
  std::uint64_t join = 0;
  std::string name;         // as the list shows it
  std::string name_key;     // NameKey(name), under which names_ holds this connection
  std::string line_prefix;  // announced name + ": ", what its lines begin with; empty: none may
  TokenBucket announcements{kMaxAnnouncements, kAnnouncementWindow, kMaxAnnouncements};
  TokenBucket to_comp{1, kToCompRefill, kToCompBurst};  // "Send:ToComp" lines printed

  std::size_t refused = 0;           // frames refused, all told
  std::size_t refused_unlogged = 0;  // of those, since the last log record
  TokenBucket refusal_log{1, kRefusalLogInterval, 1};

  // Flood control: what the connection may still send now, earned at the room's rates.
  TokenBucket lines;
  TokenBucket bytes;
  bool paused = false;  // not read until it has earned enough again
  // its place among those held back, kept until it is let send a frame: one that wakes to find
  // its address spent again by others keeps its turn
  std::uint64_t wait_order = 0;
  std::string held;     // read before it ran out of lines: handled when it has earned them

  FrameSplitter splitter;

  std::vector<Pending> out;  // oldest first; out[out_head] partly sent up to out_offset
  std::size_t out_head = 0;
  std::size_t out_offset = 0;
  std::size_t unsent = 0;
  std::size_t full_text_left = 0;  // of `unsent`, the bytes of the pending full text
  Clock::time_point full_text_told{};  // told until then why its full text is refused
  std::size_t own_unsent = 0;      // of `unsent`, the bytes of lines for it alone
  bool behind = false;             // past kMaxUnsent or kMaxQueuedPieces (in behind_)...
  Clock::time_point behind_since{};  // ...since then
  bool in_to_write = false;

  std::time_t since = 0;         // when it came, by the wall clock
  std::size_t lines_sent = 0;    // public and private lines relayed
  bool kicked = false;  // removed by the operator: closed once told so
  bool browser = false;  // came through the web page

  // The room's memory: what this one is counted for (RelayCore::Charge), what its transport holds
  // for it (RelayCore::Holding), and when its output last moved (a reader that keeps up is cut last).
  std::size_t charged = 0;
  std::size_t link_held = 0;
  Clock::time_point last_taken{};
};

// What the connections of one remote address share.
struct RelayCore::Address {
  explicit Address(const RelayLimits& limits)
      : lines(kAddressShare * limits.flood_lines, std::chrono::seconds(1),
              kAddressShare * 3ull * limits.flood_lines),
        bytes(kAddressShare * std::uint64_t{limits.flood_bytes}, std::chrono::seconds(1),
              kAddressShare * Connection::ByteBurst(limits)),
        full_texts(1, kFullTextInterval, kFullTextBurst),
        log_bytes(kLogBytesPerAddress, std::chrono::seconds(1), 2 * kLogBytesPerAddress) {}

  std::size_t connections = 0;
  std::size_t unnamed = 0;  // of those, the ones without a name that may stay (Connection::unnamed)
  bool idle_listed = false;  // in idle_addresses_
  TokenBucket lines;
  TokenBucket bytes;
  TokenBucket full_texts;
  TokenBucket log_bytes;          // what its lines may still add to the log
  std::size_t log_unwritten = 0;  // lines about it left out of the log since the last one
};

}  // namespace vel::relay
