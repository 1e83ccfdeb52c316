// The platform layer on Linux and other POSIX systems.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace vel::relay::platform {

namespace {

OpenedFile Failed(int error) {
  OpenedFile f;
  f.how = error == ENOENT ? Opened::kMissing : error == ELOOP ? Opened::kLink : Opened::kFailed;
  f.error = std::strerror(error);
  return f;
}

}  // namespace

OpenedFile OpenForReading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Failed(errno);
  return {fd, Opened::kOk, {}};
}

OpenedFile OpenForAppending(const std::string& path) {
  constexpr int kFlags = O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
  int fd = ::open(path.c_str(), O_RDWR | kFlags, 0666);
  if (fd < 0 && errno != ELOOP) fd = ::open(path.c_str(), O_WRONLY | kFlags, 0666);
  if (fd < 0) return Failed(errno);
  return {fd, Opened::kOk, {}};
}

std::int64_t RegularFileSize(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

std::size_t ReadAt(int fd, char* to, std::size_t n, std::int64_t at) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, to + got, n - got, static_cast<off_t>(at) + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

bool SyncData(int fd) { return ::fdatasync(fd) == 0; }

void CloseFile(int fd) { ::close(fd); }

bool RenameOver(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace vel::relay::platform
