// The real program, started as a user starts it: a copy of the executable alone in a directory,
// ended by a termination signal or refused as a second copy.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "fakes/fake_platform.h"
#include "store/settings_file.h"
#include "text/ansi.h"

extern char** environ;

namespace vel {
namespace {

using testing::CrLfLines;
using testing::StampLength;
using testing::TempDir;
using namespace std::chrono_literals;

class Process {
 public:
  explicit Process(const std::string& exe) {
    std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "HOME=" + std::string(getenv("HOME") ? getenv("HOME") : "/tmp")};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = exe;
    char* argv[] = {arg0.data(), nullptr};
    if (posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) pid_ = -1;
  }
  ~Process() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // The exit status, or -1 when the process is still running after `timeout`.
  int Wait(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
  void Signal(int sig) { ::kill(pid_, sig); }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

// A directory holding nothing but a copy of the program.
struct ProgramCopy {
  ProgramCopy() {
    std::filesystem::copy_file(CHATWICK_BINARY, exe);
  }
  TempDir dir;
  std::string exe = dir.File("chatwick");

  // Waits until `p` has started far enough to hold its single-copy marker (the marker then names
  // its process).
  bool WaitStarted(const Process& p) {
    const std::string holder = std::to_string(p.pid()) + "\n";
    for (int i = 0; i < 500; ++i) {
      if (dir.Read(".chatwick.lock") == holder) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  StoredState Settings() const { return LoadSettingsFile(dir.File("VelSetup.ini"), ""); }
};

TEST(ChatwickProcess, FirstRunEndedBySignalLeavesCompleteFiles) {
  ProgramCopy copy;
  {
    Process p(copy.exe);
    ASSERT_TRUE(copy.WaitStarted(p));
    p.Signal(SIGTERM);
    ASSERT_EQ(p.Wait(10s), 0);
  }
  EXPECT_EQ(CrLfLines(copy.dir.Read("VelSetup.ini")).size(), 58u);
  EXPECT_EQ(copy.Settings().LaunchCount, 1);
  EXPECT_EQ(copy.dir.Read("Blacklist.lst"), "");
  EXPECT_EQ(copy.dir.Read("Address.lst"), "\r\n\r\n\r\n\r\n\r\n\r\n\r\n");
  EXPECT_FALSE(copy.dir.Exists("MesStart.log"));

  // stored values come back, reading rules applied, and the next start counts again
  StoredState s = copy.Settings();
  s.OwnName = "Петя"_ansi;
  s.settings.RemNetName = " school-server"_ansi;
  s.settings.RemNetPort = 99999;
  s.settings.DoRunLog = 1;
  s.settings.StartHidden = 1;
  SaveSettingsFile(copy.dir.File("VelSetup.ini"), s);
  copy.dir.Write("Blacklist.lst", "Vasya\r\n");
  {
    Process p(copy.exe);
    ASSERT_TRUE(copy.WaitStarted(p));
    p.Signal(SIGINT);
    ASSERT_EQ(p.Wait(10s), 0);
  }
  const StoredState back = copy.Settings();
  EXPECT_EQ(back.LaunchCount, 2);
  EXPECT_EQ(back.OwnName, "Петя"_ansi);
  EXPECT_EQ(back.settings.RemNetName, " school-server"_ansi);
  EXPECT_EQ(back.settings.RemNetPort, 3018);
  EXPECT_EQ(back.settings.ShowTrayIcon, 1);
  EXPECT_EQ(copy.dir.Read("Blacklist.lst"), "Vasya\r\n");
  const auto log = CrLfLines(copy.dir.Read("MesStart.log"));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].rfind(" 2 ", 0), 0u);
  EXPECT_EQ(log[1].rfind("Closed ", 0), 0u);
}

TEST(ChatwickProcess, SecondCopyInTheSameDirectoryEndsAtOnce) {
  ProgramCopy copy;
  Process first(copy.exe);
  ASSERT_TRUE(copy.WaitStarted(first));
  {
    Process second(copy.exe);
    EXPECT_EQ(second.Wait(10s), 0);
  }
  // the refused copy rewrote the settings without counting a launch
  EXPECT_EQ(copy.Settings().LaunchCount, 0);
  first.Signal(SIGTERM);
  ASSERT_EQ(first.Wait(10s), 0);
  EXPECT_EQ(copy.Settings().LaunchCount, 1);

  // copies in different directories never refuse each other
  ProgramCopy other;
  Process again(copy.exe);
  ASSERT_TRUE(copy.WaitStarted(again));
  Process elsewhere(other.exe);
  ASSERT_TRUE(other.WaitStarted(elsewhere));
  EXPECT_EQ(elsewhere.Wait(300ms), -1);  // still running
  again.Signal(SIGTERM);
  elsewhere.Signal(SIGTERM);
  EXPECT_EQ(again.Wait(10s), 0);
  EXPECT_EQ(elsewhere.Wait(10s), 0);
}

// Whatever a marker file left behind holds, only a copy running now refuses a start: a file that
// is empty, garbage, copied from another computer's running copy, naming a live process of this
// computer, or left by a killed copy.
TEST(ChatwickProcess, OnlyARunningCopyRefusesAStart) {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  const std::string live_pid = std::to_string(::getpid());
  const struct {
    const char* what;
    std::string marker;
  } cases[] = {
      {"empty", ""},
      {"garbage", std::string("\xff\xfe\0\x01 not a number\r\n", 20)},
      {"another computer's copy", "4242\nchatwick\nteacher-pc\n{0b5e6c1e-0000-4000-8000-000000000000}\n"},
      {"a live process here", live_pid + "\nchatwick\n" + host + "\n"},
      {"a live process here, by number only", live_pid + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramCopy copy;
    copy.dir.Write(".chatwick.lock", c.marker);
    Process p(copy.exe);
    ASSERT_TRUE(copy.WaitStarted(p));
    p.Signal(SIGTERM);
    ASSERT_EQ(p.Wait(10s), 0);
    EXPECT_EQ(copy.Settings().LaunchCount, 1);  // counted: it was no refused copy
  }

  // a copy killed outright leaves its file; the next start runs and counts
  ProgramCopy copy;
  {
    Process killed(copy.exe);
    ASSERT_TRUE(copy.WaitStarted(killed));
    killed.Signal(SIGKILL);
    ASSERT_EQ(killed.Wait(10s), 128 + SIGKILL);
  }
  ASSERT_TRUE(copy.dir.Exists(".chatwick.lock"));
  Process next(copy.exe);
  ASSERT_TRUE(copy.WaitStarted(next));
  // ...and that one, running, refuses the one after it
  {
    Process refused(copy.exe);
    EXPECT_EQ(refused.Wait(10s), 0);
  }
  next.Signal(SIGTERM);
  ASSERT_EQ(next.Wait(10s), 0);
  EXPECT_EQ(copy.Settings().LaunchCount, 1);
}

// A copy that has saved for the last time no longer refuses a new start, even before its process
// is gone: quitting and starting again at once works.
TEST(ChatwickProcess, AStartRightAfterTheLastSaveRuns) {
  ProgramCopy copy;
  Process first(copy.exe);
  ASSERT_TRUE(copy.WaitStarted(first));
  first.Signal(SIGTERM);
  // the address book is the last file a run writes
  for (int i = 0; i < 500 && CrLfLines(copy.dir.Read("Address.lst")).size() < 7; ++i) {
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_EQ(CrLfLines(copy.dir.Read("Address.lst")).size(), 7u);
  Process next(copy.exe);
  EXPECT_TRUE(copy.WaitStarted(next));
  EXPECT_EQ(first.Wait(10s), 0);
  next.Signal(SIGTERM);
  EXPECT_EQ(next.Wait(10s), 0);
  EXPECT_EQ(copy.Settings().LaunchCount, 2);  // both starts counted
}

// A free UDP port on the loopback address, for one test.
int FreeUdpPort() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// True once somebody holds the UDP port on all addresses (the client binds it at startup).
bool UdpPortTaken(int port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0;
  ::close(fd);
  return taken;
}

void SendDatagram(int port, const std::string& payload) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::close(fd);
}

TEST(ChatwickProcess, DatagramsFromAPlainSocketAreLoggedByteForByte) {
  for (Flag mode : {Flag{0}, Flag{1}}) {
    SCOPED_TRACE(mode);
    ProgramCopy copy;
    StoredState s = LoadSettingsFile("/nonexistent", "");
    s.settings.InstantMode = mode;
    s.settings.SavePhaseToFile = 1;
    s.settings.UDPPort = FreeUdpPort();
    SaveSettingsFile(copy.dir.File("VelSetup.ini"), s);
    copy.dir.Write("Blacklist.lst", "spammer\r\n");
    Process p(copy.exe);
    ASSERT_TRUE(copy.WaitStarted(p));
    const auto bound_by = std::chrono::steady_clock::now() + 30s;
    while (!UdpPortTaken(s.settings.UDPPort) && std::chrono::steady_clock::now() < bound_by) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(UdpPortTaken(s.settings.UDPPort));
    const std::string lines[] = {"ROOM-7:Маша: привет"_ansi_string, std::string("\0\x98\x01 x", 5), "",
                                 "SPAMMER: buy"};
    std::string want;
    for (const std::string& line : lines) {
      SendDatagram(s.settings.UDPPort, line);
      if (line != "SPAMMER: buy") want += line + "\r\n";
    }
    std::string got;
    const auto logged_by = std::chrono::steady_clock::now() + 30s;
    while (CrLfLines(got).size() < 3 && std::chrono::steady_clock::now() < logged_by) {
      std::this_thread::sleep_for(20ms);
      got = copy.dir.Read("UDPHistory.tlk");
    }
    p.Signal(SIGTERM);
    ASSERT_EQ(p.Wait(10s), 0);
    got = copy.dir.Read("UDPHistory.tlk");
    std::string without_stamps;
    for (const std::string& entry : CrLfLines(got)) {
      const std::size_t stamp = StampLength(entry);
      ASSERT_NE(stamp, 0u) << entry;
      without_stamps += entry.substr(stamp) + "\r\n";
    }
    EXPECT_EQ(without_stamps, want);
  }
}

}  // namespace
}  // namespace vel
