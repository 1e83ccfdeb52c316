#pragma once
// The server's conversation: the public lines relayed so far, kept in memory for "Send:GiveAll"
// and appended to the history file as they happen.
//
// History file: Windows-1251 text, one entry per public line, each ended by CR LF:
//   time (H:mm:ss, no leading zero in the hour) + blank + date (dd.MM.yyyy) + blank + line
// as the client's own history files are. The server relays no line with CR or LF in it, so every
// entry is one line (a file written by an older server may hold the second half of a line on a
// line of its own; it is read back as a line). The file is only appended to; past a size it is
// renamed to <name>.1 (replacing the older one) and a new file begun. At start its last part (the
// same bound as the conversation kept in memory, from <name>.1 too when the new file is shorter)
// is read back, each entry without its time and date, so the full text survives a restart.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vel::relay {

// "14:05:09 06.12.2026" for the given local time.
std::string HistoryStamp(const std::tm& local);

// The line of a history entry: without "H:mm:ss dd.MM.yyyy " when it starts with that, else as
// it is (a continuation of a line that held CR LF).
std::string_view WithoutHistoryStamp(std::string_view entry);

// A piece of output that shares the bytes it shows: `view` lies within `*owner`, which no one
// changes inside the view while the piece lives.
struct SharedText {
  std::shared_ptr<const std::string> owner;
  std::string_view view;
};

class History {
 public:
  // `keep_bytes` bounds the conversation kept in memory and the part of the file read at start;
  // a file that reaches `max_file_bytes` is rotated (0: never).
  History(std::string path, std::size_t keep_bytes, std::uint64_t max_file_bytes = 0);
  ~History();
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  // Reads the end of the file into the conversation and opens it for appending. False when the
  // file cannot be opened for appending: the conversation then lives in memory only. A path that
  // is a symbolic link is neither read nor written: false with refusal() saying why.
  bool Open();
  // Why the file was refused (a link), empty when it was not.
  const std::string& refusal() const { return refusal_; }

  // Adds a public line to the conversation and to the entries waiting for Flush.
  void AddLine(std::string_view line, std::string_view stamp);
  // Appends the waiting entries to the file in one write. False when that failed: the entries
  // are then lost for the file (the conversation keeps them), and whatever part of them the disk
  // took is cut off again, so that the file holds whole entries only and the next entry starts a
  // line of its own.
  bool Flush();
  // Flush, then make the file durable.
  bool Sync();

  // The full text frame, terminator included: "UnSend:AllText" + CR LF + the lines joined by
  // CR LF, as pieces. The pieces share the conversation's own memory: any number of full texts
  // taken at any moments cost no copy of the conversation, only the few blocks that the
  // conversation has dropped since and some answer still holds.
  const std::vector<SharedText>& FullText();
  std::size_t FullTextSize() const;
  // The last `n` lines of the conversation (fewer when it holds fewer), oldest first.
  std::vector<std::string> LastLines(std::size_t n) const;

  const std::string& path() const { return path_; }
  // Where the file goes when it reaches its size.
  std::string RotatedPath() const { return path_ + ".1"; }
  std::size_t line_count() const { return lines_.size(); }
  bool writable() const { return fd_ >= 0; }

 private:
  // Lines are kept as CR LF + line in blocks that are only ever appended to within their
  // capacity, so that their bytes never move and a piece handed out stays valid.
  struct Block {
    std::shared_ptr<std::string> bytes;
    std::size_t begin = 0;  // first byte of the first line still kept
  };
  struct Line {
    std::size_t size = 0;  // CR LF included
  };

  // The last `bytes` of a file, never read through a link.
  struct ReadBack {
    std::string text;
    bool cut = false;  // the text starts inside an entry
    bool link = false;
    std::int64_t size = -1;  // of the whole file; -1 when there is none
  };
  static ReadBack ReadTail(const std::string& path, std::size_t bytes);
  void KeepEntries(std::string_view text, bool cut);
  void Keep(std::string_view line);
  void Rotate();

  std::string path_;
  std::string refusal_;
  std::size_t keep_bytes_;
  std::uint64_t max_file_bytes_;
  std::uint64_t file_bytes_ = 0;  // the size of the file being written
  int fd_ = -1;
  bool check_end_ = true;  // the file may end inside an entry (a failed write, a killed server)
  std::deque<Block> blocks_;
  std::deque<Line> lines_;
  std::size_t bytes_ = 0;  // of lines_, counting the CR LF before each
  std::string waiting_;    // entries not yet written
  std::vector<SharedText> full_text_;  // empty: to be built
};

}  // namespace vel::relay
