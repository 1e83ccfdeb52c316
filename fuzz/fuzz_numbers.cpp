// The lenient and the strict number rules on any text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/numbers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const double lenient = vel::LeadingNumberValue(text);
  if (std::isnan(lenient)) __builtin_trap();
  if (const auto whole = vel::WholeTextNumber(text)) {
    if (std::isnan(*whole)) __builtin_trap();
  }
  if (const auto strict = vel::ParseWholeNumber(text, -32768, 32767)) {
    if (*strict < -32768 || *strict > 32767) __builtin_trap();
    // a stored number is also a number to the lenient rule
    if (vel::LeadingNumberValue(text) != static_cast<double>(*strict)) __builtin_trap();
  }
  if (const auto port = vel::RoundHalfEven(lenient, 1, 65535)) {
    if (*port < 1 || *port > 65535) __builtin_trap();
  }
  return 0;
}
