#pragma once
// The teacher's console and the server speak JSON over the console's WebSocket, UTF-8 text, one
// object per message.
//
// From the console: an action, each one command of the operator (operator.h) and answered with
// the same text "velserver ctl" prints:
//   {"type":"say","id":1,"text":...}            {"type":"tell","id":2,"person":"#3","text":...}
//   {"type":"mute","id":3,"person":...,"minutes":10}   {"type":"unmute","id":4,"person":...}
//   {"type":"kick","id":5,"person":...,"reason":...}   (reason may be left out or empty)
//   {"type":"ban","id":6,"person":...,"minutes":10}    (minutes left out or 0: until the server stops)
//   {"type":"unban","id":7,"address":...}
// `id` is the console's own number for the answer (any integer; 0 when left out); minutes may be
// a number or a string of digits.
//
// From the server (times are the wall clock's seconds since 1970, null where there is none):
//   {"type":"state","participants":[P...],"bans":[B...],"inbox":[I...],"conversation":[L...]}
//     at the start and after a reconnection; then as things happen:
//   {"type":"participants","participants":[P...]}  {"type":"bans","bans":[B...]}
//   {"type":"line",L fields}  {"type":"inbox",I fields}
//   {"type":"answer","id":...,"ok":true|false,"text":...}
//   {"type":"signedout","why":...}  the session has ended (a new key); the socket closes
// P: {"number","name","address","since","lines","browser","muted_until"} (name "" without one)
// B: {"address","until"}  L: {"text","time"}  I: {"number","name","address","time","text"}

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inbox.h"

namespace vel::relay {

// An action from the console: the operator's command line it becomes (fields separated by TABs),
// or, when the message is not a good action, `error` and no line.
struct ConsoleAction {
  std::int64_t id = 0;
  std::string line;
  std::string error;
};
ConsoleAction ParseConsoleMessage(std::string_view json_text);

struct ConsoleParticipant {
  std::int16_t number = 0;
  std::string name, address;  // UTF-8
  std::time_t since = 0;
  std::size_t lines = 0;
  bool browser = false;
  std::optional<std::time_t> muted_until;
};
struct ConsoleBan {
  std::string address;
  std::optional<std::time_t> until;  // nothing: until the server stops
};
struct ConsoleLine {
  std::string text;  // UTF-8
  std::optional<std::time_t> time;
};

std::string StateMessage(const std::vector<ConsoleParticipant>& participants,
                         const std::vector<ConsoleBan>& bans, const std::vector<InboxLine>& inbox,
                         const std::vector<ConsoleLine>& conversation);
std::string ParticipantsMessage(const std::vector<ConsoleParticipant>& participants);
std::string BansMessage(const std::vector<ConsoleBan>& bans);
std::string LineMessage(const ConsoleLine& line);
std::string InboxMessage(const InboxLine& line);
std::string AnswerMessage(std::int64_t id, bool ok, std::string_view text);
std::string SignedOutMessage(std::string_view why);

// The X-Teacher-Key header as typed: a browser sends only Latin-1 in a header, so the page may
// percent-encode the key (a Russian layout's look-alikes); "%XX" is decoded, the rest kept.
std::string DecodeKeyHeader(std::string_view header);

// The value of cookie `name` in a Cookie header ("a=1; b=2"); empty when it is not there.
std::string CookieValue(std::string_view header, std::string_view name);

}  // namespace vel::relay
