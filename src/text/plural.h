#pragma once
// Counting words in Russian: the form of a noun after a number (1 сообщение, 2 сообщения,
// 5 сообщений; 11-14 take the third form whatever their last digit).

#include <cstdint>
#include <string>
#include <string_view>

namespace vel {

enum class RussianPluralForm { kOne, kFew, kMany };

RussianPluralForm RussianPlural(std::uint64_t n);

// "Vel VY Chatwick: N новых сообщений" with the words agreeing with N (Windows-1251).
std::string UnreadToolTip(std::uint64_t unread);

}  // namespace vel
