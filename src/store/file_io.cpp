#ifdef _WIN32
#define _FILE_OFFSET_BITS 64  // the C runtime's sizes and offsets past 2 GB, as on Linux
#endif

#include "store/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef _WIN32
// The relay server's Windows build links this file: the few POSIX calls it makes, from the C
// runtime and Win32.
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
// descriptors not inherited, and binary: the program writes its own CR LF
#define O_CLOEXEC (_O_NOINHERIT | _O_BINARY)
#endif

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string>

namespace vel {

namespace {

#ifdef _WIN32
ssize_t pread(int fd, void* to, std::size_t n, off_t at) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(at));
  where.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(at) >> 32);
  DWORD read = 0;
  const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (!::ReadFile(h, to, static_cast<DWORD>(n), &read, &where)) return -1;
  return static_cast<ssize_t>(read);
}

int fsync(int fd) { return ::_commit(fd); }

// Windows' rename does not replace an existing file.
int RenameOver(const char* from, const char* to) {
  return ::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 0 : -1;
}

bool ProcessGone(pid_t pid) {
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return ::GetLastError() == ERROR_INVALID_PARAMETER;
  const bool gone = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return gone;
}
#else
int RenameOver(const char* from, const char* to) { return ::rename(from, to); }
#endif

// Writes all of `data`; on a failure, what got in is counted in `written`.
bool WriteAll(int fd, std::string_view data, std::size_t* written = nullptr) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
    if (written != nullptr) *written += static_cast<std::size_t>(n);
  }
  return true;
}

constexpr std::string_view kTemporaryMark = ".tmp";

// The pid in a temporary name "<name>.tmp<pid>-<counter>" left by WriteFileAtomically, or 0 when
// `entry` is no such name of `name`.
pid_t TemporaryFileOwner(std::string_view entry, std::string_view name) {
  if (entry.size() <= name.size() + kTemporaryMark.size() || entry.substr(0, name.size()) != name) {
    return 0;
  }
  entry.remove_prefix(name.size());
  if (entry.substr(0, kTemporaryMark.size()) != kTemporaryMark) return 0;
  entry.remove_prefix(kTemporaryMark.size());
  const std::size_t dash = entry.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == entry.size()) return 0;
  const auto digits = [](std::string_view s) {
    return s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!digits(entry.substr(0, dash)) || !digits(entry.substr(dash + 1))) return 0;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(entry.data(), entry.data() + dash, pid);
  if (error != std::errc() || end != entry.data() + dash || pid <= 0) return 0;
  return pid;
}

#ifndef _WIN32
bool ProcessGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }
#endif

}  // namespace

std::string ProgramFilePath(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

LineReader::LineReader(const std::string& path) {
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ != nullptr) {
    struct stat st {};
    // a directory opens on this platform but reads nothing useful
    if (::fstat(::fileno(file_), &st) != 0 || S_ISDIR(st.st_mode)) {
      std::fclose(file_);
      file_ = nullptr;
    }
  }
}

LineReader::~LineReader() {
  if (file_ != nullptr) std::fclose(file_);
}

bool LineReader::Next(std::string& line) {
  line.clear();
  if (file_ == nullptr) return false;
  bool any = false;
  int c;
  while ((c = std::getc(file_)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (c == '\r') {
      // CR LF is one ending, a CR alone another
      const int next = std::getc(file_);
      if (next != '\n' && next != EOF) std::ungetc(next, file_);
      break;
    }
    if (line.size() < kMaxLineBytes) line.push_back(static_cast<char>(c));
  }
  return any;
}

bool WriteFileAtomically(const std::string& path, std::string_view data) {
  static std::atomic<unsigned> counter{0};
  // keep the permissions an existing file has; a new file gets the usual ones
  mode_t mode = 0666;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  std::string temp;
  int fd = -1;
  // a name taken by a file that an earlier process of the same pid left behind is passed over
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = path;
    temp += kTemporaryMark;
    temp += std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data) && fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
#ifndef _WIN32
  if (ok && S_ISREG(st.st_mode)) ::fchmodat(AT_FDCWD, temp.c_str(), mode, 0);
#endif
  if (ok) ok = RenameOver(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

bool AppendEntries(int fd, std::string_view data, bool start_on_new_line) {
  if (!start_on_new_line) {
    // a writer that keeps its file open appends many times a second: no look at the file
    // before the write, and on a failure the part that got in is known by its count
    std::size_t written = 0;
    if (WriteAll(fd, data, &written)) return true;
    struct stat after {};
    if (written > 0 && ::fstat(fd, &after) == 0 && S_ISREG(after.st_mode) &&
        after.st_size >= static_cast<off_t>(written)) {
      [[maybe_unused]] const int truncated = ::ftruncate(fd, after.st_size - static_cast<off_t>(written));
    }
    return false;
  }
  struct stat before {};
  const bool regular = ::fstat(fd, &before) == 0 && S_ISREG(before.st_mode);
  // A writer killed in the middle of its write can leave the last line unfinished; the entry
  // starts on a line of its own instead of running into it.
  std::string_view out = data;
  std::string after_cut;
  char last = '\n';
  if (start_on_new_line && regular && before.st_size > 0 &&
      pread(fd, &last, 1, before.st_size - 1) == 1 && last != '\n') {
    after_cut.reserve(data.size() + 2);
    after_cut += last == '\r' ? "\n" : "\r\n";
    after_cut += data;
    out = after_cut;
  }
  const bool ok = WriteAll(fd, out);
  // A full disk (or a size limit) can take the first part of an entry and refuse the rest. Half
  // an entry would run into the next one written once there is room again, so the part that got
  // in is taken back out, unless another writer appended meanwhile.
  struct stat after {};
  if (!ok && regular && ::fstat(fd, &after) == 0 && after.st_size > before.st_size &&
      after.st_size - before.st_size <= static_cast<off_t>(out.size())) {
    [[maybe_unused]] const int truncated = ::ftruncate(fd, before.st_size);
  }
  return ok;
}

bool AppendToFile(const std::string& path, std::string_view data) {
  // read access too, to look at the last byte; a file we may only write is appended to blind
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  const bool readable = fd >= 0;
  if (fd < 0) fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = AppendEntries(fd, data, readable);
  ok = (::close(fd) == 0) && ok;
  return ok;
}

int RemoveStaleTemporaryFiles(const std::string& dir, std::initializer_list<std::string_view> names) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return 0;
  int removed = 0;
  while (const dirent* entry = ::readdir(d)) {
    const std::string_view entry_name = entry->d_name;
    for (std::string_view name : names) {
      const pid_t owner = TemporaryFileOwner(entry_name, name);
      if (owner != 0 && (owner == ::getpid() || ProcessGone(owner)) &&
#ifdef _WIN32
          ::unlink((dir + "/" + entry->d_name).c_str()) == 0) {
#else
          ::unlinkat(::dirfd(d), entry->d_name, 0) == 0) {
#endif
        ++removed;
      }
    }
  }
  ::closedir(d);
  return removed;
}

}  // namespace vel
