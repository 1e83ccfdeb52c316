#pragma once
// The table the About tab draws its phrase of the day from.

#include <array>
#include <cstddef>
#include <string_view>

namespace vel {

inline constexpr std::size_t kPhraseCount = 107;

// Windows-1251 texts, row n of the table at index n - 1.
extern const std::array<std::string_view, kPhraseCount> kPhrasesOfTheDay;

}  // namespace vel
