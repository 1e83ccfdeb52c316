#pragma once
// A second start brings the running copy up: the running copy listens on a local socket named
// after its program directory, and a copy refused at the start (one copy per directory) asks it
// there to restore, raise and focus its window before it ends.

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <functional>
#include <string>

namespace vel {

// The socket's name for a program directory (UTF-8 path): the same directory gives the same
// name, for this user only.
QString RaiseLinkName(const std::string& program_directory);

class RaiseListener : public QObject {
 public:
  // Starts listening; `raise` runs for each request.
  RaiseListener(const std::string& program_directory, std::function<void()> raise);
  bool Listening() const { return server_.isListening(); }

 private:
  QLocalServer server_;
  std::function<void()> raise_;
};

// Asks the copy running in `program_directory` to come up; true when it confirmed, within
// `timeout_ms`.
bool AskRunningCopyToRaise(const std::string& program_directory, int timeout_ms = 3000);

}  // namespace vel
