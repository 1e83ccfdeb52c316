#pragma once
// Time and date as the files show them: "14:05:09" without a leading zero in the hour, and
// "06.12.2026".

#include <string>

#include "platform/clock.h"

namespace vel {

std::string TimeText(const LocalDateTime& t);
std::string DateText(const LocalDateTime& t);

}  // namespace vel
