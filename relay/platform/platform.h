#pragma once
// What the server asks of the operating system, one implementation per system
// (platform_posix.cpp, platform_windows.cpp; CMake picks one): its files, the operator's control
// channel, the stop request, the descriptor limit and this computer's addresses.

#include <boost/asio.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vel::relay::platform {

namespace net = boost::asio;

// ---- The program ----

// What ends a directory in a path.
#ifdef _WIN32
inline constexpr std::string_view kPathSeparators = "\\/";
#else
inline constexpr std::string_view kPathSeparators = "/";
#endif

// The command line in UTF-8 (Windows hands `argv` over in the local code page).
std::vector<std::string> Arguments(int argc, char** argv);
// Sets up the console for the log (UTF-8 on Windows; a closed console is an error, not a death).
void PrepareConsole();
// Where the server keeps a file of `name` when no option names it: the current directory on
// POSIX; beside the program on Windows when it may write there, else %LOCALAPPDATA%\velserver.
std::string DefaultFilePath(const std::string& name);
// Where the log goes besides standard output, the first of these that opens: none on POSIX,
// where the terminal or the journal keeps standard output; on Windows, where a server started by
// a double-click or as a scheduled task has no console that anyone reads, velserver.log beside
// the history file at `history`, else (its folder unwritable) where DefaultFilePath keeps it.
std::vector<std::string> LogFilePaths(const std::string& history);
// What the help and the messages say of this system's own parts (UTF-8, in the help's layout):
// a Unix socket, signals and root on POSIX; a named pipe, the console window and Administrators
// on Windows.
struct SystemTexts {
  std::string_view history_default;     // the --history option's first lines: its default place
  std::string_view control_option;      // the --control option's lines
  std::string_view control_needs_path;  // the error for an empty --control
  std::string_view log_goes_to;         // where the log goes: the first line of its paragraph
  std::string_view stopping;            // how the server is stopped
  std::string_view operators;           // who may give the operator's commands
  std::string_view ctl_channel;         // where `ctl` sends its command
};
extern const SystemTexts kSystemTexts;
// Raises the number of open files to what the system allows; that number.
std::size_t RaiseDescriptorLimit();

// Calls `stop` on the event loop with what asked for it ("получен SIGTERM") when the user or the
// system asks the server to stop: SIGINT and SIGTERM; on Windows Ctrl+C, Ctrl+Break, the closed
// console window, log-off and shut-down, which wait until `stop` has returned (the last write
// done) before Windows ends the process.
class StopRequests {
 public:
  StopRequests(net::io_context& io, std::function<void(const std::string& why)> stop);
  ~StopRequests();
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// ---- Addresses ----

// The addresses of this computer's interfaces that are up (loopback included).
std::vector<net::ip::address> InterfaceAddresses();
// This computer's network name as the system has it (empty when it has none).
std::string SystemHostName();

// ---- The room's sockets (Boost.Asio's native handles, non-blocking) ----

using NativeSocket = net::ip::tcp::socket::native_handle_type;
struct Piece {
  const char* data;
  std::size_t size;
};
// Receives up to `n` bytes: how many, 0 when the peer has gone, -1 when nothing is there now
// (`error` empty) or the socket failed (`error` says why).
std::ptrdiff_t Receive(NativeSocket s, char* to, std::size_t n, std::string& error);
// Sends the pieces in one call: how many bytes went, -1 as for Receive.
std::ptrdiff_t SendPieces(NativeSocket s, const Piece* pieces, int count, std::string& error);
// Calls `ready` once a connection waits on `acceptor` to be accepted without blocking (or with
// the error that ended the wait).
void AsyncWaitAcceptable(net::ip::tcp::acceptor& acceptor,
                         std::function<void(const boost::system::error_code&)> ready);
// Keep-alive probes after `idle` seconds, every `interval` seconds, `count` of them; and the
// socket's send buffer.
void TuneSocket(NativeSocket s, int idle, int interval, int count, int send_buffer);

// Gives the pages the allocator holds free back to the system, so that resident memory falls
// after a cut (glibc keeps them otherwise); nothing where the allocator does so itself.
void GiveBackFreeMemory();
// Blocks of 32 KiB and more get pages of their own, given back to the system once freed: where
// thousands of connections' long frames come and go, glibc's heap otherwise keeps tens of MiB of
// freed holes between the live blocks resident; nothing where the heap does so itself.
void TuneAllocator();

// ---- The operator's control channel ----
// A Unix domain socket on POSIX, only for the server's user; on Windows a named pipe made from
// the same path, open only to the user who runs the server and to Administrators.

#ifdef _WIN32
using ControlStream = net::windows::stream_handle;
#else
using ControlStream = net::local::stream_protocol::socket;
#endif

// The channel a server listens on when --control names none: `beside_history` (velserver.sock
// beside the history file) on POSIX; on Windows the pipe of the room's `port`,
// \\.\pipe\velserver-PORT, as pipes have no folders and one port is one room of the computer.
std::string DefaultControlPath(const std::string& beside_history, std::uint16_t port);
// The channel of the room on `port` (the digits `ctl --room` was given).
std::string RoomControlPath(const std::string& port);
// Where `ctl` sends its command when told neither --control nor --room: to the server started
// without options, its room on `usual_port`.
std::string UsualControlPath(std::uint16_t usual_port);

class ControlAcceptor {
 public:
  explicit ControlAcceptor(net::io_context& io);
  ~ControlAcceptor();
  ControlAcceptor(const ControlAcceptor&) = delete;
  ControlAcceptor& operator=(const ControlAcceptor&) = delete;

  // Serves the channel of `path`. A stale socket file left there is replaced; a live one
  // (another server) or any other file is not, nor a directory another user could put his own
  // socket into. False, with the reason in `error`, when that fails.
  bool Listen(const std::string& path, int backlog, std::string& error);
  // The next operator's connection into `stream`.
  void AsyncAccept(ControlStream& stream, std::function<void(const boost::system::error_code&)> done);
  // Stops accepting and removes what Listen made.
  void Close();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The client's side: sends `line` to the server at `path` and reads its answer until the server
// closes (at most `max_answer` bytes, within `timeout`). Only a server of this user, of root or
// of an administrator is told anything. False with the reason in `error` when that fails.
bool ControlRequest(const std::string& path, std::string_view line, std::chrono::milliseconds timeout,
                    std::size_t max_answer, std::string& answer, std::string& error);

// Files are C runtime descriptors on every system, so that the append guarantees of
// store/file_io hold for the history everywhere.
enum class Opened { kOk, kMissing, kLink, kFailed };
struct OpenedFile {
  int fd = -1;
  Opened how = Opened::kFailed;
  std::string error;  // why not, when not kOk
};

// An existing file to read. Never through a symbolic link (or another redirection of the
// system) at the end of `path`: another user could point it at the server's own files.
OpenedFile OpenForReading(const std::string& path);
// A file to append to, created when missing, with read access when the file allows it; never
// through a link at the end of `path`.
OpenedFile OpenForAppending(const std::string& path);
// The size of the open file, -1 when it is not a regular file.
std::int64_t RegularFileSize(int fd);
// Up to `n` bytes from `at` on; how many were read.
std::size_t ReadAt(int fd, char* to, std::size_t n, std::int64_t at);
// The file's bytes on the disk.
bool SyncData(int fd);
void CloseFile(int fd);
// Renames `from` to `to`, replacing `to`; never follows a link.
bool RenameOver(const std::string& from, const std::string& to);
// Whether a file (or link) is at `path`.
bool Exists(const std::string& path);

// ---- Secrets (the teacher's key, sessions) ----

// `n` bytes from the system's cryptographic generator; false when it fails.
bool SecureRandom(unsigned char* to, std::size_t n);
// Writes `bytes` to `path` readable and writable only by the server's user (a temporary file
// beside it, then renamed over it). False with the reason in `error`.
bool WritePrivateFile(const std::string& path, std::string_view bytes, std::string& error);
// A small private file (at most kMaxPrivateFile bytes), never through a link. kOk with its bytes;
// `was_open`: others could read it (the server has made it private since).
inline constexpr std::size_t kMaxPrivateFile = 4096;
Opened ReadPrivateFile(const std::string& path, std::string& bytes, bool& was_open,
                       std::string& error);

}  // namespace vel::relay::platform
