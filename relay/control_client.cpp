/*
 * Runs the operator's side of one control request. Options before the command choose the socket
 * path. The command and its arguments are joined into one TAB-separated line, sent over the
 * control socket, and the first line of the answer decides the exit code: "ok" prints the rest on
 * standard output, "error" prints it on standard error, and any other status is a failure. In a
 * build with QR support, the first line of a teacher-link answer is also drawn as a QR code when
 * standard output is a terminal.
 */
#include "control_client.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "control_listener.h"
#include "options.h"
#include "platform/platform.h"
#include "qr_text.h"

#if VELSERVER_QR
#include <unistd.h>
#endif

namespace vel::relay {

namespace {

constexpr std::string_view kUsage =
    "Использование: velserver ctl [--control ПУТЬ | --room ПОРТ] [--no-qr] КОМАНДА [АРГУМЕНТЫ]\n"
    "Команды: who, kick УЧАСТНИК [ПРИЧИНА], ban АДРЕС|УЧАСТНИК [МИНУТ], unban АДРЕС, bans,\n"
    "mute УЧАСТНИК МИНУТ, unmute УЧАСТНИК, say ТЕКСТ, tell УЧАСТНИК ТЕКСТ, history [СТРОК],\n"
    "inbox [СТРОК], teacher-link [--no-qr], teacher-key --new. Подробнее: velserver --help\n";

// The answer the client waits for at most (the server's own bound, with room for its note).
constexpr std::size_t kMaxAnswer = kMaxControlOutput + 4096;

int Fail(const std::string& message) {
  std::fprintf(stderr, "velserver ctl: %s\n", message.c_str());
  return 1;
}

}  // namespace

int RunControlClient(int argc, char** argv) {
  std::string path;
  bool qr = true;  // the teacher's link as a QR code too, on a terminal
  // The loop stops at the first argument that does not start with '-', and that argument becomes
  // the command. Options after the command go to the server as its arguments, except --no-qr after
  // teacher-link.
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--no-qr") {
      qr = false;
      continue;
    }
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
        // Only digits and length are checked here: "99999" passes, while "1a", "" and "123456" are
        // refused.
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos ||
            value.size() > 5) {
          return Fail("после --room нужен номер порта комнаты, а не «" + value + "»");
        }
        path = platform::RoomControlPath(value);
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
  if (path.empty()) path = platform::UsualControlPath(Options{}.port);  // a server of no options

  // the command and its arguments, separated by TABs, on one line
  std::string line;
  const bool link = std::string_view(argv[i]) == "teacher-link";
  for (int j = i; j < argc; ++j) {
    // For teacher-link, --no-qr is taken anywhere among its arguments and is not sent to the
    // server.
    if (link && std::string_view(argv[j]) == "--no-qr") {
      qr = false;
      continue;
    }
    std::string field = argv[j];
    // TAB separates the fields and LF ends the request, so these characters inside an argument
    // become blanks: the arguments "say" and "a<TAB>b" are sent as "say<TAB>a b".
    for (char& ch : field) {
      if (ch == '\t' || ch == '\n' || ch == '\r') ch = ' ';
    }
    if (j > i) line += '\t';
    line += field;
  }
  // The bound is checked before the LF is appended, which matches the listener's check of the line
  // without its end.
  if (line.size() > kMaxControlLine) {
    return Fail("команда длиннее " + std::to_string(kMaxControlLine) + " байт");
  }
  line += '\n';

  std::string answer, error;
  // The client waits five seconds longer than the server's session timeout, so the server's own
  // deadline runs out first.
  if (!platform::ControlRequest(path, line, kControlTimeout + std::chrono::seconds(5), kMaxAnswer,
                                answer, error)) {
    return Fail(error);
  }
  // An answer with no LF is all status, and its text is empty.
  const std::size_t eol = answer.find('\n');
  const std::string_view status = std::string_view(answer).substr(0, eol);
  const std::string text = eol == std::string::npos ? std::string() : answer.substr(eol + 1);
  if (status == "ok") {
    std::fwrite(text.data(), 1, text.size(), stdout);
#if VELSERVER_QR
    if (link && qr && ::isatty(STDOUT_FILENO)) {
      // Only the first line of the text is encoded, as the link is that line.
      const std::string code = QrText(text.substr(0, text.find('\n')));
      std::fwrite(code.data(), 1, code.size(), stdout);
    }
#else
    (void)qr;
    (void)link;
#endif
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
