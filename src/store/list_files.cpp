/*
 * Reads and writes the fixed-slot fast phrase and address files and the black list, one item per
 * line, and appends launch log lines. Loading goes through LineReader, so a missing or short file
 * only ends the loop early. Saving builds the whole text with CR LF after every item and hands it
 * to WriteFileAtomically. Each log line is built whole before one AppendToFile call.
 */
#include "store/list_files.h"

#include <utility>

#include "store/file_io.h"
#include "text/ansi.h"
#include "text/numbers.h"

namespace vel {

namespace {

// The 11 stored slots in file order. Slot 10 is skipped, so the tenth line of the file belongs to
// slot 11.
constexpr int kStoredFastSlots[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12};

}  // namespace

std::string FastPhraseCaption(std::string_view phrase) {
  if (phrase.empty()) return "[Нажмите, чтобы выбрать]"_ansi_string;
  // Sizes are bytes, which are characters in Windows-1251: 33 shows whole, while 34 gives 30 plus
  // "...", 33 characters in all.
  if (phrase.size() >= 34) return std::string(phrase.substr(0, 30)) + "...";
  return std::string(phrase);
}

FastPhrases LoadFastPhrases(const std::string& dir) {
  FastPhrases phrases;
  LineReader reader(ProgramFilePath(dir, kFastFileName));
  std::string line;
  for (int slot : kStoredFastSlots) {
    // A short file leaves the remaining slots empty, since the array starts freshly made.
    if (!reader.Next(line)) break;
    phrases[slot] = line;
  }
  return phrases;
}

bool SaveFastPhrases(const std::string& dir, const FastPhrases& phrases) {
  std::string out;
  for (int slot : kStoredFastSlots) {
    out += phrases[slot];
    out += "\r\n";
  }
  return WriteFileAtomically(ProgramFilePath(dir, kFastFileName), out);
}

void LoadAddressList(const std::string& dir, AddressList& list) {
  LineReader reader(ProgramFilePath(dir, kAddressFileName));
  std::string line;
  for (std::size_t slot = 1; slot <= 7; ++slot) {
    if (!reader.Next(line)) break;
    list[slot] = line;
  }
}

bool SaveAddressList(const std::string& dir, const AddressList& list) {
  std::string out;
  for (std::size_t slot = 1; slot <= 7; ++slot) {
    out += list[slot];
    out += "\r\n";
  }
  return WriteFileAtomically(ProgramFilePath(dir, kAddressFileName), out);
}

BlackList LoadBlackList(const std::string& dir) {
  std::vector<std::string> entries;
  LineReader reader(ProgramFilePath(dir, kBlackListFileName));
  std::string line;
  std::size_t bytes = 0;
  while (entries.size() < kBlackListCapacity && reader.Next(line)) {
    bytes += line.size();
    // Only line bytes count, not line ends; the line that pushes the total past the limit is
    // dropped, along with every line after it.
    if (bytes > kBlackListMaxBytes) break;
    entries.push_back(line);
  }
  return BlackList(std::move(entries));
}

bool SaveBlackList(const std::string& dir, const BlackList& list) {
  std::string out;
  for (const std::string& e : list.Entries()) {
    out += e;
    out += "\r\n";
  }
  return WriteFileAtomically(ProgramFilePath(dir, kBlackListFileName), out);
}

bool AppendLaunchLine(const std::string& dir, long long launch_count, std::string_view time,
                      std::string_view date) {
  // With count 42 and time "9:05:03", the line starts " 42 9:05:03 ", the blanks around the count
  // coming from FormatStoredNumber.
  std::string line = FormatStoredNumber(launch_count);
  line += time;
  line += ' ';
  line += date;
  line += "\r\n";
  return AppendToFile(ProgramFilePath(dir, kLaunchLogFileName), line);
}

bool AppendClosedLine(const std::string& dir, std::string_view time, std::string_view date) {
  std::string line = "Closed ";
  line += time;
  line += ' ';
  line += date;
  line += "\r\n";
  return AppendToFile(ProgramFilePath(dir, kLaunchLogFileName), line);
}

}  // namespace vel
