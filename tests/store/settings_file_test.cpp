/*
 * Tests the reading and writing of a 58-line CR LF settings file that holds a StoredState, using a
 * fixture file and round trips through a temporary directory. LoadSettingsFile takes a path and a
 * program directory, which replaces a leading "[App.Path]" in sound paths. SettingsFileText
 * renders a state, and SaveSettingsFile writes it and returns false on failure. The tests pin down
 * several behaviours: which texts keep their blanks, how a bad, cut or garbage line falls back to
 * its initial value without shifting later lines, that every line ending reads alike, and that a
 * failed save leaves old files and no extra entries.
 */
#include "store/settings_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "fakes/fake_platform.h"
#include "text/ansi.h"

namespace vel {
namespace {

using testing::CrLfLines;
using testing::TempDir;

std::string ReadFixture(const std::string& name) {
  // Binary mode keeps CR LF pairs intact, so the fixture can be compared byte for byte.
  std::ifstream f(std::string(CHATWICK_TEST_DATA) + "/" + name, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// A state with something unusual in every field.
StoredState RichState() {
  StoredState s;
  // The 32-bit maximum checks that the widest launch count is written as " 2147483647 " and read
  // back whole.
  s.LaunchCount = 2147483647;
  s.OwnName = "  Петя|Иванов "_ansi;
  s.SavedWindowLeft = "-1500";
  s.SavedWindowTop = "300";
  SettingsRecord& r = s.settings;
  r.RemNetName = " server, \"main\" "_ansi;
  r.RemNetPort = 65535;
  r.SavePhaseToFile = 1;
  // Short flags sit at both ends of their range or outside 0 and 1, to show the writer keeps them
  // as they are.
  r.WillSound = 2;
  r.AllowClose = -1;
  r.MesPopUp = 1;
  r.MesPopUpAfterConnect = 32767;
  r.MesPopUpAfterNew = -32768;
  r.MesPopUpOnlyPrivate = 1;
  r.MesTopAll = 1;
  r.DoRunLog = 1;
  r.WillComeSound = "1";
  r.ComeSoundPath = "C:\\Звуки\\Send.wav"_ansi;
  r.WillKeySound = "0";
  r.KeySoundPath = "/home/u/press.wav";
  r.FastPhaseNow = 1;
  r.ShowTrayIcon = 1;
  r.AlwaysShowTrayIcon = 1;
  r.StartHidden = 0;
  r.FlashTrayIcon = 1;
  r.InstantMode = 1;
  r.UDPPort = 1;
  r.RemoteCompName = "ROOM-7";
  r.AllowMultiLoad = 1;
  return s;
}

TEST(SettingsFile, FirstRunFileMatchesTheFormatByteForByte) {
  StoredState s = LoadSettingsFile("/nonexistent/VelSetup.ini", "/prog");
  // Fixes the launch count and window position before rendering, so the text must equal the
  // fixture exactly and split into 58 lines.
  s.LaunchCount = 1;
  s.SavedWindowLeft = "0";
  s.SavedWindowTop = "0";
  const std::string text = SettingsFileText(s);
  EXPECT_EQ(text, ReadFixture("first_run.VelSetup.ini"));
  EXPECT_EQ(CrLfLines(text).size(), 58u);
}

TEST(SettingsFile, MissingFileGivesInitialValuesAndDefaultPorts) {
  // A missing file must equal a default StoredState with only the two ports set, to 3018 and 3030.
  const StoredState s = LoadSettingsFile("/nonexistent/VelSetup.ini", "/prog");
  StoredState want;
  want.settings.RemNetPort = 3018;
  want.settings.UDPPort = 3030;
  EXPECT_EQ(s, want);
}

TEST(SettingsFile, WriterAndReaderAgree) {
  TempDir dir;
  const StoredState s = RichState();
  ASSERT_TRUE(SaveSettingsFile(dir.File("VelSetup.ini"), s));
  EXPECT_EQ(LoadSettingsFile(dir.File("VelSetup.ini"), "/prog"), s);
  const auto lines = CrLfLines(dir.Read("VelSetup.ini"));
  ASSERT_EQ(lines.size(), 58u);
  EXPECT_EQ(lines[3], " 2147483647 ");
  EXPECT_EQ(lines[13], " 2 ");   // a flag that is neither on nor off is kept
  EXPECT_EQ(lines[15], "-1 ");
  EXPECT_EQ(lines[33], "1");     // the sound switches are texts, without blanks
}

TEST(SettingsFile, BlanksAroundTextsAreLostExceptOnWholeLines) {
  TempDir dir;
  StoredState s;
  s.OwnName = "  name  ";
  s.settings.RemNetName = " srv ";
  s.settings.RemoteCompName = "  ROOM-7  ";
  s.settings.ComeSoundPath = " a.wav";
  // OwnName and RemNetName keep their outer blanks, while RemoteCompName and ComeSoundPath come
  // back trimmed.
  SaveSettingsFile(dir.File("VelSetup.ini"), s);
  const StoredState back = LoadSettingsFile(dir.File("VelSetup.ini"), "/prog");
  EXPECT_EQ(back.OwnName, "  name  ");
  EXPECT_EQ(back.settings.RemNetName, " srv ");
  EXPECT_EQ(back.settings.RemoteCompName, "ROOM-7");
  EXPECT_EQ(back.settings.ComeSoundPath, "a.wav");
}

// Replaces value line `line` (1-based) of a first-run file.
std::string WithLine(int line, const std::string& value) {
  auto lines = CrLfLines(ReadFixture("first_run.VelSetup.ini"));
  lines[static_cast<std::size_t>(line - 1)] = value;
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

TEST(SettingsFile, ReadingRules) {
  struct Case {
    int line;
    std::string value;
    std::function<void(const StoredState&)> check;
  };
  const Case cases[] = {
      {10, " 0 ", [](const StoredState& s) { EXPECT_EQ(s.settings.RemNetPort, 3018); }},
      {10, " 70000 ", [](const StoredState& s) { EXPECT_EQ(s.settings.RemNetPort, 3018); }},
      {10, "-1", [](const StoredState& s) { EXPECT_EQ(s.settings.RemNetPort, 3018); }},
      {10, " 65535 ", [](const StoredState& s) { EXPECT_EQ(s.settings.RemNetPort, 65535); }},
      {10, "4000", [](const StoredState& s) { EXPECT_EQ(s.settings.RemNetPort, 4000); }},
      {54, " 0 ", [](const StoredState& s) { EXPECT_EQ(s.settings.UDPPort, 3030); }},
      {54, " 70000 ", [](const StoredState& s) { EXPECT_EQ(s.settings.UDPPort, 3030); }},
      {54, " 1 ", [](const StoredState& s) { EXPECT_EQ(s.settings.UDPPort, 1); }},
      {36, "[App.Path]\\Send.wav",
       [](const StoredState& s) { EXPECT_EQ(s.settings.ComeSoundPath, "/prog\\Send.wav"); }},
      {40, "[App.Path]", [](const StoredState& s) { EXPECT_EQ(s.settings.KeySoundPath, "[App.Path]"); }},
      {40, "x[App.Path]\\a", [](const StoredState& s) { EXPECT_EQ(s.settings.KeySoundPath, "x[App.Path]\\a"); }},
      {46, " 1 ", [](const StoredState& s) { EXPECT_EQ(s.settings.ShowTrayIcon, 1); }},
      {46, " 2 ", [](const StoredState& s) { EXPECT_EQ(s.settings.ShowTrayIcon, 0); }},
      // the arrival sounds are sorted out at startup, not here
      {34, "1", [](const StoredState& s) { EXPECT_EQ(s.settings.WillComeSound, "1"); }},
      // bad values keep the initial one and shift nothing
      {12, "abc", [](const StoredState& s) { EXPECT_EQ(s.settings.SavePhaseToFile, 0); }},
      {12, " 40000 ", [](const StoredState& s) { EXPECT_EQ(s.settings.SavePhaseToFile, 0); }},
      {12, " -7 ", [](const StoredState& s) { EXPECT_EQ(s.settings.SavePhaseToFile, -7); }},
      {4, "3000000000", [](const StoredState& s) { EXPECT_EQ(s.LaunchCount, 0); }},
      {4, "12 monkeys", [](const StoredState& s) { EXPECT_EQ(s.LaunchCount, 0); }},
      {6, std::string(" Вася, \"и\" "_ansi), [](const StoredState& s) { EXPECT_EQ(s.OwnName, " Вася, \"и\" "_ansi); }},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "line " << c.line << " = " << c.value);
    // Each case overwrites the same file, so no earlier case's edit carries over.
    dir.Write("VelSetup.ini", WithLine(c.line, c.value));
    const StoredState s = LoadSettingsFile(dir.File("VelSetup.ini"), "/prog");
    c.check(s);
    // one bad line shifts nothing
    if (c.line != 4) {
      EXPECT_EQ(s.LaunchCount, 1);
    }
    if (c.line != 54) {
      EXPECT_EQ(s.settings.UDPPort, 3030);
    }
  }
}

TEST(SettingsFile, EveryTruncationKeepsTheCompleteLinesAndNothingElse) {
  TempDir dir;
  StoredState full = RichState();
  full.settings.StartHidden = 1;  // so ShowTrayIcon by rule 6 is tested too
  const std::string text = SettingsFileText(full);
  const std::string path = dir.File("VelSetup.ini");
  const auto want_lines = CrLfLines(text);
  // Initial lines come from rendering the state loaded from a path that does not exist.
  const auto initial_lines = CrLfLines(SettingsFileText(LoadSettingsFile("/nonexistent", "/prog")));
  // Every cut length from 0 to the full size is tried, so the cut falls inside each line and
  // between each CR and LF.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    dir.Write("VelSetup.ini", text.substr(0, cut));
    const StoredState got = LoadSettingsFile(path, "/prog");
    // lines before the cut line are as written, lines after it initial
    std::size_t complete_lines = 0;
    // A line counts as complete only when its whole CR LF pair lies before the cut. For example, a
    // cut just after a CR leaves that line incomplete.
    for (std::size_t at = text.find("\r\n"); at != std::string::npos && at + 2 <= cut;
         at = text.find("\r\n", at + 2)) {
      ++complete_lines;
    }
    const auto got_lines = CrLfLines(SettingsFileText(got));
    for (std::size_t i = 0; i < 58; ++i) {
      if (i < complete_lines) {
        ASSERT_EQ(got_lines[i], want_lines[i]) << "cut " << cut << " line " << i + 1;
      } else if (i > complete_lines) {
        ASSERT_EQ(got_lines[i], initial_lines[i]) << "cut " << cut << " line " << i + 1;
      }
    }
  }
}

TEST(SettingsFile, GarbageNeverCrashesAndKeepsWhatItCan) {
  TempDir dir;
  std::string binary;
  // 5000 bytes cycling through every byte value, including CR, LF and NUL.
  for (int i = 0; i < 5000; ++i) binary.push_back(static_cast<char>((i * 37) & 0xFF));
  // 3 << 20 is 3 MiB of 'x'.
  const std::string huge(3 << 20, 'x');
  const std::string cases[] = {
      binary,
      std::string(100, '\n'),
      std::string(100, '\r'),
      WithLine(6, huge),                // a name line of megabytes
      WithLine(8, std::string("a\0b", 3)),
      "\r\n\r\n\r\n" + huge,            // no line ending at all after line 3
  };
  for (const std::string& c : cases) {
    dir.Write("VelSetup.ini", c);
    const StoredState s = LoadSettingsFile(dir.File("VelSetup.ini"), "/prog");
    // Only bounds are checked for garbage: the ports stay in range and the name is at most 1 MiB,
    // so the 3 MiB name line is not taken whole.
    EXPECT_GE(s.settings.RemNetPort, 1);
    EXPECT_LE(s.settings.UDPPort, 65535);
    EXPECT_LE(s.OwnName.size(), std::size_t{1} << 20);
  }
  // An embedded NUL is kept, and the server name reads back as all three bytes.
  dir.Write("VelSetup.ini", WithLine(8, std::string("a\0b", 3)));
  EXPECT_EQ(LoadSettingsFile(dir.File("VelSetup.ini"), "/prog").settings.RemNetName,
            std::string("a\0b", 3));
}

// Files from old editors end their lines with LF alone or CR alone, or mix them; all read the same,
// and the next save writes CR LF again.
TEST(SettingsFile, EveryLineEndingReadsTheSame) {
  TempDir dir;
  const std::string text = SettingsFileText(RichState());
  const auto with_endings = [&](const std::vector<std::string>& endings) {
    std::string out;
    std::size_t n = 0;
    for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
      out += text.substr(at, end - at) + endings[n++ % endings.size()];
    }
    return out;
  };
  const struct {
    const char* what;
    std::vector<std::string> endings;
  } cases[] = {
      {"LF", {"\n"}},
      {"CR", {"\r"}},
      {"mixed", {"\r", "\n", "\r\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir.Write("VelSetup.ini", with_endings(c.endings));
    const StoredState got = LoadSettingsFile(dir.File("VelSetup.ini"), "/prog");
    EXPECT_EQ(got.OwnName, RichState().OwnName);
    EXPECT_EQ(got.settings.RemNetName, RichState().settings.RemNetName);
    EXPECT_EQ(got.settings.UDPPort, RichState().settings.UDPPort);
    EXPECT_EQ(got.LaunchCount, RichState().LaunchCount);
    EXPECT_EQ(got, RichState());
    ASSERT_TRUE(SaveSettingsFile(dir.File("VelSetup.ini"), got));
    // Saving what was read must reproduce the CR LF text byte for byte.
    EXPECT_EQ(dir.Read("VelSetup.ini"), text);
  }
}

TEST(SettingsFile, FailedWriteLeavesTheOldFile) {
  TempDir dir;
  dir.Write("VelSetup.ini", "old");
  // The parent directory does not exist, so the save must fail.
  EXPECT_FALSE(SaveSettingsFile(dir.File("missing-dir/VelSetup.ini"), RichState()));
  std::filesystem::create_directory(dir.File("blocked.ini"));  // a directory cannot be replaced
  EXPECT_FALSE(SaveSettingsFile(dir.File("blocked.ini"), RichState()));
  EXPECT_EQ(dir.Read("VelSetup.ini"), "old");
  // The two entries expected are VelSetup.ini and the blocked.ini directory.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2);  // no temporary file left behind
}

}  // namespace
}  // namespace vel
