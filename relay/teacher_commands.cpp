/*
 * Routes lines from the control socket. "teacher-link" and "teacher-key" are handled here, and
 * every other line goes unchanged to Operator::Command. "teacher-link" builds one console address
 * per host that can reach the web listener, with the key in the fragment. "teacher-key --new"
 * replaces the key through TeacherConsole. Both answer that the console is off until SetConsole
 * gives a non-null console.
 */
#include "teacher_commands.h"

#include "local_addresses.h"
#include "teacher_console.h"
#include "web_listener.h"

namespace vel::relay {

namespace {

// The command's first word, whether the line is split by TABs or blanks.
std::string_view FirstWord(std::string_view line) {
  // A line of only blanks gives an empty word, so it goes on to the operator.
  const std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  line.remove_prefix(start);
  return line.substr(0, line.find_first_of(" \t\r\n"));
}

std::string_view Rest(std::string_view line) {
  const std::string_view first = FirstWord(line);
  // `first` points into `line`, so the pointer difference plus its size cuts off the leading
  // blanks and the word together; "  teacher-key  --new\r\n" leaves "--new".
  line.remove_prefix(static_cast<std::size_t>(first.data() - line.data()) + first.size());
  const std::size_t start = line.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return {};
  line.remove_prefix(start);
  return line.substr(0, line.find_last_not_of(" \t\r\n") + 1);
}

}  // namespace

OperatorResult TeacherCommands::Command(std::string_view line, Clock::time_point now) {
  const std::string_view command = FirstWord(line);
  if (command != "teacher-link" && command != "teacher-key") return operator_.Command(line, now);
  // Only these two commands are logged here; the others are left to the operator's own handling.
  operator_.Log("команда оператора: " + std::string(command));
  if (console_ == nullptr) return {false, "консоль учителя выключена (--teacher off)"};
  if (command == "teacher-key") return NewKey(Rest(line));
  if (!Rest(line).empty()) return {false, "нужно так: teacher-link"};
  return Link();
}

OperatorResult TeacherCommands::Link() const {
  const auto web = web_.endpoint();
  // Port 0 is taken to mean the listener has no endpoint, so there is no page to link to.
  if (web.port() == 0) {
    return {false, "консоль учителя недоступна: у сервера нет веб-страницы (--web)"};
  }
  std::string text;
  for (const std::string& host : ReachableHosts(web.address(), InterfaceAddresses(), HostName())) {
    if (!text.empty()) text += '\n';
    // Example: "<scheme>://host-a.local:8080/teacher#KEY", one per host, joined by LF.
    text += web_.scheme() + "://" + host + ":" + std::to_string(web.port()) + "/teacher#" +
            console_->key();
  }
  return {true, text};
}

OperatorResult TeacherCommands::NewKey(std::string_view args) {
  // Only the exact argument "--new" replaces the key; anything else, including nothing, gets the
  // usage text.
  if (args != "--new") return {false, "нужно так: teacher-key --new"};
  std::string error;
  std::size_t closed = 0;
  if (!console_->NewKey(error, closed)) return {false, error};
  return {true, "ключ учителя заменён, консолей закрыто: " + std::to_string(closed) +
                    "; новые адреса: velserver ctl teacher-link"};
}

}  // namespace vel::relay
