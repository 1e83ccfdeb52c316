#pragma once
// What RelayCore keeps per connection: shared by its own source files only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "relay_core.h"
#include "protocol/frame_protocol.h"

namespace vel::relay {

struct RelayCore::Connection {
  Connection() : splitter(kMaxFrame) {}

  ConnectionId id = 0;
  std::uint64_t serial = 0;  // unique for the server's life, in order of opening
  Clock::time_point opened{};
  std::string address;
  std::string peer;
  std::int16_t number = 0;
  bool open = true;

  bool announced = false;   // has sent a name announcement, taken or not
  bool listed = false;      // has a name: in the list
  std::uint64_t join = 0;
  std::string name;         // as the list shows it
  std::string name_key;     // NameKey(name), under which names_ holds this connection
  std::string line_prefix;  // announced name + ": ", what its lines begin with; empty: none may
  Clock::time_point announce_window{};
  int announcements = 0;
  int to_comp_tokens = kToCompBurst;
  Clock::time_point to_comp_refilled{};

  std::size_t refused = 0;           // frames refused, all told
  std::size_t refused_unlogged = 0;  // of those, since the last log record
  bool refusal_logged = false;
  Clock::time_point last_refusal_log{};

  // Flood control: what the connection may still send now, earned at the room's rates.
  double line_tokens = 0;
  double byte_tokens = 0;
  Clock::time_point tokens_at{};
  bool paused = false;  // not read until it has earned enough again
  std::string held;     // read before it ran out of lines: handled when it has earned them

  FrameSplitter splitter;

  std::vector<Pending> out;  // oldest first; out[out_head] partly sent up to out_offset
  std::size_t out_head = 0;
  std::size_t out_offset = 0;
  std::size_t unsent = 0;
  std::size_t full_text_left = 0;  // of `unsent`, the bytes of the pending full text
  bool in_to_write = false;

  std::time_t since = 0;         // when it came, by the wall clock
  std::size_t lines_sent = 0;    // public and private lines relayed
  Clock::time_point muted_until{};  // its lines are refused until then
  bool mute_noticed = false;
  Clock::time_point last_mute_notice{};
  bool kicked = false;  // removed by the operator: closed once told so
};

}  // namespace vel::relay
