// The server's text rules that the process tests cannot pin down: the time stamp of a history
// entry (the clock is not the test's), reading it back, names and console text.

#include "history.h"

#include <gtest/gtest.h>

#include "console_log.h"
#include "fakes/fake_platform.h"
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

// The log's file holds what the console shows, line for line, appended to what an earlier run
// left; at its bound it becomes .1, replacing the one before, so two files bound the log.
TEST(RelayLog, TheFileKeepsTheConsolesLinesWithinTwiceItsBound) {
  testing::TempDir dir;
  const std::string path = dir.File("velserver.log");
  dir.Write("velserver.log", "an earlier run\n");
  std::FILE* console = std::tmpfile();
  ASSERT_NE(console, nullptr);
  std::string shown;
  const auto console_text = [&] {
    std::string all(static_cast<std::size_t>(std::ftell(console)), '\0');
    std::rewind(console);
    all.resize(std::fread(all.data(), 1, all.size(), console));
    return all;
  };
  constexpr std::uint64_t kBound = 300;
  {
    LogFile file(path, kBound);
    std::string error;
    ASSERT_TRUE(file.Open(error)) << error;
    ConsoleLog log(console);
    log.CopyTo(&file);
    // each line 48 bytes: the sixth takes the first file past its bound
    for (int i = 0; i < 6; ++i) log.Write("connection " + std::to_string(i) + " from 127.0.0.1");
    shown = console_text();
    const std::string rotated = dir.Read("velserver.log.1");
    EXPECT_EQ(rotated.substr(0, 15), "an earlier run\n");
    EXPECT_EQ(rotated.substr(15) + dir.Read("velserver.log"), shown);
    EXPECT_GE(rotated.size(), kBound);
    EXPECT_LT(dir.Read("velserver.log").size(), kBound);
    // the next rotation replaces the older file: the earlier run's line is gone
    for (int i = 6; i < 14; ++i) log.Write("connection " + std::to_string(i) + " from 127.0.0.1");
    shown = console_text();
  }
  std::fclose(console);
  const std::string rotated = dir.Read("velserver.log.1"), current = dir.Read("velserver.log");
  EXPECT_EQ(rotated.find("an earlier run"), std::string::npos);
  EXPECT_LT(rotated.size() + current.size(), 2 * kBound);
  EXPECT_TRUE(shown.ends_with(rotated + current)) << rotated << current;
  EXPECT_TRUE(rotated.ends_with('\n') && current.ends_with('\n'));
}

}  // namespace
}  // namespace vel::relay
