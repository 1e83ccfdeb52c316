#pragma once
// QtInstanceMarker: one running copy per program directory, marked by a lock file there
// (".chatwick.lock"). Only the lock of a copy that died is broken; a directory the program may not
// write to counts as no other copy.

#include <QLockFile>

#include <string>

#include "platform/instance_marker.h"

namespace vel {

class QtInstanceMarker : public InstanceMarker {
 public:
  // `program_directory` is a UTF-8 path.
  explicit QtInstanceMarker(const std::string& program_directory);
  bool AnotherCopyRunning() override;

 private:
  QLockFile lock_;
};

}  // namespace vel
