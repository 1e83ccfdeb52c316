#pragma once
// Tells whether another copy runs from the same program directory. Real implementation:
// app/qt_instance_marker (QLockFile in the program directory).

namespace vel {

class InstanceMarker {
 public:
  virtual ~InstanceMarker() = default;
  // Takes the marker for this copy when it is free; true when another live copy holds it.
  virtual bool AnotherCopyRunning() = 0;
};

}  // namespace vel
