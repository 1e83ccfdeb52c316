#pragma once
// QtInstanceMarker: one running copy per program directory, marked by an advisory lock (flock) on
// the file ".chatwick.lock" there. The system drops the lock when the process ends, however it
// ends, so whatever the file holds (nothing, garbage, a copy from another computer, the number of
// a long-dead process) never stops a start: only a copy running right now holds the lock. A
// directory where the file can be neither made nor opened counts as no other copy.

#include <string>

#include "platform/instance_marker.h"

namespace vel {

class QtInstanceMarker : public InstanceMarker {
 public:
  // `program_directory` is a UTF-8 path.
  explicit QtInstanceMarker(const std::string& program_directory);
  ~QtInstanceMarker() override;
  QtInstanceMarker(const QtInstanceMarker&) = delete;
  QtInstanceMarker& operator=(const QtInstanceMarker&) = delete;

  bool AnotherCopyRunning() override;
  void Release() override;

 private:
  std::string path_;
  int fd_ = -1;  // open and locked while this copy holds the marker
};

}  // namespace vel
