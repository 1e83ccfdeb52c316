// The client's files when the disk refuses them or a copy dies in the middle of a save.
//
// A full disk is stood in for by a file size limit (RLIMIT_FSIZE): a write that crosses it is cut
// short, and the next one is refused, just as on a full disk, without needing a small file system.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "conversation/history.h"
#include "fakes/fake_platform.h"
#include "shell/startup.h"
#include "store/file_io.h"
#include "store/list_files.h"
#include "store/settings_file.h"

namespace vel {
namespace {

using testing::Bench;
using testing::TempDir;

// Files bigger than `limit` bytes cannot be written for as long as it lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);  // a refused write fails instead of killing
    rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = SIG_DFL;
};

std::set<std::string> Entries(const TempDir& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    names.insert(e.path().filename().string());
  }
  return names;
}

// A pid that surely runs no process now: a child that has ended and been reaped.
pid_t EndedPid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST(AppendFaults, AnEntryTheDiskTakesOnlyPartOfLeavesNoTrace) {
  TempDir dir;
  const std::string old = "1:00:00 06.12.2026 first\r\n";  // 26 bytes
  dir.Write("UDPHistory.tlk", old);
  const LocalDateTime now{2026, 12, 6, 1, 0, 1};
  {
    FileSizeLimit limit(40);  // room for 14 more bytes: the next entry only partly fits
    EXPECT_FALSE(WriteHistoryLine(dir.path(), kUdpHistoryFileName, "second line", now));
    EXPECT_EQ(dir.Read("UDPHistory.tlk"), old);
    EXPECT_FALSE(WriteHistoryLine(dir.path(), kUdpHistoryFileName, "x", now));  // refused whole
    EXPECT_EQ(dir.Read("UDPHistory.tlk"), old);
  }
  // room again: the next entry starts on a line of its own
  EXPECT_TRUE(WriteHistoryLine(dir.path(), kUdpHistoryFileName, "third", now));
  EXPECT_EQ(dir.Read("UDPHistory.tlk"), old + "1:00:01 06.12.2026 third\r\n");
}

TEST(AppendFaults, AnEntryNeverRunsIntoALineAKilledWriterLeftUnfinished) {
  TempDir dir;
  const std::string cut = "1:00:00 06.12.2026 first\r\n1:00:00 06.12.2026 sec";
  const std::string entry = "1:00:01 06.12.2026 third\r\n";
  for (const std::string& old : {cut, cut + "\r"}) {  // cut before its CR LF or within it
    dir.Write("TCPHistory.tlk", old);
    EXPECT_TRUE(WriteHistoryLine(dir.path(), kTcpHistoryFileName, "third", {2026, 12, 6, 1, 0, 1}));
    EXPECT_EQ(dir.Read("TCPHistory.tlk"), cut + "\r\n" + entry);
  }
  dir.Write("TCPHistory.tlk", "");  // an empty file and a whole last line get nothing added
  EXPECT_TRUE(WriteHistoryLine(dir.path(), kTcpHistoryFileName, "third", {2026, 12, 6, 1, 0, 1}));
  EXPECT_TRUE(WriteHistoryLine(dir.path(), kTcpHistoryFileName, "third", {2026, 12, 6, 1, 0, 1}));
  EXPECT_EQ(dir.Read("TCPHistory.tlk"), entry + entry);
}

TEST(AppendFaults, TheLaunchLogKeepsWholeLinesToo) {
  TempDir dir;
  dir.Write("MesStart.log", " 5 9:00:00 06.12.2026\r\n");
  {
    FileSizeLimit limit(30);
    EXPECT_FALSE(AppendLaunchLine(dir.path(), 6, "9:10:00", "06.12.2026"));
    EXPECT_FALSE(AppendClosedLine(dir.path(), "9:11:00", "06.12.2026"));
  }
  EXPECT_EQ(dir.Read("MesStart.log"), " 5 9:00:00 06.12.2026\r\n");
}

TEST(AppendFaults, ADeviceThatRefusesEveryWriteIsAFailureOnly) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  EXPECT_FALSE(AppendToFile("/dev/full", "a line\r\n"));
}

TEST(ReplaceFaults, TheOldFileStaysWholeAndNoTemporaryFileIsLeft) {
  TempDir dir;
  StoredState state;
  state.OwnName = "Petya";
  state.LaunchCount = 7;
  ASSERT_TRUE(SaveSettingsFile(dir.File("VelSetup.ini"), state));
  const std::string old = dir.Read("VelSetup.ini");
  state.LaunchCount = 8;
  {
    FileSizeLimit limit(old.size() / 2);  // the new file cannot be written out
    EXPECT_FALSE(SaveSettingsFile(dir.File("VelSetup.ini"), state));
  }
  EXPECT_EQ(dir.Read("VelSetup.ini"), old);
  EXPECT_EQ(LoadSettingsFile(dir.File("VelSetup.ini"), "").LaunchCount, 7);
  EXPECT_EQ(Entries(dir), std::set<std::string>{"VelSetup.ini"});
}

TEST(ReplaceFaults, ATargetThatCannotBeReplacedLeavesNoTemporaryFile) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("Blacklist.lst"));  // a directory in the way
  EXPECT_FALSE(SaveBlackList(dir.path(), BlackList({"Vasya"})));
  EXPECT_EQ(Entries(dir), std::set<std::string>{"Blacklist.lst"});
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("Blacklist.lst")));
}

// Each test runs in a process of its own, so the names this one's saves try first are these.
TEST(ReplaceFaults, LeftoversOfAnEarlierProcessWithTheSamePidDoNotBlockSaving) {
  TempDir dir;
  for (int n = 0; n < 10; ++n) {
    dir.Write("Fast.txt.tmp" + std::to_string(::getpid()) + "-" + std::to_string(n), "stale");
  }
  FastPhrases phrases;
  phrases[1] = "hello";
  EXPECT_TRUE(SaveFastPhrases(dir.path(), phrases));
  EXPECT_EQ(LoadFastPhrases(dir.path())[1], "hello");
}

TEST(StaleTemporaryFiles, OnlyThoseOfEndedProcessesAndKnownFilesGo) {
  TempDir dir;
  const std::string dead = std::to_string(EndedPid());
  const std::string own = std::to_string(::getpid());
  const std::string alive = std::to_string(::getppid());
  struct Case {
    std::string name;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"VelSetup.ini.tmp" + dead + "-0", true},
      {"Blacklist.lst.tmp" + dead + "-12", true},
      {"Address.lst.tmp" + own + "-3", true},  // this process has saved nothing yet
      {"VelSetup.ini.tmp" + alive + "-0", false},  // a running copy may be saving right now
      {"Other.txt.tmp" + dead + "-0", false},      // not one of the program's files
      {"VelSetup.ini.tmp" + dead, false},
      {"VelSetup.ini.tmp" + dead + "-", false},
      {"VelSetup.ini.tmp-1", false},
      {"VelSetup.ini.tmp" + dead + "-0x", false},
      {"VelSetup.ini.tmpabc-1", false},
      {"VelSetup.ini.tmp0-1", false},
      {"VelSetup.ini", false},
      {"Fast.txt", false},
  };
  for (const Case& c : cases) dir.Write(c.name, "x");
  EXPECT_EQ(RemoveStaleTemporaryFiles(dir.path(), {"VelSetup.ini", "Address.lst", "Blacklist.lst"}), 3);
  for (const Case& c : cases) EXPECT_EQ(dir.Exists(c.name), !c.removed) << c.name;
  EXPECT_EQ(RemoveStaleTemporaryFiles(dir.path() + "/missing", {"VelSetup.ini"}), 0);
}

TEST(StaleTemporaryFiles, StartupClearsThemButARefusedCopyTouchesNothing) {
  const std::string dead = std::to_string(EndedPid());
  const std::vector<std::string> leftovers = {"VelSetup.ini.tmp" + dead + "-0", "Fast.txt.tmp" + dead + "-1",
                                              "Address.lst.tmp" + dead + "-2",
                                              "Blacklist.lst.tmp" + dead + "-3"};
  for (bool another_copy : {false, true}) {
    Bench b;
    for (const std::string& name : leftovers) b.dir.Write(name, "half a file");
    b.marker.another_copy = another_copy;
    StartupSequence(b.form());
    for (const std::string& name : leftovers) EXPECT_EQ(b.dir.Exists(name), another_copy) << name;
  }
}

}  // namespace
}  // namespace vel
