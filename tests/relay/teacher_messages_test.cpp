// The console's messages on their own: each action becomes exactly one operator's command line,
// whatever the console puts in its fields, and the cookie is found among others.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "teacher_messages.h"

namespace vel::relay {
namespace {

// Tabs and line ends inside a field become spaces, so "#4\tkick" stays one field rather than
// adding another. Minutes may come as a number or a digit string, but "1e3" and -1 are refused. A
// ban of 0 minutes reads like a ban with no minutes. A message without an id yields 0.
TEST(TeacherMessages, EachActionIsOneCommandLine) {
  const struct {
    const char* message;
    std::int64_t id;
    const char* line;  // empty: refused
  } cases[] = {
      {R"({"type":"say","id":1,"text":"Урок окончен"})", 1, "say\tУрок окончен"},
      {R"({"type":"say","id":2,"text":"a\tb\r\nc"})", 2, "say\ta b  c"},
      {R"({"type":"tell","id":3,"person":"#4","text":"да"})", 3, "tell\t#4\tда"},
      {R"({"type":"tell","id":3,"person":"#4\tkick","text":"да"})", 3, "tell\t#4 kick\tда"},
      {R"({"type":"mute","id":4,"person":"#4","minutes":10})", 4, "mute\t#4\t10"},
      {R"({"type":"mute","id":4,"person":"#4","minutes":"15"})", 4, "mute\t#4\t15"},
      {R"({"type":"unmute","person":"Петя"})", 0, "unmute\tПетя"},
      {R"({"type":"kick","id":5,"person":"#4","reason":"пора"})", 5, "kick\t#4\tпора"},
      {R"({"type":"kick","id":5,"person":"#4"})", 5, "kick\t#4"},
      {R"({"type":"ban","id":6,"person":"#4","minutes":30})", 6, "ban\t#4\t30"},
      {R"({"type":"ban","id":6,"person":"#4","minutes":0})", 6, "ban\t#4"},
      {R"({"type":"ban","id":6,"person":"#4"})", 6, "ban\t#4"},
      {R"({"type":"unban","id":7,"address":"10.0.0.5"})", 7, "unban\t10.0.0.5"},
      {R"({"type":"mute","id":8,"person":"#4","minutes":-1})", 8, ""},
      {R"({"type":"mute","id":8,"person":"#4","minutes":"1e3"})", 8, ""},
      {R"({"type":"tell","id":9,"person":"#4"})", 9, ""},
      {R"({"type":"unmute","id":9,"person":"   "})", 9, ""},
      {R"({"type":"say","id":10,"text":5})", 10, ""},
      {R"({"type":"who","id":11})", 11, ""},
      {R"({"type":"history","id":11})", 11, ""},
      {R"({"id":12})", 12, ""},
      {R"([1,2])", 0, ""},
      {R"({"type":"say","text":{"a":{"b":{"c":{"d":1}}}}})", 0, ""},
      {"", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const ConsoleAction a = ParseConsoleMessage(c.message);
    EXPECT_EQ(a.line, c.line);
    EXPECT_EQ(a.id, c.id);
    // The error is set exactly when no line is made, and a refused message still reports the id it
    // was parsed with.
    EXPECT_EQ(a.error.empty(), !std::string(c.line).empty()) << a.error;
  }
}

TEST(TeacherMessages, ServerMessagesCarryTheirFields) {
  namespace json = boost::json;
  // The fields go in the order the participant object serializes them: number, name, address,
  // since, lines, browser, muted_until.
  const ConsoleParticipant p{3, "Петя", "10.0.0.5", 1700000000, 7, true, 1700000600};
  // The arguments are participants, bans, inbox and conversation; each std::nullopt must come out
  // as JSON null.
  const json::value state = json::parse(StateMessage(
      {p, {4, "", "10.0.0.6", 1700000001, 0, false, std::nullopt}}, {{"10.0.0.9", std::nullopt}},
      {{1700000100, 3, "Петя", "10.0.0.5", "можно?"}}, {{"Петя: привет", std::nullopt}}));
  // Serialized text is compared here, so key order counts; the later checks parse both sides so
  // that key order does not matter there.
  EXPECT_EQ(json::serialize(state.at("participants").at(0)),
            R"({"number":3,"name":"Петя","address":"10.0.0.5","since":1700000000,"lines":7,)"
            R"("browser":true,"muted_until":1700000600})");
  EXPECT_TRUE(state.at("participants").at(1).at("muted_until").is_null());
  EXPECT_EQ(json::serialize(state.at("bans")), R"([{"address":"10.0.0.9","until":null}])");
  EXPECT_EQ(json::serialize(state.at("inbox")),
            R"([{"number":3,"name":"Петя","address":"10.0.0.5","time":1700000100,"text":"можно?"}])");
  EXPECT_EQ(json::serialize(state.at("conversation")), R"([{"text":"Петя: привет","time":null}])");
  EXPECT_EQ(json::parse(LineMessage({"x", 5})), json::parse(R"({"type":"line","text":"x","time":5})"));
  EXPECT_EQ(json::parse(AnswerMessage(9, false, "нет")),
            json::parse(R"({"type":"answer","id":9,"ok":false,"text":"нет"})"));
  EXPECT_EQ(json::parse(SignedOutMessage("ключ")), json::parse(R"({"type":"signedout","why":"ключ"})"));
}

// The name must match whole: "xvelteacher" and "velteacherx" are skipped, a later exact match is
// taken, quotes around the value are removed, and a name with no '=' gives an empty value.
TEST(TeacherMessages, TheCookieAndTheKeyHeader) {
  const struct {
    const char* header;
    const char* value;
  } cookies[] = {
      {"velteacher=abc", "abc"},
      {"a=1; velteacher=abc; b=2", "abc"},
      {"a=1;velteacher=abc", "abc"},
      {"xvelteacher=abc; velteacher=def", "def"},
      {"velteacher=\"abc\"", "abc"},
      {"velteacherx=abc", ""},
      {"", ""},
      {"velteacher", ""},
  };
  for (const auto& c : cookies) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(CookieValue(c.header, "velteacher"), c.value);
  }
  // Percent escapes are decoded byte by byte, so %D0%9A and %D0%9C become two Cyrillic letters in
  // UTF-8.
  EXPECT_EQ(DecodeKeyHeader("%D0%9A%D0%9C-7Q2"), "КМ-7Q2");
  // "%zz" is not hex and "%4" is cut short, so both stay as written.
  EXPECT_EQ(DecodeKeyHeader("AB%zzC%4"), "AB%zzC%4") << "not an escape: kept";
}

}  // namespace
}  // namespace vel::relay
