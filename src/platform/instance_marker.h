#pragma once
// Tells whether another copy runs from the same program directory. Real implementation:
// app/qt_instance_marker (an advisory lock on a file in the program directory, dropped by the
// system whenever the process ends).

namespace vel {

class InstanceMarker {
 public:
  virtual ~InstanceMarker() = default;
  // Takes the marker for this copy when it is free; true when another live copy holds it.
  virtual bool AnotherCopyRunning() = 0;
  // Gives the marker up once this copy has saved for the last time, so a copy started while this
  // one is still on its way out is not refused.
  virtual void Release() = 0;
};

}  // namespace vel
