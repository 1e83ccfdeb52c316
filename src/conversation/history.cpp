/*
 * Builds one history entry (time, date, line, CR LF) and appends it to the named file in the
 * program directory.
 */
#include "conversation/history.h"

#include "text/clock_text.h"
#include "store/file_io.h"

namespace vel {

bool WriteHistoryLine(const std::string& program_directory, std::string_view file_name,
                      std::string_view line, const LocalDateTime& now) {
  std::string entry = TimeText(now);
  entry += ' ';
  entry += DateText(now);
  entry += ' ';
  entry += line;
  entry += "\r\n";
  return AppendToFile(ProgramFilePath(program_directory, file_name), entry);
}

}  // namespace vel
