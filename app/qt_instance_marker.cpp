#include "qt_instance_marker.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vel {

QtInstanceMarker::QtInstanceMarker(const std::string& program_directory)
    : path_(program_directory + "/.chatwick.lock") {}

QtInstanceMarker::~QtInstanceMarker() { Release(); }

bool QtInstanceMarker::AnotherCopyRunning() {
  if (fd_ >= 0) return false;  // ours already
  // close-on-exec: a program started by this copy (a sound player) must not keep the lock alive
  bool writable = true;
  int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    writable = false;
    fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  }
  if (fd < 0) return false;  // nowhere to mark: run unmarked
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    return held;  // a file system without locks is no sign of another copy either
  }
  fd_ = fd;
  if (writable) {
    // The file's text is for people only: the number of the process that holds it.
    const std::string text = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd_, 0) == 0) {
      [[maybe_unused]] const ssize_t n = ::pwrite(fd_, text.data(), text.size(), 0);
    }
  }
  return false;
}

void QtInstanceMarker::Release() {
  if (fd_ < 0) return;
  ::close(fd_);  // drops the lock; the file stays, harmless to the next start
  fd_ = -1;
}

}  // namespace vel
