// velserver: the relay chat server of server mode. See relay_server.h for what it does.

#include <algorithm>
#include <boost/asio.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console_log.h"
#include "control_client.h"
#include "history.h"
#include "local_addresses.h"
#include "options.h"
#include "platform/platform.h"
#include "relay_server.h"
#include "room_announcer.h"
#include "tls.h"

int main(int system_argc, char** system_argv) {
  using namespace vel::relay;
  platform::PrepareConsole();
  // Arguments come back as UTF-8 strings, and argv is rebuilt as pointers into them. So
  // `arguments` must outlive every use of argv, and a null pointer ends the array as C's argv
  // does.
  std::vector<std::string> arguments = platform::Arguments(system_argc, system_argv);
  std::vector<char*> argv_utf8;
  for (std::string& a : arguments) argv_utf8.push_back(a.data());
  argv_utf8.push_back(nullptr);
  const int argc = static_cast<int>(arguments.size());
  char** argv = argv_utf8.data();
  // "velserver ctl …" runs the control client instead of the server, with "ctl" as its argv[0].
  if (argc >= 2 && std::string_view(argv[1]) == "ctl") return RunControlClient(argc - 1, argv + 1);

  std::string error;
  auto options = ParseOptions(argc, argv, error);
  if (!options) {
    std::fprintf(stderr, "velserver: %s\nСправка: velserver --help\n", error.c_str());
    // A bad command line exits with 2 and points to --help; a start that fails later exits with 1.
    return 2;
  }
  if (options->help) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }

  // Without an explicit history path the platform's default is used, and the log files, the
  // teacher key and the default control path below are all derived from this result.
  if (!options->history_given) options->history = platform::DefaultFilePath(options->history);
  const std::size_t descriptors = platform::RaiseDescriptorLimit();
  // a few descriptors stay free for the listener, the history file and the console
  const std::size_t max_connections =
      std::min(kMaxConnections, descriptors > 64 ? descriptors - 32 : std::size_t{16});

  ConsoleLog log(stdout);
  // where the system keeps one, the log goes to its file beside the history too, or where the
  // server keeps its files when that folder takes none
  std::unique_ptr<LogFile> log_file;
  std::string log_refused;
  // Candidate paths are tried in order, and the console log copies into the first one that opens.
  // Each refusal is collected and reported once below, together with where the log ended up.
  for (const std::string& path : platform::LogFilePaths(options->history)) {
    auto file = std::make_unique<LogFile>(path, kLogFileBytes);
    if (file->Open(error)) {
      log_file = std::move(file);
      log.CopyTo(log_file.get());
      break;
    }
    log_refused += "не удаётся открыть журнал " + path + ": " + error + "; ";
  }
  if (!log_refused.empty()) {
    log.Write(log_refused + (log_file ? "журнал идёт в " + log_file->path() : "журнал идёт только в окно"));
  }
  // a start that fails says why on standard error, and in the log file for whoever finds it later
  const auto refuse = [&log](const std::string& why) {
    std::fprintf(stderr, "velserver: %s\n", why.c_str());
    log.WriteToFile(why + "; сервер не запущен");
    return 1;
  };
  History history(options->history, kConversationBytes, options->history_max);
  // Only a failed open that gives a refusal stops the start. A failed open with an empty refusal
  // goes on, and the writable check below reports a history that cannot be saved.
  if (!history.Open() && !history.refusal().empty()) {
    log.Write(history.refusal() + "; сервер не запущен");
    return 1;
  }
  if (!history.writable()) {
    log.Write("не удаётся открыть файл истории " + options->history +
              " для записи: разговор не переживёт перезапуск");
  }

  // io_context gets a concurrency hint of 1 and run() is called only at the end of main, so every
  // handler runs on this thread.
  net::io_context io(1);
  RelayLimits limits;
  limits.max_connections = max_connections;
  limits.per_address = options->per_address;
  limits.flood_lines = options->flood_lines;
  limits.flood_bytes = options->flood_bytes;
  limits.name_deadline = std::chrono::seconds(options->name_deadline);
  limits.memory_limit = static_cast<std::size_t>(options->memory_limit);
  RelayServer server(io, log, history, limits);
  if (options->teacher) {
    // The teacher key defaults to a path beside the history; failing to enable the teacher stops
    // the start.
    const std::string key = options->teacher_key.empty()
                                ? DefaultTeacherKeyPath(options->history)
                                : options->teacher_key;
    if (!server.EnableTeacher(key, error)) {
      log.Write(error + "; сервер не запущен");
      return 1;
    }
  }
  if (!options->tls_cert.empty()) {
    auto tls = LoadTls(options->tls_cert, options->tls_key, error);
    if (!tls) {
      log.Write(error + "; сервер не запущен");
      return 1;
    }
    server.SetWebTls(std::move(tls));
  }
  // Listen comes before ListenControl because the default control path is built from the port
  // actually bound.
  if (!server.Listen(options->listen, options->port, error)) {
    return refuse(error);
  }
  // A control path given explicitly must work or the start fails. The default one may fail with
  // only a log line, and "off" skips the control channel.
  if (options->control != "off") {
    const std::string control = options->control.empty()
                                    ? DefaultControlPath(options->history, server.local_endpoint().port())
                                    : options->control;
    if (server.ListenControl(control, error)) {
      log.Write("команды оператора принимаются на " + control + " (velserver ctl)");
    } else if (!options->control.empty()) {
      return refuse(error);
    } else {
      log.Write(error + "; команды оператора не принимаются");
    }
  }
  std::string web_line;
  std::string teacher_line;
  if (options->web) {
    // Same rule as the control channel: an explicitly given web option makes its failure fatal,
    // otherwise the server runs without the page and says so.
    if (server.ListenWeb(options->listen, options->web_port, options->web_hosts, error)) {
      const auto web = server.web_endpoint();
      // the addresses a pupil can type, never 0.0.0.0
      web_line = "страница для браузеров: " +
                 PageAddresses(ReachableHosts(web.address(), InterfaceAddresses(), HostName()),
                               web.port(), server.web_scheme());
      if (options->teacher) {
        teacher_line = "консоль учителя: /teacher на той же странице (адрес с ключом: velserver "
                       "ctl teacher-link)";
      }
    } else if (options->web_given) {
      return refuse(error);
    } else {
      web_line = error + "; сервер работает без страницы для браузеров";
    }
  }
  const auto endpoint = server.local_endpoint();
  // A per_address, flood_lines or flood_bytes of 0 is shown as no limit.
  log.Write("velserver слушает " + endpoint.address().to_string() + ":" +
            std::to_string(endpoint.port()) + ", история " + options->history + " (строк: " +
            std::to_string(history.line_count()) + "), соединений не больше " +
            std::to_string(max_connections) + " (с одного адреса " +
            (limits.per_address > 0 ? "не больше " + std::to_string(limits.per_address) : "сколько угодно") +
            "), от соединения кадров в секунду " +
            (limits.flood_lines > 0 ? std::to_string(limits.flood_lines) : "без ограничения") +
            ", байт в секунду " +
            (limits.flood_bytes > 0 ? std::to_string(limits.flood_bytes) : "без ограничения"));

  if (!web_line.empty()) log.Write(web_line);
  if (!teacher_line.empty()) log.Write(teacher_line);

  // the room announced on the network, so that clients find it without its address
  RoomAnnouncer announcer(io, log, [&server](std::string host) { server.AddOwnWebHost(std::move(host)); });
  if (options->announce && AnnouncedListen(endpoint.address())) {
    const auto web = server.web_endpoint();
    announcer.Start(options->room_name.empty() ? DefaultRoomName(HostName(), endpoint.port())
                                               : options->room_name,
                    endpoint.address(), endpoint.port(),
                    web.port() != 0 ? std::optional<std::uint16_t>(web.port()) : std::nullopt);
  }

  // On a stop request the announcer, the server and then the io_context stop, which makes run()
  // return and main exit with 0.
  const platform::StopRequests stop_requests(io, [&](const std::string& why) {
    log.Write(why + ", останавливаюсь");
    announcer.Stop();
    server.Stop();
    io.stop();
  });
  io.run();
  return 0;
}
