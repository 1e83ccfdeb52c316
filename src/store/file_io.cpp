#include "store/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

namespace vel {

namespace {

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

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
    if (line.size() < kMaxLineBytes + 1) line.push_back(static_cast<char>(c));
  }
  if (!any) return false;
  // the CR of a CR LF ending (or of a file cut right after it)
  if (!line.empty() && line.back() == '\r' && line.size() <= kMaxLineBytes) line.pop_back();
  if (line.size() > kMaxLineBytes) line.resize(kMaxLineBytes);
  return true;
}

bool WriteFileAtomically(const std::string& path, std::string_view data) {
  static std::atomic<unsigned> counter{0};
  const std::string temp = path + ".tmp" + std::to_string(::getpid()) + "-" +
                           std::to_string(counter.fetch_add(1));
  // keep the permissions an existing file has; a new file gets the usual ones
  mode_t mode = 0666;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok && S_ISREG(st.st_mode)) ::fchmodat(AT_FDCWD, temp.c_str(), mode, 0);
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

bool AppendToFile(const std::string& path, std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool ok = WriteAll(fd, data);
  return (::close(fd) == 0) && ok;
}

}  // namespace vel
