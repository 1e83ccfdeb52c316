#include "qt_instance_marker.h"

#include <QDir>
#include <QString>

namespace vel {

QtInstanceMarker::QtInstanceMarker(const std::string& program_directory)
    : lock_(QDir(QString::fromStdString(program_directory))
                .filePath(QStringLiteral(".chatwick.lock"))) {
  lock_.setStaleLockTime(0);  // only a dead owner's lock is broken, never one merely old
}

bool QtInstanceMarker::AnotherCopyRunning() {
  if (lock_.isLocked()) return false;  // ours already
  if (lock_.tryLock(0)) return false;
  // A directory we cannot write to is no sign of another copy: run unmarked.
  return lock_.error() == QLockFile::LockFailedError;
}

}  // namespace vel
