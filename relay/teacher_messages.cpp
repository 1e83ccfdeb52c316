/*
 * Translates between the console's JSON and the operator's commands. ParseConsoleMessage checks an
 * action's fields and turns it into a TAB-separated command line, or into an error. The *Message
 * functions serialize the server's messages; state and update messages build participants, bans,
 * inbox and conversation lines with the same helpers, so both carry the same fields.
 * DecodeKeyHeader and CookieValue pull the typed key and the session cookie out of HTTP headers.
 */
#include "teacher_messages.h"

#include <boost/json.hpp>
#include <charconv>

#include "web_messages.h"

namespace vel::relay {

namespace json = boost::json;

namespace {

// A field of an operator's command line: TABs and line ends would split or end it.
std::string Field(std::string_view text) {
  // Each separator byte becomes one space, so the length is unchanged: "a\tb\nc" becomes "a b c".
  // UTF-8 sequences never contain these bytes, so other text is untouched.
  std::string out(text);
  for (char& ch : out) {
    if (ch == '\t' || ch == '\r' || ch == '\n') ch = ' ';
  }
  return out;
}

// Minutes as a number or a string of digits; nothing when neither.
std::optional<std::uint64_t> MinutesField(const json::object& o) {
  const json::value* v = o.if_contains("minutes");
  // A missing or null "minutes" counts as 0. For ban that means a ban until the server stops.
  if (v == nullptr || v->is_null()) return 0;
  // A negative number falls through to nothing, so an action such as a mute with -5 minutes is
  // refused as not understood.
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
  if (v->is_uint64()) return v->get_uint64();
  if (const json::string* s = v->if_string()) {
    std::uint64_t n = 0;
    // Only a string made wholly of digits passes: "10" gives 10. An empty string, "+10", " 10",
    // "10m" or a value past 2^64-1 gives nothing.
    const auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), n);
    if (ec == std::errc{} && end == s->data() + s->size()) return n;
  }
  return std::nullopt;
}

json::value Time(const std::optional<std::time_t>& t) {
  return t ? json::value(static_cast<std::int64_t>(*t)) : json::value(nullptr);
}

json::array Participants(const std::vector<ConsoleParticipant>& list) {
  json::array out;
  for (const ConsoleParticipant& p : list) {
    out.push_back(json::object{{"number", p.number},
                               {"name", p.name},
                               {"address", p.address},
                               {"since", static_cast<std::int64_t>(p.since)},
                               {"lines", p.lines},
                               {"browser", p.browser},
                               {"muted_until", Time(p.muted_until)}});
  }
  return out;
}

json::array Bans(const std::vector<ConsoleBan>& list) {
  json::array out;
  for (const ConsoleBan& b : list) out.push_back(json::object{{"address", b.address}, {"until", Time(b.until)}});
  return out;
}

json::object InboxObject(const InboxLine& l) {
  return {{"number", l.number},
          {"name", l.name},
          {"address", l.address},
          {"time", static_cast<std::int64_t>(l.wall)},
          {"text", l.text}};
}

json::object LineObject(const ConsoleLine& l) { return {{"text", l.text}, {"time", Time(l.time)}}; }

}  // namespace

ConsoleAction ParseConsoleMessage(std::string_view json_text) {
  ConsoleAction a;
  json::object o;
  // When the text is not a JSON object, the action carries an error and its id stays 0.
  if (!ParseObject(json_text, o)) {
    a.error = "консоль прислала не сообщение";
    return a;
  }
  // Only an integer id that fits int64 is used; a string or fractional id leaves 0.
  if (const json::value* id = o.if_contains("id"); id != nullptr && id->is_int64()) {
    a.id = id->get_int64();
  }
  const json::string* type = StringField(o, "type");
  const json::string* person = StringField(o, "person");
  const json::string* text = StringField(o, "text");
  const auto minutes = MinutesField(o);
  // A person made only of blanks, TABs or line ends turns into spaces, so `has_person` is false
  // and the action is refused.
  const std::string who = person != nullptr ? Field(*person) : std::string();
  const bool has_person = who.find_first_not_of(' ') != std::string::npos;
  // A known type whose required fields are missing falls through to the last branch, and the error
  // names that type.
  if (type == nullptr) {
    a.error = "в сообщении консоли нет type";
  } else if (*type == "say" && text != nullptr) {
    a.line = "say\t" + Field(*text);
  } else if (*type == "tell" && has_person && text != nullptr) {
    a.line = "tell\t" + who + "\t" + Field(*text);
  } else if (*type == "mute" && has_person && minutes) {
    a.line = "mute\t" + who + "\t" + std::to_string(*minutes);
  } else if (*type == "unmute" && has_person) {
    a.line = "unmute\t" + who;
  } else if (*type == "kick" && has_person) {
    const json::string* reason = StringField(o, "reason");
    a.line = "kick\t" + who + (reason != nullptr ? "\t" + Field(*reason) : std::string());
  } else if (*type == "ban" && has_person && minutes) {
    // A ban of 0 minutes leaves the count off the line: "ban\t#3". A ban of 10 gives
    // "ban\t#3\t10".
    a.line = "ban\t" + who + (*minutes > 0 ? "\t" + std::to_string(*minutes) : std::string());
  } else if (const json::string* address = StringField(o, "address");
             *type == "unban" && address != nullptr) {
    a.line = "unban\t" + Field(*address);
  } else {
    // Only the first 32 bytes of the type go into the error.
    a.error = "непонятное действие консоли «" + std::string(std::string_view(*type).substr(0, 32)) + "»";
  }
  return a;
}

std::string StateMessage(const std::vector<ConsoleParticipant>& participants,
                         const std::vector<ConsoleBan>& bans, const std::vector<InboxLine>& inbox,
                         const std::vector<ConsoleLine>& conversation) {
  json::array in, lines;
  for (const InboxLine& l : inbox) in.push_back(InboxObject(l));
  for (const ConsoleLine& l : conversation) lines.push_back(LineObject(l));
  return json::serialize(json::object{{"type", "state"},
                                      {"participants", Participants(participants)},
                                      {"bans", Bans(bans)},
                                      {"inbox", std::move(in)},
                                      {"conversation", std::move(lines)}});
}

std::string ParticipantsMessage(const std::vector<ConsoleParticipant>& participants) {
  return json::serialize(
      json::object{{"type", "participants"}, {"participants", Participants(participants)}});
}

std::string BansMessage(const std::vector<ConsoleBan>& bans) {
  return json::serialize(json::object{{"type", "bans"}, {"bans", Bans(bans)}});
}

std::string LineMessage(const ConsoleLine& line) {
  json::object o = LineObject(line);
  // A line update carries the same fields as the state's conversation entries, plus its type.
  o["type"] = "line";
  return json::serialize(o);
}

std::string InboxMessage(const InboxLine& line) {
  json::object o = InboxObject(line);
  o["type"] = "inbox";
  return json::serialize(o);
}

std::string AnswerMessage(std::int64_t id, bool ok, std::string_view text) {
  return json::serialize(json::object{{"type", "answer"}, {"id", id}, {"ok", ok}, {"text", text}});
}

std::string SignedOutMessage(std::string_view why) {
  return json::serialize(json::object{{"type", "signedout"}, {"why", why}});
}

std::string DecodeKeyHeader(std::string_view header) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < header.size(); ++i) {
    // "%D0%9A" becomes the two bytes 0xD0 0x9A. A '%' not followed by two hex digits, such as
    // "%zz", is kept as it is.
    if (header[i] == '%' && i + 2 < header.size() && hex(header[i + 1]) >= 0 && hex(header[i + 2]) >= 0) {
      out += static_cast<char>(hex(header[i + 1]) * 16 + hex(header[i + 2]));
      i += 2;
    } else {
      out += header[i];
    }
  }
  return out;
}

std::string CookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    // Without a ';', find returns npos and `end` becomes the header's size, so the last pair runs
    // to the end.
    const std::size_t end = std::min(header.find(';'), header.size());
    std::string_view pair = header.substr(0, end);
    // This skips the ';'. At the last pair, min stops at the header's size and empties the header,
    // which ends the loop.
    header.remove_prefix(std::min(end + 1, header.size()));
    while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t')) pair.remove_prefix(1);
    while (!pair.empty() && (pair.back() == ' ' || pair.back() == '\t')) pair.remove_suffix(1);
    const std::size_t eq = pair.find('=');
    // The name is compared exactly, case included, and the first matching pair wins.
    if (eq == std::string_view::npos || pair.substr(0, eq) != name) continue;
    std::string_view value = pair.substr(eq + 1);
    // A quoted value has its quotes stripped: k="abc" gives abc.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return {};
}

}  // namespace vel::relay
