#include "control_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "control_listener.h"

namespace vel::relay {

namespace {

constexpr std::string_view kUsage =
    "Использование: velserver ctl [--control ПУТЬ | --room ПОРТ] КОМАНДА [АРГУМЕНТЫ]\n"
    "Команды: who, kick УЧАСТНИК [ПРИЧИНА], ban АДРЕС|УЧАСТНИК [МИНУТ], unban АДРЕС, bans,\n"
    "mute УЧАСТНИК МИНУТ, unmute УЧАСТНИК, say ТЕКСТ, history [СТРОК]. Подробнее: velserver --help\n";

// The answer the client waits for at most (the server's own bound, with room for its note).
constexpr std::size_t kMaxAnswer = kMaxControlOutput + 4096;

int Fail(const std::string& message) {
  std::fprintf(stderr, "velserver ctl: %s\n", message.c_str());
  return 1;
}

bool Exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// True when the socket at `path` and the directory that holds it are `uid`'s, and the directory
// is closed to everybody else's writes.
bool OwnSocketInOwnDirectory(const std::string& path, uid_t uid) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat socket_st {}, dir_st {};
  return ::lstat(path.c_str(), &socket_st) == 0 && S_ISSOCK(socket_st.st_mode) &&
         socket_st.st_uid == uid && ::stat(dir.c_str(), &dir_st) == 0 && dir_st.st_uid == uid &&
         (dir_st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

int RunControlClient(int argc, char** argv) {
  std::string path;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(std::string(kUsage).c_str(), stdout);
      return 0;
    }
    if (arg == "--control" || arg == "--room") {
      if (i + 1 >= argc) return Fail("после " + std::string(arg) + " нужно значение\n" + std::string(kUsage));
      const std::string value = argv[++i];
      if (arg == "--control") {
        path = value;
      } else {
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos ||
            value.size() > 5) {
          return Fail("после --room нужен номер порта комнаты, а не «" + value + "»");
        }
        path = "/run/velserver-" + value + "/velserver.sock";
      }
      continue;
    }
    if (arg.starts_with("--control=")) {
      path = std::string(arg.substr(10));
      continue;
    }
    if (arg.starts_with("-")) return Fail("неизвестный параметр «" + std::string(arg) + "»\n" + std::string(kUsage));
    break;
  }
  if (i >= argc) return Fail("не указана команда\n" + std::string(kUsage));
  if (path.empty()) {
    path = "velserver.sock";
    if (!Exists(path) && Exists("/run/velserver/velserver.sock")) {
      path = "/run/velserver/velserver.sock";
    }
  }

  // the command and its arguments, separated by TABs, on one line
  std::string line;
  for (int j = i; j < argc; ++j) {
    std::string field = argv[j];
    for (char& ch : field) {
      if (ch == '\t' || ch == '\n' || ch == '\r') ch = ' ';
    }
    if (j > i) line += '\t';
    line += field;
  }
  if (line.size() > kMaxControlLine) {
    return Fail("команда длиннее " + std::to_string(kMaxControlLine) + " байт");
  }
  line += '\n';

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return Fail("слишком длинный путь к сокету: " + path);
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(std::string("не удаётся создать сокет: ") + std::strerror(errno));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail("нет сервера на " + path + ": " + std::strerror(err));
  }
  // Whoever may write into the socket's directory could listen there himself: the command goes
  // only to a server of this user or of root, or of the user whose own socket sits in his own
  // directory that nobody else may write (a service's runtime directory, for root's commands).
  ucred peer{};
  socklen_t peer_size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0 ||
      (peer.uid != ::getuid() && peer.uid != 0 && !OwnSocketInOwnDirectory(path, peer.uid))) {
    ::close(fd);
    return Fail("на " + path + " отвечает программа другого пользователя (uid " +
                std::to_string(peer.uid) + "), а не сервер: команда не отправлена");
  }
  std::string_view out = line;
  while (!out.empty()) {
    const ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = errno;
      ::close(fd);
      return Fail("сервер на " + path + " не принял команду: " + std::strerror(err));
    }
    out.remove_prefix(static_cast<std::size_t>(n));
  }

  // the answer, until the server closes; a server that says nothing within the bound is given up
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + kControlTimeout + std::chrono::seconds(5);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::close(fd);
      return Fail("сервер на " + path + " не ответил");
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buf[65536];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
    if (answer.size() > kMaxAnswer) break;
  }
  ::close(fd);
  const std::size_t eol = answer.find('\n');
  const std::string_view status = std::string_view(answer).substr(0, eol);
  const std::string text = eol == std::string::npos ? std::string() : answer.substr(eol + 1);
  if (status == "ok") {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  if (status == "error") {
    std::fputs("velserver ctl: ", stderr);
    std::fwrite(text.data(), 1, text.size(), stderr);
    return 1;
  }
  return Fail("сервер на " + path + " ответил непонятно");
}

}  // namespace vel::relay
