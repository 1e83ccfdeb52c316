#pragma once
// The contrast of two colours as WCAG reckons it: 1 for the same colour, 21 for black on white;
// 4.5 is the least for ordinary text.

#include <QColor>

#include <algorithm>
#include <cmath>

namespace vel::testing {

inline double Contrast(const QColor& a, const QColor& b) {
  auto lum = [](const QColor& c) {
    auto ch = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
  };
  const double la = lum(a), lb = lum(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace vel::testing
