// The server's text rules that the process tests cannot pin down: the time stamp of a history
// entry (the clock is not the test's), reading it back, names and console text.

#include "history.h"

#include <gtest/gtest.h>

#include "console_log.h"
#include "relay_server.h"
#include "text/ansi.h"

namespace vel::relay {
namespace {

// Windows-1251 text as clients send it.
constexpr std::string_view kMasha = "Маша"_ansi;
constexpr std::string_view kGreeting = "Привет, Ёлка №1"_ansi;

std::tm At(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

TEST(History, StampsEntriesAsTheClientsHistoryFilesDo) {
  EXPECT_EQ(HistoryStamp(At(2026, 12, 6, 14, 5, 9)), "14:05:09 06.12.2026");
  EXPECT_EQ(HistoryStamp(At(2026, 2, 1, 9, 0, 7)), "9:00:07 01.02.2026");
  EXPECT_EQ(HistoryStamp(At(2027, 1, 31, 0, 0, 0)), "0:00:00 31.01.2027");
}

TEST(History, ReadsEntriesBackWithoutTheirStamp) {
  const struct {
    std::string entry;
    std::string line;
  } cases[] = {
      {"14:05:09 06.12.2026 Petya: hi", "Petya: hi"},
      {"9:00:07 01.02.2026 Petya: hi", "Petya: hi"},
      {"9:00:07 01.02.2026 ", ""},
      {"9:00:07 01.02.2026 12:00:00 01.01.2000 x", "12:00:00 01.01.2000 x"},  // once only
      {"second half of a line with CR LF", "second half of a line with CR LF"},
      {"", ""},
      {"9:00:07 01.02.2026", "9:00:07 01.02.2026"},
      {"123:00:07 01.02.2026 x", "123:00:07 01.02.2026 x"},
      {"9:0:07 01.02.2026 x", "9:0:07 01.02.2026 x"},
      {"9:00:07 1.02.2026 x", "9:00:07 1.02.2026 x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(WithoutHistoryStamp(c.entry), c.line);
  }
}

TEST(RelayText, NamesCannotBreakTheList) {
  EXPECT_EQ(SafeName("Petya"), "Petya");
  EXPECT_EQ(SafeName("a\r\nb\tc\x02"), "a  b c ");
  EXPECT_EQ(SafeName(std::string(100, 'n')), std::string(kMaxNameBytes, 'n'));
  const std::string cyr(kMasha);
  EXPECT_EQ(SafeName(cyr), cyr);
}

TEST(RelayText, ClientTextIsHarmlessOnTheConsole) {
  EXPECT_EQ(ConsoleText(std::string(kGreeting)), "Привет, Ёлка №1");
  EXPECT_EQ(ConsoleText("a\x1b[31mb\x07\x7f\x98"), "a\\x1B[31mb\\x07\\x7F\\x98");
  EXPECT_EQ(ConsoleText("one\r\ntwo\rthree\n\tx"), "one\\r\\ntwo\\rthree\\n\\tx");
}

}  // namespace
}  // namespace vel::relay
