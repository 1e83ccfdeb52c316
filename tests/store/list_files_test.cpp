/*
 * Checks how the list files are read and written: Fast.txt phrases, Address.lst, Blacklist.lst and
 * the MesStart.log launch lines. A line ends at CR LF, a lone CR or a lone LF. Its text is kept
 * verbatim, with spaces, quotes and empty lines. Loading is bounded by a slot count, an entry
 * capacity, a per-line byte limit and a list byte budget.
 */
#include "store/list_files.h"

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "store/file_io.h"
#include "text/ansi.h"

namespace vel {
namespace {

using testing::CrLfLines;
using testing::TempDir;

TEST(ListFiles, FastPhraseCaption) {
  // s33 fits whole. s34 and s40 are cut to their first 30 characters plus "...", so anything over
  // 33 characters is shortened.
  const std::string s33(33, 'a'), s34(34, 'b'), s40 = std::string(30, 'c') + "0123456789";
  // An empty phrase shows a placeholder caption instead.
  EXPECT_EQ(FastPhraseCaption(""), "[Нажмите, чтобы выбрать]"_ansi);
  EXPECT_EQ(FastPhraseCaption("Привет"_ansi), "Привет"_ansi);
  EXPECT_EQ(FastPhraseCaption(s33), s33);
  EXPECT_EQ(FastPhraseCaption(s34), std::string(30, 'b') + "...");
  EXPECT_EQ(FastPhraseCaption(s40), std::string(30, 'c') + "...");
}

TEST(ListFiles, FastPhrasesSkipSlotTen) {
  TempDir dir;
  dir.Write("Fast.txt", "one\r\ntwo, \"2\"\r\n three \r\n");
  FastPhrases f = LoadFastPhrases(dir.path());
  EXPECT_EQ(f[1], "one");
  EXPECT_EQ(f[2], "two, \"2\"");
  EXPECT_EQ(f[3], " three ");
  // Phrases are addressed by slots 1 to 12, and slots with no line in the file stay empty.
  for (int k = 4; k <= 12; ++k) EXPECT_EQ(f[k], "") << k;

  f[11] = "eleven";
  // Slot 10 is skipped both ways: the file gets 11 lines, slot 11 becomes the tenth line and slot
  // 12 the eleventh, and a value in slot 10 is neither saved nor loaded back.
  f[10] = "never stored";
  ASSERT_TRUE(SaveFastPhrases(dir.path(), f));
  const auto lines = CrLfLines(dir.Read("Fast.txt"));
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[9], "eleven");
  EXPECT_EQ(lines[10], "");
  EXPECT_EQ(LoadFastPhrases(dir.path())[11], "eleven");
  EXPECT_EQ(LoadFastPhrases(dir.path())[10], "");
}

TEST(ListFiles, AddressBookKeepsSevenSlots) {
  TempDir dir;
  // Ten lines are written, but loading fills only slots 1 to 7 from the first seven, leaves slot 0
  // untouched and ignores h, i and j.
  dir.Write("Address.lst", "a\r\nb\r\n\r\nd\r\ne\r\nf\r\ng\r\nh\r\ni\r\nj\r\n");
  AddressList list;
  list[0] = "slot zero stays";
  LoadAddressList(dir.path(), list);
  EXPECT_EQ(list, (AddressList{"slot zero stays", "a", "b", "", "d", "e", "f", "g"}));
  ASSERT_TRUE(SaveAddressList(dir.path(), list));
  EXPECT_EQ(dir.Read("Address.lst"), "a\r\nb\r\n\r\nd\r\ne\r\nf\r\ng\r\n");

  AddressList empty;
  // A missing file leaves the list as it was. Saving still writes seven CR LF-terminated lines,
  // empty ones here.
  LoadAddressList(dir.path() + "/missing", empty);
  ASSERT_TRUE(SaveAddressList(dir.path(), empty));
  EXPECT_EQ(dir.Read("Address.lst"), "\r\n\r\n\r\n\r\n\r\n\r\n\r\n");
}

TEST(ListFiles, BlackListEntriesAreWholeLinesEmptyOnesIncluded) {
  TempDir dir;
  dir.Write("Blacklist.lst", "Petya\r\n ROOM-7:Guest \r\n\r\n");
  const BlackList b = LoadBlackList(dir.path());
  EXPECT_EQ(b.Entries(), (std::vector<std::string>{"Petya", " ROOM-7:Guest ", ""}));
  ASSERT_TRUE(SaveBlackList(dir.path(), b));
  EXPECT_EQ(dir.Read("Blacklist.lst"), "Petya\r\n ROOM-7:Guest \r\n\r\n");
  ASSERT_TRUE(SaveBlackList(dir.path(), BlackList{}));
  EXPECT_EQ(dir.Read("Blacklist.lst"), "");
  EXPECT_EQ(LoadBlackList(dir.path() + "/missing").Count(), 0u);
}

TEST(ListFiles, ACarriageReturnAloneEndsALineToo) {
  TempDir dir;
  // LF alone ends " ROOM-7:Guest ". The following lone CR ends an empty entry, and a final lone CR
  // adds no extra empty entry.
  dir.Write("Blacklist.lst", "Petya\r ROOM-7:Guest \n\rVasya\r\nlast\r");
  EXPECT_EQ(LoadBlackList(dir.path()).Entries(),
            (std::vector<std::string>{"Petya", " ROOM-7:Guest ", "", "Vasya", "last"}));
  dir.Write("Fast.txt", "one\rtwo\rthree\r");
  const FastPhrases f = LoadFastPhrases(dir.path());
  EXPECT_EQ(f[1], "one");
  EXPECT_EQ(f[2], "two");
  EXPECT_EQ(f[3], "three");
  dir.Write("Address.lst", "ROOM-1\rROOM-2\r");
  AddressList a;
  LoadAddressList(dir.path(), a);
  EXPECT_EQ(a[1], "ROOM-1");
  EXPECT_EQ(a[2], "ROOM-2");
}

TEST(ListFiles, BlackListStopsAtItsCapacity) {
  TempDir dir;
  std::string text;
  // Entries are kept in file order, so the last kept one being "n32499" means the first 32500
  // lines were taken.
  for (int i = 0; i < 40000; ++i) text += "n" + std::to_string(i) + "\r\n";
  dir.Write("Blacklist.lst", text);
  const BlackList b = LoadBlackList(dir.path());
  ASSERT_EQ(b.Count(), kBlackListCapacity);
  EXPECT_EQ(b.Entries().back(), "n32499");
  SaveBlackList(dir.path(), b);
  EXPECT_EQ(CrLfLines(dir.Read("Blacklist.lst")).size(), kBlackListCapacity);
}

TEST(ListFiles, HugeLinesAreBoundedInMemory) {
  TempDir dir;
  // lines just over the line limit: each is cut to it, and the list stops at its byte budget
  const std::size_t lines = kBlackListMaxBytes / kMaxLineBytes + 2;
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) text += std::string(kMaxLineBytes + 16, 'x') + "\r\n";
  dir.Write("Blacklist.lst", text);
  const BlackList b = LoadBlackList(dir.path());
  std::size_t bytes = 0;
  for (const auto& e : b.Entries()) {
    EXPECT_EQ(e.size(), kMaxLineBytes);
    bytes += e.size();
  }
  EXPECT_LE(bytes, kBlackListMaxBytes);
  EXPECT_LT(b.Count(), lines);

  // An overlong first line is truncated without spilling into slot 2.
  dir.Write("Fast.txt", std::string(3 * kMaxLineBytes, 'y') + "\r\nsecond\r\n");
  const FastPhrases f = LoadFastPhrases(dir.path());
  EXPECT_EQ(f[1].size(), kMaxLineBytes);
  EXPECT_EQ(f[2], "second");
}

TEST(ListFiles, LaunchLogLines) {
  TempDir dir;
  ASSERT_TRUE(AppendLaunchLine(dir.path(), 5, "9:05:01", "06.12.2026"));
  ASSERT_TRUE(AppendClosedLine(dir.path(), "14:05:09", "06.12.2026"));
  // The launch line starts with the count after a space, here " 5". The closing line starts with
  // "Closed".
  EXPECT_EQ(dir.Read("MesStart.log"), " 5 9:05:01 06.12.2026\r\nClosed 14:05:09 06.12.2026\r\n");
  // Appending into a directory that does not exist fails instead of creating it.
  EXPECT_FALSE(AppendClosedLine(dir.path() + "/missing", "1:00:00", "01.01.2027"));
}

}  // namespace
}  // namespace vel
