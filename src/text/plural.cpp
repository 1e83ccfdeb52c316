/*
 * Picks the Russian noun form for a count from its last two digits, then builds the unread tooltip
 * as the count followed by the phrase that agrees with it.
 */
#include "text/plural.h"

#include "text/ansi.h"

namespace vel {

RussianPluralForm RussianPlural(std::uint64_t n) {
  const std::uint64_t last_two = n % 100;
  const std::uint64_t last = n % 10;
  // Tested before the last digit, so 11 or 112 gets kMany even though its last digit is 1 or 2.
  if (last_two >= 11 && last_two <= 14) return RussianPluralForm::kMany;
  if (last == 1) return RussianPluralForm::kOne;
  if (last >= 2 && last <= 4) return RussianPluralForm::kFew;
  return RussianPluralForm::kMany;
}

std::string UnreadToolTip(std::uint64_t unread) {
  std::string text = "Vel VY Chatwick: " + std::to_string(unread);
  switch (RussianPlural(unread)) {
    case RussianPluralForm::kOne:
      text += " новое сообщение"_ansi;
      break;
    case RussianPluralForm::kFew:
      text += " новых сообщения"_ansi;
      break;
    case RussianPluralForm::kMany:
      text += " новых сообщений"_ansi;
      break;
  }
  return text;
}

}  // namespace vel
