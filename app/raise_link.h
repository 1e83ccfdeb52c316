#pragma once
// A second start brings the running copy up: the running copy listens on a local socket named
// after its program directory, and a copy refused at the start (one copy per directory) asks it
// there to restore, raise and focus its window before it ends.
//
// The socket is a plain Unix-domain one under a QSocketNotifier, in the user's runtime directory
// (or the temporary directory, made readable by its owner only), and only a process of the same
// user is answered: no network library is loaded for it at every start.

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <string>

class QSocketNotifier;

namespace vel {

// The socket's path for a program directory (UTF-8 path): the same directory gives the same
// path, for this user only.
QString RaiseLinkName(const std::string& program_directory);

class RaiseListener : public QObject {
 public:
  // Starts listening; `raise` runs for each request.
  RaiseListener(const std::string& program_directory, std::function<void()> raise);
  ~RaiseListener() override;
  RaiseListener(const RaiseListener&) = delete;
  RaiseListener& operator=(const RaiseListener&) = delete;

 private:
  void Accept();
  void Read(int peer);
  void Drop(int peer);

  struct Peer;
  int fd_ = -1;
  std::string path_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::map<int, std::unique_ptr<Peer>> peers_;
  std::function<void()> raise_;
};

// Asks the copy running in `program_directory` to come up; true when it confirmed, within
// `timeout_ms`.
bool AskRunningCopyToRaise(const std::string& program_directory, int timeout_ms = 3000);

}  // namespace vel
