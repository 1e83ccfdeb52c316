// The teacher's key: its form, how a typed key compares, and its file (private, never through a
// link, a garbled one refused).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "fakes/fake_platform.h"
#include "teacher_key.h"

namespace vel::relay {
namespace {

using vel::testing::TempDir;

// lstat reads the path itself rather than where a link points, and the 07777 mask drops the
// file-type bits, so an owner-only regular file compares equal to 0600. A failed lstat is counted
// as a test failure, and the function then returns the mode of the zeroed struct, which is 0.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Fifty keys are drawn, and any repeat is caught because insert() on the set reports false for a
// key it already holds.
TEST(TeacherKey, IsSevenGroupsOfFourFromTheAlphabetAndNeverRepeats) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string key = NewTeacherKey();
    // Groups of four joined by dashes need one dash fewer than groups, so seven groups have 28
    // characters and 6 dashes, 34 in all, as in the sample key below.
    ASSERT_EQ(key.size(), kTeacherKeyChars + 6) << key;
    for (std::size_t at = 0; at < key.size(); ++at) {
      // Every fifth position (4, 9, 14, …) closes a group and must be a dash; every other position
      // must be a character of kTeacherKeyAlphabet.
      if (at % 5 == 4) {
        EXPECT_EQ(key[at], '-') << key;
      } else {
        EXPECT_NE(kTeacherKeyAlphabet.find(key[at]), std::string_view::npos) << key;
      }
    }
    EXPECT_TRUE(seen.insert(key).second) << key;
  }
}

TEST(TeacherKey, WhatAPersonTypesComparesAsTheKey) {
  const std::string key = "7KQ2-M9XD-ABCE-HPTX-0110-VWYZ-3456";
  const struct {
    const char* what;
    std::string typed;
    bool same;
  } cases[] = {
      {"as shown", key, true},
      {"without dashes, lower case", "7kq2m9xdabcehptx0110vwyz3456", true},
      {"blanks and a line end", " 7KQ2 M9XD ABCE HPTX 0110 VWYZ 3456\r\n", true},
      {"o for 0, i and l for 1", "7KQ2-M9XD-ABCE-HPTX-OilO-VWYZ-3456", true},
      {"Russian layout look-alikes, both cases",
       "7КQ2-М9ХD-АВСЕ-НРТХ-О11о-VWYZ-3456", true},
      {"lower-case Cyrillic", "7кq2-м9хd-авсе-нртх-0110-vwyz-3456", true},
      {"one character wrong", "7KQ2-M9XD-ABCE-HPTX-0110-VWYZ-3457", false},
      {"one short", "7KQ2-M9XD-ABCE-HPTX-0110-VWYZ-345", false},
      {"one more", "7KQ2-M9XD-ABCE-HPTX-0110-VWYZ-34566", false},
      {"empty", "", false},
      {"U is no letter of the key", "UKQ2-M9XD-ABCE-HPTX-0110-VWYZ-3456", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // On a mismatch, the normalized form of the typed text shows what the comparison actually saw.
    EXPECT_EQ(SameKey(c.typed, key), c.same) << NormalizeTeacherKey(c.typed);
  }
  // An empty key is refused even against another empty one.
  EXPECT_FALSE(SameKey("", "")) << "no key opens nothing";
}

TEST(TeacherKeyFile, IsMadeOnceOnlyForTheServersUserAndReadBack) {
  TempDir dir;
  const std::string path = dir.File("teacher.key");
  ::umask(022);
  // With umask 022 a plain create would leave the file at 0644, so the 0600 checked below has to
  // come from the file code itself.
  TeacherKeyFile file(path);
  std::string log, error;
  ASSERT_TRUE(file.LoadOrCreate(log, error)) << error;
  EXPECT_NE(log.find("ключ учителя создан"), std::string::npos) << log;
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(dir.Read("teacher.key"), file.key() + "\n");
  // No file named teacher.key.new may be left beside the key after it is created.
  EXPECT_FALSE(dir.Exists("teacher.key.new"));

  TeacherKeyFile again(path);
  log.clear();
  ASSERT_TRUE(again.LoadOrCreate(log, error)) << error;
  EXPECT_EQ(again.key(), file.key());
  // Loading a key that already exists writes nothing to the log.
  EXPECT_TRUE(log.empty()) << log;

  const std::string old = file.key();
  const auto generation = file.generation();
  ASSERT_TRUE(file.Replace(error)) << error;
  EXPECT_NE(file.key(), old);
  // Replace must raise the generation as well as change the key.
  EXPECT_GT(file.generation(), generation);
  EXPECT_EQ(dir.Read("teacher.key"), file.key() + "\n");
  EXPECT_EQ(ModeOf(path), 0600u);
}

TEST(TeacherKeyFile, AFileOthersCouldReadIsClosedAndTheLogSaysToReplaceTheKey) {
  TempDir dir;
  const std::string path = dir.File("teacher.key");
  // The key is written in lower case with blanks between the groups; loading normalizes it to the
  // dashed upper-case form checked below.
  dir.Write("teacher.key", "abcd efgh jkmn pqrs tvwx yz01 2345\n");  // typed in by hand
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  TeacherKeyFile file(path);
  std::string log, error;
  ASSERT_TRUE(file.LoadOrCreate(log, error)) << error;
  EXPECT_EQ(file.key(), "ABCD-EFGH-JKMN-PQRS-TVWX-YZ01-2345");
  // The log must name the command that makes a new key, because the old one was open to other
  // users.
  EXPECT_NE(log.find("velserver ctl teacher-key --new"), std::string::npos) << log;
  EXPECT_EQ(ModeOf(path), 0600u);
}

TEST(TeacherKeyFile, ALinkOrAGarbledFileStopsTheStart) {
  const struct {
    const char* what;
    std::string content;  // of the file; empty: the key file is a link to another
    const char* error;
  } cases[] = {
      {"a link", "", "ссылка"},
      {"too short", "ABCD-EFGH\n", "испорчен"},
      {"a letter outside the alphabet", "ABCD-EFGH-JKMN-PQRS-TVWX-YZ01-234U\n", "испорчен"},
      {"empty", "\n", "испорчен"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.File("teacher.key");
    // In the link case the target holds a well-formed key, so the refusal can come only from the
    // link itself.
    if (c.content.empty()) {
      dir.Write("other", "ABCD-EFGH-JKMN-PQRS-TVWX-YZ01-2345\n");
      ASSERT_EQ(::symlink(dir.File("other").c_str(), path.c_str()), 0);
    } else {
      dir.Write("teacher.key", c.content);
    }
    TeacherKeyFile file(path);
    std::string log, error;
    EXPECT_FALSE(file.LoadOrCreate(log, error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    // After a failed load no key is held.
    EXPECT_TRUE(file.key().empty());
  }
}

}  // namespace
}  // namespace vel::relay
