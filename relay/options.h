#pragma once
// The command line of velserver.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vel::relay {

struct Options {
  std::string listen = "0.0.0.0";
  std::uint16_t port = 3018;
  std::string history = "VelServer.tlk";
  bool history_given = false;  // else the system's own place for the server's files
  // The history file's size at which it becomes <name>.1 and a new one is begun; 0: never.
  std::uint32_t history_max = 64u << 20;
  std::uint32_t flood_lines = 10;
  std::uint32_t flood_bytes = 64 * 1024;
  std::uint32_t per_address = 64;
  std::uint32_t name_deadline = 60;
  // The operator's control socket: empty for the default (velserver.sock beside the history
  // file), "off" for none.
  std::string control;
  // The web page and its WebSocket: on this port of the listen address; when not given and that
  // port is busy, the room runs without the page.
  std::uint16_t web_port = 3080;
  bool web = true;
  bool web_given = false;
  // More names a request's Host may give for the page (--web-host, once per name, lower case):
  // a name the school's DNS gives this computer that the computer itself does not know.
  std::vector<std::string> web_hosts;
  // The room announced on the network (room_announcer.h): --announce on|off, and its name
  // (--room-name, UTF-8; empty: DefaultRoomName).
  bool announce = true;
  std::string room_name;
  // The teacher's console at /teacher: its key file (empty: teacher.key beside the history), or
  // no console at all.
  std::string teacher_key;
  bool teacher = true;
  // The web port over TLS only (https, wss): the certificate chain and the private key, PEM files;
  // both or neither.
  std::string tls_cert, tls_key;
  bool help = false;
  // What the room may hold in memory, all connections together (--memory-limit); 0: no bound.
  std::uint64_t memory_limit = 256u << 20;
};

// Where the control channel goes when --control does not say: beside the history file, or where
// this system names the room's channel by its port.
std::string DefaultControlPath(const std::string& history, std::uint16_t port);
// Where the teacher's key goes when --teacher-key does not say: beside the history file.
std::string DefaultTeacherKeyPath(const std::string& history);

// Reads "--listen ADDRESS", "--port PORT", "--history FILE", "--flood-lines N", "--flood-bytes N",
// "--per-address N", "--name-deadline SECONDS", "--control PATH|off", "--web PORT|off",
// "--history-max BYTES", "--web-host NAME", "--memory-limit BYTES", "--announce on|off",
// "--room-name TEXT", "--teacher-key FILE", "--teacher on|off", "--tls-cert FILE",
// "--tls-key FILE"
// (also as "--name=value")
// and "--help"/"-h".
// Nothing, with `error` set, for anything else.
std::optional<Options> ParseOptions(int argc, char** argv, std::string& error);

std::string UsageText();

// Why a build without OpenSSL (Windows) does not start with --tls-cert or --tls-key.
inline constexpr std::string_view kTlsUnsupported =
    "TLS (--tls-cert, --tls-key) не поддерживается в этой сборке";

}  // namespace vel::relay
