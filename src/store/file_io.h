#pragma once
// How the program touches its files: whole files are replaced atomically, appended files get one
// whole entry per write, and lines are read with bounded memory whatever the file holds.

#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vel {

// A line longer than this keeps only its first kMaxLineBytes bytes; the rest is skipped. No line
// the program writes comes near it.
inline constexpr std::size_t kMaxLineBytes = 1 << 20;

// `dir` + "/" + `name`.
std::string ProgramFilePath(std::string_view dir, std::string_view name);

// Reads a text file line by line. A line ends at CR LF, at LF alone or at CR alone (files from old
// editors end their lines either way); the program itself always writes CR LF.
// A last line without an ending is still a line; a file that ends with its ending has no empty
// line after it.
class LineReader {
 public:
  explicit LineReader(const std::string& path);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  bool is_open() const { return file_ != nullptr; }
  // The next line into `line`; false at the end of the file (or when the file is not open).
  bool Next(std::string& line);

 private:
  std::FILE* file_ = nullptr;
};

// Replaces `path` with `data`: written to a temporary file in the same directory, flushed, then
// renamed over the old file, so a crash or a full disk never leaves a half-written file. On
// failure the old file stays as it was and false is returned.
bool WriteFileAtomically(const std::string& path, std::string_view data);

// Appends `data` to `path` (created when missing) in one write, so an entry is never split by
// another writer. False when the file cannot be opened or written; an entry the disk took only
// part of is removed again, so the file holds whole entries only. A last line left unfinished (by
// a writer killed in the middle of its write) is ended with CR LF first, so the entry still
// starts a line of its own.
bool AppendToFile(const std::string& path, std::string_view data);

// Appends `data` to the open file `fd` (opened with O_APPEND) with the guarantees of
// AppendToFile: whatever part of it the disk took on a failure is taken back out, and with
// `start_on_new_line` a last line left unfinished in the file is ended with CR LF first (this
// needs read access to `fd`; without it the check finds nothing). For a writer that keeps its
// file open; without `start_on_new_line` it is taken to be the file's only writer.
bool AppendEntries(int fd, std::string_view data, bool start_on_new_line);

// Removes from `dir` the temporary files that WriteFileAtomically made for any of `names` in a
// process that no longer runs: a copy killed in the middle of a save leaves its temporary file
// behind, and nothing else would ever remove it. Files of other running processes stay; those
// named with this process's own pid are an earlier process's, so call it before this process
// saves anything. Returns how many were removed.
int RemoveStaleTemporaryFiles(const std::string& dir, std::initializer_list<std::string_view> names);

}  // namespace vel
