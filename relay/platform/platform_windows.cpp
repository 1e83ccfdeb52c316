// The platform layer on Windows (10 and later; cross-built with MinGW-w64, tested under Wine).

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <bcrypt.h>
#include <iphlpapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <mutex>
#include <thread>

#include "platform/platform.h"

namespace vel::relay::platform {

namespace {

// Converts UTF-8 to UTF-16 in two calls: the first, with no buffer, returns the length in wide
// characters, and the second fills a string of exactly that length. The sizes are passed
// explicitly, so the input need not end in a null and the result holds no terminator. If the first
// call fails it returns 0, and the result is an empty string.
std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// The reverse of Wide, with the same two calls: one to measure the length and one to fill, with no
// terminator in the result.
std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                      0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr,
                        nullptr);
  return out;
}

// The system's words for an error code, in UTF-8 without the line break it ends with.
std::string ErrorText(DWORD code) {
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call stores a pointer to a buffer it allocated itself
  // in text, hence the cast of &text and the LocalFree below. FORMAT_MESSAGE_IGNORE_INSERTS leaves
  // placeholders such as %1 as they are, because no arguments are given.
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring words = n > 0 && text != nullptr ? std::wstring(text, n) : L"";
  if (text != nullptr) ::LocalFree(text);
  // Trailing CR, LF and spaces go, e.g. "Access is denied.\r\n" becomes "Access is denied.".
  while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' || words.back() == L' ')) {
    words.pop_back();
  }
  // When the system has no words for the code, the result is a fixed word followed by the code in
  // decimal, so callers always get a non-empty text.
  return words.empty() ? "ошибка " + std::to_string(code) : Utf8(words);
}

// A missing file and a missing directory along the path both map to kMissing, so callers can tell
// an absent file from a real failure; every other code maps to kFailed.
OpenedFile Failed(DWORD code) {
  OpenedFile f;
  f.how = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? Opened::kMissing : Opened::kFailed;
  f.error = ErrorText(code);
  return f;
}

// A file handle as a C runtime descriptor, in binary mode; a link (a reparse point: a symbolic
// link or a junction) is refused.
OpenedFile Descriptor(HANDLE h, int flags) {
  // Callers open with FILE_FLAG_OPEN_REPARSE_POINT, so h refers to the link itself and not its
  // target, which is why the attribute shows up here. If the information cannot be read, the check
  // is skipped and the handle goes on as an ordinary file.
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(h, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    ::CloseHandle(h);
    OpenedFile f;
    f.how = Opened::kLink;
    f.error = "символическая ссылка";
    return f;
  }
  // From here on the C runtime owns h and _close closes it, so CloseHandle is needed only when the
  // conversion fails. _O_BINARY turns off CR/LF translation.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(h);
    // The failed conversion leaves no system code to report, so it is reported as too many open
    // files.
    return Failed(ERROR_TOO_MANY_OPEN_FILES);
  }
  return {fd, Opened::kOk, {}};
}

// Other handles may read, write, delete or rename the file while this one is open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The handle still belongs to the C runtime descriptor, so it must be closed through CloseFile and
// never directly.
HANDLE Handle(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

}  // namespace

// OPEN_EXISTING makes a missing file fail with ERROR_FILE_NOT_FOUND, which Failed turns into
// kMissing.
OpenedFile OpenForReading(const std::string& path) {
  const HANDLE h = ::CreateFileW(Wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Failed(::GetLastError());
  return Descriptor(h, _O_RDONLY);
}

OpenedFile OpenForAppending(const std::string& path) {
  const std::wstring wide = Wide(path);
  constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  // OPEN_ALWAYS creates the file when it does not exist. Read access is asked for first.
  HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                           kFlags, nullptr);
  // The open is retried write-only when read access is denied, so a file the user may write but
  // not read can still be appended to.
  if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
    h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS, kFlags, nullptr);
  }
  if (h == INVALID_HANDLE_VALUE) return Failed(::GetLastError());
  // the C runtime goes to the end of the file before each write, as O_APPEND does
  return Descriptor(h, _O_APPEND);
}

// Returns -1 for anything that is not a disk file, such as a pipe or a console, and for a
// directory; otherwise returns the size in bytes. If the attributes cannot be read, the directory
// check is skipped.
std::int64_t RegularFileSize(int fd) {
  const HANDLE h = Handle(fd);
  LARGE_INTEGER size{};
  if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileSizeEx(h, &size)) return -1;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return -1;
  }
  return size.QuadPart;
}

// Reads at an absolute offset, passed through OVERLAPPED, so no shared seek position is needed.
// The loop continues after short reads and stops at end of file (read == 0) or on any error. The
// count returned is all the caller learns: end of file and an error look the same.
std::size_t ReadAt(int fd, char* to, std::size_t n, std::int64_t at) {
  const HANDLE h = Handle(fd);
  std::size_t got = 0;
  while (got < n) {
    OVERLAPPED where{};
    // The 64-bit offset is split into two 32-bit halves; e.g. 5 GiB, which is 0x140000000, gives
    // Offset 0x40000000 and OffsetHigh 1.
    const std::uint64_t offset = static_cast<std::uint64_t>(at) + got;
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    // Each request is capped at 1 GiB so it fits a DWORD; e.g. reading 3 GiB takes at least three
    // calls.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - got, 1u << 30));
    if (!::ReadFile(h, to + got, want, &read, &where) || read == 0) break;
    got += read;
  }
  return got;
}

// FlushFileBuffers writes both data and metadata; the result is true on success.
bool SyncData(int fd) { return ::FlushFileBuffers(Handle(fd)) != 0; }

// Closing the descriptor also closes the system handle it owns.
void CloseFile(int fd) { ::_close(fd); }

// MOVEFILE_REPLACE_EXISTING replaces an existing target. Without MOVEFILE_COPY_ALLOWED the move
// cannot cross volumes.
bool RenameOver(const std::string& from, const std::string& to) {
  return ::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

// Any path whose attributes can be read counts, directories included. A failure for any reason,
// access denied among them, reads as absent.
bool Exists(const std::string& path) {
  return ::GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// ---- The program ----

std::vector<std::string> Arguments(int argc, char** argv) {
  int n = 0;
  // The wide command line is split by the system's own rules and each argument is converted to
  // UTF-8, with the program name first as in argv. The argv given by the C runtime is used only
  // when that split fails.
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(Utf8(wide[i]));
  ::LocalFree(wide);
  return out;
}

void PrepareConsole() {
  // the log is UTF-8; the console shows it as such
  ::SetConsoleOutputCP(CP_UTF8);
  // the same bytes as on Linux, into a file or a pipe too: lines end with LF, which the console
  // shows as line ends all the same
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
}

std::string DefaultFilePath(const std::string& name) {
  // GetModuleFileNameW truncates when the buffer is too small and then returns the buffer size, so
  // n < size means the whole path fit. Otherwise the buffer doubles, from 260 up to 33280
  // characters over eight tries.
  std::wstring program(MAX_PATH, L'\0');
  for (int guard = 0; guard < 8; ++guard) {
    const DWORD n = ::GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
    if (n < program.size()) {
      program.resize(n);
      break;
    }
    program.resize(program.size() * 2);
  }
  // Either separator is accepted, so a path with forward slashes is also cut at its last
  // directory.
  const std::size_t slash = program.find_last_of(L"\\/");
  if (slash != std::wstring::npos) {
    // beside the program when it may write there (not so under Program Files for a pupil)
    const std::wstring dir = program.substr(0, slash);
    // CREATE_NEW with FILE_FLAG_DELETE_ON_CLOSE proves the directory is writable and leaves
    // nothing behind once the handle closes. If a file of that name already exists, creation fails
    // and the directory counts as unwritable.
    const std::wstring probe = dir + L"\\velserver-write-test.tmp";
    const HANDLE h = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      ::CloseHandle(h);
      return Utf8(dir) + "\\" + name;
    }
  }
  // 32768 wide characters is the largest size an environment variable can have.
  std::array<wchar_t, 32768> local{};
  const DWORD n = ::GetEnvironmentVariableW(L"LOCALAPPDATA", local.data(), static_cast<DWORD>(local.size()));
  // n == 0 means the variable is not set. A result of at least the buffer size is the size it
  // would need, so the value did not fit. In both cases the bare name is returned, which is
  // relative to the current directory.
  if (n == 0 || n >= local.size()) return name;
  const std::wstring dir = std::wstring(local.data(), n) + L"\\velserver";
  ::CreateDirectoryW(dir.c_str(), nullptr);
  return Utf8(dir) + "\\" + name;
}

std::vector<std::string> LogFilePaths(const std::string& history) {
  // The history file's directory is kept with its trailing separator; e.g. "C:\data\VelServer.tlk"
  // gives "C:\data\velserver.log", and a bare file name gives "velserver.log" in the current
  // directory.
  const std::size_t slash = history.find_last_of(kPathSeparators);
  std::vector<std::string> paths{
      (slash == std::string::npos ? std::string() : history.substr(0, slash + 1)) + "velserver.log"};
  const std::string usual = DefaultFilePath("velserver.log");
  // The fallback is added only when it differs from the first candidate, so the list has one or
  // two entries.
  if (usual != paths.front()) paths.push_back(usual);
  return paths;
}

// The help and message texts for this platform. They describe what the code here does: where
// history and log files go, how control pipe names are formed, and how the server is stopped.
const SystemTexts kSystemTexts = {
    .history_default =
        "  --history ФАЙЛ   файл истории разговора (по умолчанию VelServer.tlk рядом с\n"
        "                   velserver.exe, если туда можно писать, а иначе в папке\n"
        "                   %LOCALAPPDATA%\\velserver; символическая ссылка не принимается);\n",
    .control_option =
        "  --control ПУТЬ   канал управления для команд оператора (velserver ctl): именованный\n"
        "                   канал, по умолчанию \\\\.\\pipe\\velserver-ПОРТ (ПОРТ — порт комнаты);\n"
        "                   имя \\\\.\\pipe\\… берётся как есть, другой ПУТЬ даёт канал\n"
        "                   \\\\.\\pipe\\velserver-ПУТЬ; канал открыт только пользователю сервера,\n"
        "                   администраторам и системе, и не по сети; off — без управления\n",
    .control_needs_path = "после --control нужен путь канала управления или off",
    .log_goes_to =
        "Журнал (подключения, отключения, нарушители, команды оператора) идёт в окно сервера и в\n"
        "файл velserver.log рядом с файлом истории, а если туда писать нельзя — рядом с\n"
        "velserver.exe или в %LOCALAPPDATA%\\velserver (в UTF-8; достигнув 16 МиБ, он становится\n"
        "velserver.log.1, прежний velserver.log.1 удаляется); там же и причина, по которой сервер\n"
        "не запустился;\n",
    .stopping =
        "Остановка: Ctrl+C, Ctrl+Break или закрытие окна сервера; история при этом записывается\n"
        "полностью.\n",
    .operators =
        "Оператор управляет комнатой командой velserver ctl (тем же пользователем, что и сервер,\n"
        "или администратором). Участник — это #номер или имя (регистр и пробелы по краям не\n"
        "важны).\n",
    .ctl_channel =
        "--control ПУТЬ указывает канал управления, тот же, что у сервера; --room ПОРТ — канал\n"
        "комнаты на этом порту (\\\\.\\pipe\\velserver-ПОРТ); без них — канал сервера на порту\n"
        "3018 без --control. Код выхода 0 — команда выполнена, 1 — нет.\n",
};

// Sockets are not C runtime descriptors on Windows: the room is bounded by kMaxConnections alone.
std::size_t RaiseDescriptorLimit() { return 1u << 20; }

// Shared by the console handler's thread and the io_context's thread. io and stop are set once,
// before the handler is registered; mutex guards asked and done.
struct StopRequests::State {
  net::io_context* io = nullptr;
  std::function<void(const std::string&)> stop;
  std::mutex mutex;
  std::condition_variable stopped;
  // Set by the first console event, so stop is posted only once; later events only wait.
  bool asked = false;
  // Set on the io_context's thread after stop returns; the handler waits on stopped for it.
  bool done = false;
};

namespace {

std::shared_ptr<StopRequests::State> g_stop;  // the console handler's: it runs on a thread of its own
// Guards only g_stop. The handler copies the shared pointer under it, so the state stays alive
// even if the destructor resets g_stop at the same moment.
std::mutex g_stop_mutex;

// Returning FALSE when no StopRequests exists passes the event on to the next handler in the
// chain.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  std::shared_ptr<StopRequests::State> state;
  {
    const std::lock_guard lock(g_stop_mutex);
    state = g_stop;
  }
  if (!state) return FALSE;
  // Any other event, such as log-off or shutdown, gets the session-ending text.
  const char* why = event == CTRL_C_EVENT       ? "нажато Ctrl+C"
                    : event == CTRL_BREAK_EVENT ? "нажато Ctrl+Break"
                    : event == CTRL_CLOSE_EVENT ? "окно консоли закрыто"
                                                : "Windows завершает сеанс";
  std::unique_lock lock(state->mutex);
  if (!state->asked) {
    state->asked = true;
    // stop runs on the io_context's thread and not on this one, so it does not race the room's own
    // handlers. The captured pointer keeps the state alive until the lambda has run.
    net::post(*state->io, [state, text = std::string(why)] {
      state->stop(text);
      const std::lock_guard done_lock(state->mutex);
      state->done = true;
      state->stopped.notify_all();
    });
  }
  // Windows ends the process when this returns after a closed window: not before the last write
  state->stopped.wait_for(lock, std::chrono::seconds(20), [&] { return state->done; });
  // TRUE marks the event as handled. If stop has not finished within 20 seconds, the handler
  // returns anyway.
  return TRUE;
}

}  // namespace

// The state is filled before it is published in g_stop and before the handler is registered, so
// the handler never sees half of it.
StopRequests::StopRequests(net::io_context& io, std::function<void(const std::string& why)> stop)
    : state_(std::make_shared<State>()) {
  state_->io = &io;
  state_->stop = std::move(stop);
  {
    const std::lock_guard lock(g_stop_mutex);
    g_stop = state_;
  }
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

// g_stop is cleared only when it still points to this object's state, so a newer StopRequests
// stays hooked. The handler stays registered and returns FALSE from then on.
StopRequests::~StopRequests() {
  const std::lock_guard lock(g_stop_mutex);
  if (g_stop == state_) g_stop.reset();
}

// ---- Addresses ----

std::vector<net::ip::address> InterfaceAddresses() {
  std::vector<net::ip::address> out;
  // GetAdaptersAddresses writes the size it needs into size when the buffer is too small. The call
  // is repeated up to four times because the adapter list can grow between calls.
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    result = ::GetAdaptersAddresses(AF_UNSPEC,
                                    GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                    nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  // Any failure, including a buffer still too small after four tries, gives an empty list.
  if (result != NO_ERROR) return out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr; a = a->Next) {
    if (a->OperStatus != IfOperStatusUp) continue;
    for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      if (sa == nullptr) continue;
      if (sa->sa_family == AF_INET) {
        sockaddr_in in{};
        // Copying into a properly typed struct avoids reading through a cast pointer of another
        // type.
        std::memcpy(&in, sa, sizeof in);
        // s_addr is in network byte order; address_v4 takes the number in host order, hence ntohl.
        out.push_back(net::ip::address_v4(ntohl(in.sin_addr.s_addr)));
      } else if (sa->sa_family == AF_INET6) {
        sockaddr_in6 in{};
        std::memcpy(&in, sa, sizeof in);
        net::ip::address_v6::bytes_type bytes{};
        // Only the 16 address bytes are kept; the scope id is dropped.
        std::memcpy(bytes.data(), &in.sin6_addr, bytes.size());
        out.push_back(net::ip::address_v6(bytes));
      }
    }
  }
  return out;
}

std::string SystemHostName() {
  std::array<wchar_t, 256> name{};
  DWORD n = static_cast<DWORD>(name.size());
  // n goes in as the buffer size and comes back as the name's length without the terminator. Any
  // failure gives an empty name.
  if (!::GetComputerNameExW(ComputerNameDnsHostname, name.data(), &n)) return {};
  return Utf8(std::wstring_view(name.data(), n));
}

// ---- The room's sockets ----

std::ptrdiff_t Receive(NativeSocket s, char* to, std::size_t n, std::string& error) {
  // recv takes an int length, so one call asks for at most 1 GiB.
  const int want = static_cast<int>(std::min<std::size_t>(n, 1u << 30));
  const int got = ::recv(s, to, want, 0);
  // 0 means the peer closed the connection.
  if (got >= 0) return got;
  const int code = ::WSAGetLastError();
  // WSAEWOULDBLOCK means a non-blocking socket has nothing yet. -1 with error left empty tells the
  // caller to wait, while any other code fills error.
  if (code != WSAEWOULDBLOCK) error = ErrorText(static_cast<DWORD>(code));
  return -1;
}

std::ptrdiff_t SendPieces(NativeSocket s, const Piece* pieces, int count, std::string& error) {
  std::array<WSABUF, 64> bufs{};
  // At most 64 pieces go out per call and any beyond them are not sent. The caller learns from the
  // byte count how far the send got.
  const std::size_t n = std::min(static_cast<std::size_t>(count), bufs.size());
  for (std::size_t i = 0; i < n; ++i) {
    bufs[i].buf = const_cast<char*>(pieces[i].data);
    bufs[i].len = static_cast<ULONG>(pieces[i].size);
  }
  DWORD sent = 0;
  // On a non-blocking socket, sent can be less than the pieces' total; it is returned as is.
  if (::WSASend(s, bufs.data(), static_cast<DWORD>(n), &sent, 0, nullptr, nullptr) == 0) {
    return static_cast<std::ptrdiff_t>(sent);
  }
  const int code = ::WSAGetLastError();
  if (code != WSAEWOULDBLOCK) error = ErrorText(static_cast<DWORD>(code));
  return -1;
}

// Boost.Asio waits for a stream socket to be readable with a zero-byte receive, which a listening
// socket fails at once: the wait is the system's accept event instead.
void AsyncWaitAcceptable(net::ip::tcp::acceptor& acceptor,
                         std::function<void(const boost::system::error_code&)> ready) {
  const NativeSocket s = acceptor.native_handle();
  const WSAEVENT event = ::WSACreateEvent();
  // Failures are posted, never handed to ready inside this call, so the caller's code does not run
  // inside AsyncWaitAcceptable.
  if (event == WSA_INVALID_EVENT || ::WSAEventSelect(s, event, FD_ACCEPT) != 0) {
    const boost::system::error_code ec(::WSAGetLastError(), boost::system::system_category());
    if (event != WSA_INVALID_EVENT) ::WSACloseEvent(event);
    net::post(acceptor.get_executor(), [ready = std::move(ready), ec] { ready(ec); });
    return;
  }
  // The object_handle owns the event and closes it when destroyed. The shared pointer captured in
  // the completion handler keeps it alive until the wait ends.
  auto wait = std::make_shared<net::windows::object_handle>(acceptor.get_executor(), event);
  wait->async_wait([wait, s, ready = std::move(ready)](const boost::system::error_code& ec) {
    ::WSAEventSelect(s, nullptr, 0);  // back to a plain non-blocking socket
    ready(ec);
  });
}

void TuneSocket(NativeSocket s, int idle, int interval, int count, int send_buffer) {
  // Every setsockopt result is ignored: each option is applied where the system supports it and
  // skipped otherwise.
  const DWORD on = 1;
  ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
  // Windows 10 1709 and later take the three as socket options; older ones keep their defaults
  const DWORD values[] = {static_cast<DWORD>(idle), static_cast<DWORD>(interval), static_cast<DWORD>(count)};
  constexpr int kKeepIdle = 3, kKeepInterval = 17, kKeepCount = 16;  // TCP_KEEPIDLE, _KEEPINTVL, _KEEPCNT
  ::setsockopt(s, IPPROTO_TCP, kKeepIdle, reinterpret_cast<const char*>(&values[0]), sizeof(DWORD));
  ::setsockopt(s, IPPROTO_TCP, kKeepInterval, reinterpret_cast<const char*>(&values[1]), sizeof(DWORD));
  ::setsockopt(s, IPPROTO_TCP, kKeepCount, reinterpret_cast<const char*>(&values[2]), sizeof(DWORD));
  ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&send_buffer), sizeof send_buffer);
}

// The Windows heap decommits what it frees by itself.
void GiveBackFreeMemory() {}
void TuneAllocator() {}

// ---- The operator's control channel: a named pipe ----

namespace {

// The prefix of local pipe names, used both to build the default names and to recognise a path
// that already names a pipe.
constexpr std::string_view kPipePrefix = "\\\\.\\pipe\\";

}  // namespace

std::string DefaultControlPath(const std::string& /*beside_history*/, std::uint16_t port) {
  // The history location is not used: there is one pipe per port.
  return RoomControlPath(std::to_string(port));
}

std::string RoomControlPath(const std::string& port) {
  // the number as the server writes it: "03018" is the room on 3018
  std::size_t zeros = 0;
  while (zeros + 1 < port.size() && port[zeros] == '0') ++zeros;
  // Leading zeros are stripped but the last digit is kept, so "000" gives "velserver-0".
  return std::string(kPipePrefix) + "velserver-" + port.substr(zeros);
}

// The same name a server on usual_port takes when it is given no --control.
std::string UsualControlPath(std::uint16_t usual_port) { return RoomControlPath(std::to_string(usual_port)); }

namespace {

// A pipe's own name as it is; for a file's path, the pipe of its full path: one per path, so that
// two rooms of one computer each have their own, and the client finds it by the same path the
// server was given.
std::wstring PipeName(const std::string& path) {
  // The prefix is compared without regard to case. A path equal to the bare prefix is treated as a
  // file path.
  if (path.size() > kPipePrefix.size() &&
      std::equal(kPipePrefix.begin(), kPipePrefix.end(), path.begin(),
                 [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                             std::tolower(static_cast<unsigned char>(b)); })) {
    return Wide(path);
  }
  std::wstring full(MAX_PATH, L'\0');
  const std::wstring wide = Wide(path);
  // When the buffer is too small, GetFullPathNameW returns the size it needs including the
  // terminator, so one retry at n + 1 suffices. On success it returns the length without the
  // terminator. A relative path resolves against the current directory.
  DWORD n = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n >= full.size()) {
    full.resize(n + 1);
    n = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  full.resize(n == 0 ? 0 : n);
  // If the full path cannot be found, the path is used as given.
  if (full.empty()) full = wide;
  // A pipe's name may hold no backslash after its prefix, so backslashes become slashes. Case is
  // folded so that differently cased spellings of one path meet at one pipe; e.g. "C:\Rooms\A.tlk"
  // gives "\\.\pipe\velserver-c:/rooms/a.tlk".
  for (wchar_t& c : full) c = c == L'\\' ? L'/' : static_cast<wchar_t>(std::towlower(c));
  std::wstring name = L"\\\\.\\pipe\\velserver-" + full;
  // A pipe's full name may be at most 256 characters, so two paths whose names agree in their
  // first 256 characters share a pipe.
  if (name.size() > 256) name.resize(256);
  return name;
}

// The user the process runs as, its SID; empty when it cannot be read.
std::vector<unsigned char> TokenUser(HANDLE process) {
  // The first GetTokenInformation call, with no buffer, only reports the size. The SID is copied
  // out because it points into info, which is freed on return.
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  ::GetTokenInformation(token, ::TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> info(size);
  std::vector<unsigned char> sid;
  if (size > 0 && ::GetTokenInformation(token, ::TokenUser, info.data(), size, &size)) {
    const PSID user = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
    sid.assign(static_cast<unsigned char*>(user), static_cast<unsigned char*>(user) + ::GetLengthSid(user));
  }
  ::CloseHandle(token);
  return sid;
}

// Gives the "S-1-…" string form, or empty for an empty SID or a failed conversion.
std::wstring SidText(std::vector<unsigned char>& sid) {
  wchar_t* text = nullptr;
  if (sid.empty() || !::ConvertSidToStringSidW(sid.data(), &text)) return {};
  std::wstring out(text);
  ::LocalFree(text);
  return out;
}

// The server's user, Administrators or the system itself.
bool TrustedServer(std::vector<unsigned char>& sid, std::vector<unsigned char>& mine) {
  // A server whose user could not be read is never accepted.
  if (sid.empty()) return false;
  if (sid == mine) return true;
  const std::wstring text = SidText(sid);
  // The two fixed strings are the SIDs of Administrators and of the system named above; any other
  // user is refused.
  return text == L"S-1-5-32-544" || text == L"S-1-5-18";
}

}  // namespace

// Holds the pipe name and the security attributes built once by Listen and reused for every
// instance the acceptor creates.
struct ControlAcceptor::Impl {
  explicit Impl(net::io_context& i) : io(i) {}
  net::io_context& io;
  std::wstring pipe;
  SECURITY_ATTRIBUTES security{};
  // Allocated by ConvertStringSecurityDescriptorToSecurityDescriptorW and freed in the destructor;
  // security points into it, so it must outlive every Instance call.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  HANDLE first = INVALID_HANDLE_VALUE;  // the instance made by Listen, for the first operator
  bool closed = false;
  std::vector<ControlStream*> waiting;  // instances waiting for an operator, closed at Close

  HANDLE Instance(bool first_instance, DWORD& error) {
    DWORD mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
    // With FILE_FLAG_FIRST_PIPE_INSTANCE, creation fails if the name already exists, which lets
    // Listen notice that another process holds it; later instances omit the flag.
    if (first_instance) mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
    // Overlapped mode lets ConnectNamedPipe complete through the io_context.
    // PIPE_REJECT_REMOTE_CLIENTS keeps the pipe off the network.
    const HANDLE h = ::CreateNamedPipeW(pipe.c_str(), mode,
                                        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                        PIPE_UNLIMITED_INSTANCES, 64 * 1024, 64 * 1024, 0, &security);
    error = h == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
    return h;
  }
};

ControlAcceptor::ControlAcceptor(net::io_context& io) : impl_(std::make_unique<Impl>(io)) {}

// Close runs first so waiting streams end as aborted; only then is the descriptor their instances
// were made with freed.
ControlAcceptor::~ControlAcceptor() {
  Close();
  if (impl_->descriptor != nullptr) ::LocalFree(impl_->descriptor);
}

// Each operator waiting gets a pipe instance of his own: no backlog to set.
bool ControlAcceptor::Listen(const std::string& path, int /*backlog*/, std::string& error) {
  impl_->pipe = PipeName(path);
  // only the server's user and Administrators may open the pipe or make an instance of it
  std::vector<unsigned char> me = TokenUser(::GetCurrentProcess());
  const std::wstring user = SidText(me);
  // D:P makes the access list protected, so nothing is inherited. GA grants full access to the
  // process's user, to Administrators (BA) and to the system (SY); OW stands in when the user's
  // SID cannot be read.
  const std::wstring sddl = L"D:P(A;;GA;;;" + (user.empty() ? std::wstring(L"OW") : user) +
                            L")(A;;GA;;;BA)(A;;GA;;;SY)";
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &impl_->descriptor, nullptr)) {
    error = "не удаётся создать канал управления " + path + ": " + ErrorText(::GetLastError());
    return false;
  }
  impl_->security.nLength = sizeof impl_->security;
  impl_->security.lpSecurityDescriptor = impl_->descriptor;
  impl_->security.bInheritHandle = FALSE;
  DWORD code = 0;
  impl_->first = impl_->Instance(true, code);
  if (impl_->first == INVALID_HANDLE_VALUE) {
    // Both codes mean the name is already taken, by a pipe this user may not open or by one that
    // exists already.
    error = code == ERROR_ACCESS_DENIED || code == ERROR_PIPE_BUSY
                ? "на " + path + " уже отвечает другой сервер"
                : "не удаётся создать канал управления " + path + ": " + ErrorText(code);
    return false;
  }
  return true;
}

void ControlAcceptor::AsyncAccept(ControlStream& stream,
                                  std::function<void(const boost::system::error_code&)> done) {
  Impl& impl = *impl_;
  DWORD code = 0;
  // The first accept takes the instance Listen made; every later one creates a fresh instance, so
  // each waiting operator has one of his own.
  HANDLE h = impl.first;
  impl.first = INVALID_HANDLE_VALUE;
  if (h == INVALID_HANDLE_VALUE) h = impl.Instance(false, code);
  // After Close, or when an instance cannot be made, the outcome is posted and never delivered
  // inside this call.
  if (impl.closed || h == INVALID_HANDLE_VALUE) {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    const boost::system::error_code ec =
        impl.closed ? boost::system::error_code(net::error::operation_aborted)
                    : boost::system::error_code(static_cast<int>(code), boost::system::system_category());
    net::post(impl.io, [done = std::move(done), ec] { done(ec); });
    return;
  }
  boost::system::error_code ec;
  // On success the stream owns h and closes it; on failure h is closed here.
  stream.assign(h, ec);
  if (ec) {
    ::CloseHandle(h);
    net::post(impl.io, [done = std::move(done), ec] { done(ec); });
    return;
  }
  // Registered so that Close can find and close the stream while it waits.
  impl.waiting.push_back(&stream);
  // The handler runs on the io_context when the connect ends. release() hands the OVERLAPPED to
  // the pending I/O, and complete() posts the handler for outcomes known at once.
  net::windows::overlapped_ptr pending(
      impl.io, [this, &stream, done = std::move(done)](const boost::system::error_code& e, std::size_t) {
        // The stream leaves waiting before done runs.
        std::erase(impl_->waiting, &stream);
        done(e);
      });
  // On an overlapped handle a connect usually returns FALSE with ERROR_IO_PENDING.
  if (::ConnectNamedPipe(h, pending.get())) {
    pending.complete(boost::system::error_code(), 0);
    return;
  }
  code = ::GetLastError();
  if (code == ERROR_IO_PENDING) {
    pending.release();
  } else if (code == ERROR_PIPE_CONNECTED) {  // the operator came before the wait
    pending.complete(boost::system::error_code(), 0);
  } else {
    pending.complete(boost::system::error_code(static_cast<int>(code), boost::system::system_category()), 0);
  }
}

void ControlAcceptor::Close() {
  Impl& impl = *impl_;
  // A second Close does nothing.
  if (impl.closed) return;
  impl.closed = true;
  if (impl.first != INVALID_HANDLE_VALUE) ::CloseHandle(impl.first);
  impl.first = INVALID_HANDLE_VALUE;
  // A copy is walked because each completion handler erases its stream from waiting.
  for (ControlStream* stream : std::vector<ControlStream*>(impl.waiting)) {
    boost::system::error_code ec;
    stream->close(ec);  // the wait ends as aborted
  }
}

bool ControlRequest(const std::string& path, std::string_view line, std::chrono::milliseconds timeout,
                    std::size_t max_answer, std::string& answer, std::string& error) {
  const std::wstring pipe = PipeName(path);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 50; ++attempt) {
    // SECURITY_IDENTIFICATION lets the server learn who the client is but not act as the client.
    h = ::CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    // Only ERROR_PIPE_BUSY is retried: up to 50 tries, each waiting up to 200 ms. The deadline
    // does not bound this loop.
    if (h != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_PIPE_BUSY) break;
    ::WaitNamedPipeW(pipe.c_str(), 200);  // every instance busy: another operator's command
  }
  if (h == INVALID_HANDLE_VALUE) {
    error = "нет сервера на канале управления " + path + ": " + ErrorText(::GetLastError());
    return false;
  }
  // Every failure after the open closes the handle before reporting.
  const auto fail = [&](std::string why) {
    ::CloseHandle(h);
    error = std::move(why);
    return false;
  };
  // Another user could have made the pipe first: the command goes only to a server of this
  // user, of Administrators or of the system.
  ULONG pid = 0;
  std::vector<unsigned char> server;
  // If the server's process or its user cannot be read, server stays empty and TrustedServer
  // refuses it.
  if (::GetNamedPipeServerProcessId(h, &pid)) {
    if (const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {
      server = TokenUser(process);
      ::CloseHandle(process);
    }
  }
  std::vector<unsigned char> me = TokenUser(::GetCurrentProcess());
  if (!TrustedServer(server, me)) {
    const std::wstring who = SidText(server);
    return fail("на " + path + " отвечает программа другого пользователя (" +
                (who.empty() ? std::string("неизвестного") : Utf8(who)) +
                "), а не сервер: команда не отправлена");
  }
  // Partial writes continue from where they stopped; a write of zero bytes counts as failure.
  while (!line.empty()) {
    DWORD wrote = 0;
    if (!::WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr) || wrote == 0) {
      return fail("сервер на " + path + " не принял команду: " + ErrorText(::GetLastError()));
    }
    line.remove_prefix(wrote);
  }
  // the answer, until the server closes; a server that says nothing within the bound is given up
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) return fail("сервер на " + path + " не ответил");
    DWORD ready = 0;
    // PeekNamedPipe fails once the server has closed its end, and that is taken as the end of the
    // answer.
    if (!::PeekNamedPipe(h, nullptr, 0, nullptr, &ready, nullptr)) break;  // closed: all read
    // The pipe is polled every 5 ms instead of read with a blocking call, so the deadline is
    // checked between reads.
    if (ready == 0) {
      ::Sleep(5);
      continue;
    }
    char buf[65536];
    DWORD n = 0;
    if (!::ReadFile(h, buf, std::min<DWORD>(ready, sizeof buf), &n, nullptr) || n == 0) break;
    answer.append(buf, n);
    // Reading stops once the answer is longer than max_answer, by at most one read's worth, and
    // the call still returns true.
    if (answer.size() > max_answer) break;
  }
  ::CloseHandle(h);
  return true;
}

// ---- Secrets ----

bool SecureRandom(unsigned char* to, std::size_t n) {
  // Requests go in chunks of at most 1 MiB so each fits a ULONG. A non-zero status means failure,
  // which can leave the buffer partly filled; n == 0 returns true at once.
  while (n > 0) {
    const ULONG part = static_cast<ULONG>(std::min<std::size_t>(n, 1u << 20));
    if (::BCryptGenRandom(nullptr, to, part, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return false;
    to += part;
    n -= part;
  }
  return true;
}

// Only the server's user, Administrators and the system, as the control pipe.
bool WritePrivateFile(const std::string& path, std::string_view bytes, std::string& error) {
  std::vector<unsigned char> me = TokenUser(::GetCurrentProcess());
  const std::wstring user = SidText(me);
  // The same access list as the control pipe, with FA for full file access.
  const std::wstring sddl = L"D:P(A;;FA;;;" + (user.empty() ? std::wstring(L"OW") : user) +
                            L")(A;;FA;;;BA)(A;;FA;;;SY)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
    error = "не удаётся записать " + path + ": " + ErrorText(::GetLastError());
    return false;
  }
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  // The bytes go to path.new and are renamed over path afterwards, so path holds either its old
  // content or all of the new.
  const std::string temp = path + ".new";
  ::DeleteFileW(Wide(temp).c_str());
  // The access list is applied as the file is created, and the descriptor is freed right after
  // because creation is its only use.
  HANDLE h = ::CreateFileW(Wide(temp).c_str(), GENERIC_WRITE, 0, &security, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  ::LocalFree(descriptor);
  if (h == INVALID_HANDLE_VALUE) {
    error = "не удаётся создать " + temp + ": " + ErrorText(::GetLastError());
    return false;
  }
  DWORD written = 0;
  const bool ok = ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size() && ::FlushFileBuffers(h);
  // The code is saved before CloseHandle, which can change the last error.
  const DWORD code = ::GetLastError();
  ::CloseHandle(h);
  if (!ok || !RenameOver(temp, path)) {
    // After a rename failure the rename's error is reported; otherwise the error saved from the
    // write.
    error = "не удаётся записать " + path + ": " + ErrorText(ok ? ::GetLastError() : code);
    ::DeleteFileW(Wide(temp).c_str());
    return false;
  }
  return true;
}

// The file's own access list decides who reads it; written by WritePrivateFile it is private.
Opened ReadPrivateFile(const std::string& path, std::string& bytes, bool& was_open,
                       std::string& error) {
  was_open = false;
  // A missing file comes back as kMissing and a link as kLink, each with its text in error.
  OpenedFile f = OpenForReading(path);
  if (f.how != Opened::kOk) {
    error = f.error;
    return f.how;
  }
  const std::int64_t size = RegularFileSize(f.fd);
  // Anything that is not a regular file, or is larger than kMaxPrivateFile, is refused before
  // reading.
  if (size < 0 || size > static_cast<std::int64_t>(kMaxPrivateFile)) {
    error = "это не небольшой обычный файл";
    CloseFile(f.fd);
    return Opened::kFailed;
  }
  bytes.resize(kMaxPrivateFile);
  // The string is sized to the cap and then cut to what was read, so a file that grew after its
  // size was checked still yields at most kMaxPrivateFile bytes.
  bytes.resize(ReadAt(f.fd, bytes.data(), bytes.size(), 0));
  CloseFile(f.fd);
  return Opened::kOk;
}

}  // namespace vel::relay::platform
