/*
 * Formats a LocalDateTime as the time and date texts of the files, through snprintf into small
 * buffers.
 */
#include "text/clock_text.h"

#include <cstdio>

namespace vel {

std::string TimeText(const LocalDateTime& t) {
  char buf[32];
  // The hour is unpadded: 9, 5 and 3 give 9:05:03.
  std::snprintf(buf, sizeof buf, "%d:%02d:%02d", t.hour, t.minute, t.second);
  return buf;
}

std::string DateText(const LocalDateTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", t.day, t.month, t.year);
  return buf;
}

}  // namespace vel
