#pragma once
// The system's number rules for text: strict whole numbers in stored files, the lenient reading of
// what users type (leading blanks, longest numeric prefix, "&H"/"&O"), and rounding halves to
// the even neighbour.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vel {

// The text without the blanks (spaces, nothing else) at its start and its end.
std::string_view TrimBlanks(std::string_view s);

// A stored number line: surrounding blanks removed, then an optional sign and decimal digits and
// nothing else, within [min, max]. Anything else gives nothing.
std::optional<std::int64_t> ParseWholeNumber(std::string_view line, std::int64_t min,
                                             std::int64_t max);

// The lenient value of a text: blanks, tabs and line feeds anywhere are ignored, the longest
// leading part that forms a number is read (decimal digits with an optional sign, "." fraction and
// exponent, or a hexadecimal "&H" / octal "&O" literal), and a text that does not begin with a
// number is 0.
double LeadingNumberValue(std::string_view text);

// The value of a text that is a number as a whole (surrounding blanks allowed), by the same
// number forms as LeadingNumberValue; nothing for an empty or non-numeric text.
std::optional<double> WholeTextNumber(std::string_view text);

// True when the text reads as the number 1 ("1", " 1 ", "1.0"); empty or non-numeric is false.
bool ReadsAsOne(std::string_view text);

// Nearest whole number, halves to the even neighbour; nothing when it does not fit [min, max].
std::optional<std::int64_t> RoundHalfEven(double value, std::int64_t min, std::int64_t max);

// The written form of a stored number: a blank (or "-"), the decimal digits, one trailing blank.
std::string FormatStoredNumber(std::int64_t value);

}  // namespace vel
