#pragma once
// The real velserver as a child process for tests, the soak and the benchmarks: started on a free
// port of 127.0.0.1 with a history file of its own, its log (both streams) in a file, stopped
// when this goes. Header only, without a test framework, so that the soak and the load
// generator use it as the tests do.

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace vel::testing {

// The command that runs velserver: `binary`, or the words of VELSERVER_COMMAND when it is set
// (the Windows build under Wine: "/usr/lib/wine/wine64 build-windows/velserver.exe").
inline std::vector<std::string> VelserverCommand(const std::string& binary) {
  const char* command = std::getenv("VELSERVER_COMMAND");
  if (command == nullptr || *command == '\0') return {binary};
  std::vector<std::string> words;
  std::istringstream in(command);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The server runs under another system (Wine): it starts slowly, and stops on SIGINT (Ctrl+C)
// only, Windows having no SIGTERM.
inline bool VelserverEmulated() { return VelserverCommand("").size() > 1; }

// How long a server may take to start or to stop.
inline std::chrono::seconds VelserverStartBound() {
  return std::chrono::seconds(VelserverEmulated() ? 120 : 20);
}

// The command line of a velserver on a free loopback port, its history in `dir`; its web page on
// another free port (never the default one, which a real room on this computer may hold).
inline std::vector<std::string> VelserverArgs(const std::string& binary, const std::string& dir,
                                              const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = VelserverCommand(binary);
  args.insert(args.end(), {"--listen", "127.0.0.1", "--port", "0", "--web", "0", "--history",
                           dir + "/VelServer.tlk"});
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// The port a velserver's log says it listens on, or 0 before it says so.
inline std::uint16_t ListeningPort(std::string_view log) {
  constexpr std::string_view kListens = "velserver слушает ";
  const auto at = log.find(kListens);
  if (at == std::string_view::npos) return 0;
  const std::string_view rest = log.substr(at + kListens.size());
  const std::string_view endpoint = rest.substr(0, rest.find_first_of(", \n"));
  const auto colon = endpoint.rfind(':');  // after the address, whichever it is (":::PORT" too)
  if (colon == std::string_view::npos) return 0;
  return static_cast<std::uint16_t>(std::atoi(std::string(endpoint.substr(colon + 1)).c_str()));
}

// The port of the web page a velserver's log gives, or 0 before it says so (or without a page).
inline std::uint16_t WebPort(std::string_view log) {
  constexpr std::string_view kPage = "страница для браузеров: http://127.0.0.1:";
  const auto at = log.find(kPage);
  if (at == std::string_view::npos) return 0;
  return static_cast<std::uint16_t>(std::atoi(std::string(log.substr(at + kPage.size(), 6)).c_str()));
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

class VelserverProcess {
 public:
  // A program with its output in `out_path` (and its errors too, unless `err_path` is given);
  // its pid or -1.
  static pid_t Spawn(const std::vector<std::string>& args, const std::string& out_path,
                     const std::string& err_path = {}) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err_path.empty()) {
      posix_spawn_file_actions_adddup2(&fa, 1, 2);
    } else {
      posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
    }
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  }

  // The exit status of `pid` (128 + signal when killed by one), or -1 while it still runs after
  // `timeout`.
  static int WaitExit(pid_t pid, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }

  // `dir` holds the history file and the server's output (velserver.out; velserver.log there is
  // the Windows build's own log file).
  VelserverProcess(const std::string& binary, const std::string& dir,
                   const std::vector<std::string>& extra = {})
      : log_path_(dir + "/velserver.out") {
    pid_ = Spawn(VelserverArgs(binary, dir, extra), log_path_);
    const auto end = std::chrono::steady_clock::now() + VelserverStartBound();
    while (pid_ > 0 && port_ == 0 && std::chrono::steady_clock::now() < end && Running()) {
      port_ = ListeningPort(Log());
      if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~VelserverProcess() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  VelserverProcess(const VelserverProcess&) = delete;
  VelserverProcess& operator=(const VelserverProcess&) = delete;

  pid_t pid() const { return pid_; }
  std::uint16_t port() const { return port_; }  // 0 when it did not start
  std::string Log() const { return ReadWholeFile(log_path_); }

  bool Running() {
    if (pid_ <= 0 || status_ >= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return false;
    }
    return true;
  }

  // Sends `signal` and waits for the exit: its status (128 + signal when killed by one), or -1
  // when it would not stop. The sanitizer build's leak check runs here and makes the status
  // non-zero on a leak.
  int Stop(int signal = SIGTERM) {
    if (!Running()) return status_;
    ::kill(pid_, signal == SIGTERM && VelserverEmulated() ? SIGINT : signal);
    const auto end = std::chrono::steady_clock::now() + VelserverStartBound();
    while (Running() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
  }

 private:
  std::string log_path_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  int status_ = -1;
};

}  // namespace vel::testing
