#pragma once
// The history files "UDPHistory.tlk" (everything direct mode shows) and "TCPHistory.tlk" (every
// chat line from the server): one entry per line, "H:mm:ss dd.MM.yyyy line" ending in CR LF,
// Windows-1251, only ever appended. The file is opened for each entry and closed right after.

#include <string>
#include <string_view>

#include "platform/clock.h"

namespace vel {

inline constexpr std::string_view kUdpHistoryFileName = "UDPHistory.tlk";
inline constexpr std::string_view kTcpHistoryFileName = "TCPHistory.tlk";

// Appends one entry stamped with `now`; false when the file cannot be written (the entry is lost,
// nothing else is).
bool WriteHistoryLine(const std::string& program_directory, std::string_view file_name,
                      std::string_view line, const LocalDateTime& now);

}  // namespace vel
