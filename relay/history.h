#pragma once
// The server's conversation: the public lines relayed so far, kept in memory for "Send:GiveAll"
// and appended to the history file as they happen.
//
// History file: Windows-1251 text, one entry per public line, each ended by CR LF:
//   time (H:mm:ss, no leading zero in the hour) + blank + date (dd.MM.yyyy) + blank + line
// as the client's own history files are. The line is written exactly as it was received; a line
// that itself holds CR LF therefore reads back as two lines, and so does it on the clients. The
// file is only appended to. At start its last part (the same bound as the conversation kept in
// memory) is read back, each entry without its time and date, so the full text survives a
// restart.

#include <cstddef>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

namespace vel::relay {

// "14:05:09 06.12.2026" for the given local time.
std::string HistoryStamp(const std::tm& local);

// The line of a history entry: without "H:mm:ss dd.MM.yyyy " when it starts with that, else as
// it is (a continuation of a line that held CR LF).
std::string_view WithoutHistoryStamp(std::string_view entry);

class History {
 public:
  // `keep_bytes` bounds the conversation kept in memory and the part of the file read at start.
  History(std::string path, std::size_t keep_bytes);
  ~History();
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  // Reads the end of the file into the conversation and opens it for appending. False when the
  // file cannot be opened for appending: the conversation then lives in memory only.
  bool Open();

  // Adds a public line to the conversation and to the entries waiting for Flush.
  void AddLine(std::string_view line, std::string_view stamp);
  // Appends the waiting entries to the file in one write. False when that failed (the entries
  // are then lost for the file; the conversation keeps them).
  bool Flush();
  // Flush, then make the file durable.
  bool Sync();

  // The full text frame, terminator included: "UnSend:AllText" + CR LF + the lines joined by
  // CR LF. Built once per change of the conversation and shared among the connections asking.
  std::shared_ptr<const std::string> FullTextFrame();

  const std::string& path() const { return path_; }
  std::size_t line_count() const { return lines_.size(); }
  bool writable() const { return fd_ >= 0; }

 private:
  void Keep(std::string line);

  std::string path_;
  std::size_t keep_bytes_;
  int fd_ = -1;
  std::deque<std::string> lines_;
  std::size_t bytes_ = 0;  // of lines_, counting a CR LF after each
  std::string waiting_;    // entries not yet written
  std::shared_ptr<const std::string> full_text_;
};

}  // namespace vel::relay
